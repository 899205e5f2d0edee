/* Floods 127.0.0.1 with one OSC datagram shape, for the UDP throughput benchmark.
 *
 *   udp_flood port                       prints a UDP port on 127.0.0.1 that was free
 *   udp_flood send PORT SHAPE SECONDS [THREADS]
 *                                        sends SHAPE for SECONDS (0: a single datagram) from
 *                                        THREADS threads (default 4) and prints
 *                                        "<datagrams sent> <nanoseconds taken>"
 *   udp_flood pace PORT SHAPE RATE SECONDS
 *                                        sends SHAPE at RATE datagrams a second for SECONDS from
 *                                        one thread, a millisecond's share at a time, and prints
 *                                        "<datagrams sent> <nanoseconds taken>"
 *   udp_flood size SHAPE                 prints the shape's datagram length
 *
 * SHAPE is small ("/a" one int32), worked ("/mixer/ch1" ifsb -7 0.1 "a<b" 010203), wide
 * (30 float32) or bundle (10 small messages). On loopback the sender's system call also carries
 * the datagram through the kernel's receive path, so one sending thread is slower than a
 * receiver; several threads, each sending batches through sendmmsg, keep the receiver's queue
 * full, and the receiver sets the pace. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kBatch = 64, kMaxThreads = 16 };

static size_t put32(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)(v >> 24);
  p[1] = (unsigned char)(v >> 16);
  p[2] = (unsigned char)(v >> 8);
  p[3] = (unsigned char)v;
  return 4;
}

/* An OSC string: the text, a NUL, padded with NULs to a multiple of four. */
static size_t putString(unsigned char* p, const char* s) {
  size_t n = strlen(s) + 1;
  size_t padded = (n + 3) & ~(size_t)3;
  memset(p, 0, padded);
  memcpy(p, s, n - 1);
  return padded;
}

static size_t smallMessage(unsigned char* p, int32_t value) {
  size_t n = putString(p, "/a");
  n += putString(p + n, ",i");
  n += put32(p + n, (uint32_t)value);
  return n;
}

static size_t putFloat(unsigned char* p, float f) {
  uint32_t bits;
  memcpy(&bits, &f, sizeof bits);
  return put32(p, bits);
}

/* The datagram of `shape` in `p` (at least 1024 bytes); 0 for an unknown shape. */
static size_t makeShape(const char* shape, unsigned char* p) {
  size_t n = 0;
  if (strcmp(shape, "small") == 0) return smallMessage(p, 1);
  if (strcmp(shape, "worked") == 0) {
    n = putString(p, "/mixer/ch1");
    n += putString(p + n, ",ifsb");
    n += put32(p + n, (uint32_t)-7);
    n += putFloat(p + n, 0.1f);
    n += putString(p + n, "a<b");
    n += put32(p + n, 3);
    memcpy(p + n, "\1\2\3\0", 4);
    return n + 4;
  }
  if (strcmp(shape, "wide") == 0) {
    char tags[32] = ",";
    for (int i = 0; i < 30; ++i) strcat(tags, "f");
    n = putString(p, "/wide");
    n += putString(p + n, tags);
    for (int i = 0; i < 30; ++i) n += putFloat(p + n, (float)i * 0.25f);
    return n;
  }
  if (strcmp(shape, "bundle") == 0) {
    n = putString(p, "#bundle");
    n += put32(p + n, 0);
    n += put32(p + n, 1);
    for (int i = 0; i < 10; ++i) {
      size_t sizeAt = n;
      n += 4;
      size_t m = smallMessage(p + n, i);
      put32(p + sizeAt, (uint32_t)m);
      n += m;
    }
    return n;
  }
  return 0;
}

static int64_t nowNs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static int freePort(void) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  socklen_t size = sizeof a;
  if (s < 0 || bind(s, (struct sockaddr*)&a, size) != 0 ||
      getsockname(s, (struct sockaddr*)&a, &size) != 0) {
    perror("udp_flood: port");
    return 1;
  }
  printf("%d\n", ntohs(a.sin_port));
  close(s);
  return 0;
}

struct Sender {
  int port;
  const unsigned char* datagram;
  size_t length;
  int64_t end;
  long long sent;
};

static void* sendUntilEnd(void* arg) {
  struct Sender* sender = arg;
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in a = {.sin_family = AF_INET,
                          .sin_port = htons((uint16_t)sender->port),
                          .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  if (s < 0 || connect(s, (struct sockaddr*)&a, sizeof a) != 0) {
    perror("udp_flood: socket");
    return NULL;
  }
  struct iovec iov = {.iov_base = (void*)sender->datagram, .iov_len = sender->length};
  struct mmsghdr batch[kBatch];
  memset(batch, 0, sizeof batch);
  for (int i = 0; i < kBatch; ++i) {
    batch[i].msg_hdr.msg_iov = &iov;
    batch[i].msg_hdr.msg_iovlen = 1;
  }
  if (sender->end == 0) {
    sender->sent = send(s, sender->datagram, sender->length, 0) == (ssize_t)sender->length;
  } else {
    while (nowNs() < sender->end) {
      int n = sendmmsg(s, batch, kBatch, 0);
      if (n > 0) sender->sent += n; /* a refused send just counts nothing */
    }
  }
  close(s);
  return NULL;
}

static int flood(int port, const char* shape, double seconds, int threads) {
  static unsigned char datagram[1024];
  size_t length = makeShape(shape, datagram);
  if (length == 0) {
    fprintf(stderr, "udp_flood: unknown shape %s\n", shape);
    return 2;
  }
  if (seconds <= 0 || threads < 1) threads = 1;
  if (threads > kMaxThreads) threads = kMaxThreads;
  struct Sender senders[kMaxThreads];
  pthread_t ids[kMaxThreads];
  int64_t start = nowNs();
  for (int i = 0; i < threads; ++i) {
    senders[i] = (struct Sender){port, datagram, length,
                                 seconds > 0 ? start + (int64_t)(seconds * 1e9) : 0, 0};
    pthread_create(&ids[i], NULL, sendUntilEnd, &senders[i]);
  }
  long long sent = 0;
  for (int i = 0; i < threads; ++i) {
    pthread_join(ids[i], NULL);
    sent += senders[i].sent;
  }
  printf("%lld %lld\n", sent, (long long)(nowNs() - start));
  return 0;
}

/* RATE a second, in a burst every millisecond on a fixed schedule, so a late burst is made up
 * at once and the average stays exact. */
static int pace(int port, const char* shape, double rate, double seconds) {
  static unsigned char datagram[1024];
  size_t length = makeShape(shape, datagram);
  if (length == 0 || rate <= 0 || seconds <= 0) {
    fprintf(stderr, "udp_flood: pace needs a known shape, a rate and seconds\n");
    return 2;
  }
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in a = {.sin_family = AF_INET,
                          .sin_port = htons((uint16_t)port),
                          .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  if (s < 0 || connect(s, (struct sockaddr*)&a, sizeof a) != 0) {
    perror("udp_flood: socket");
    return 1;
  }
  struct iovec iov = {.iov_base = datagram, .iov_len = length};
  struct mmsghdr batch[kBatch];
  memset(batch, 0, sizeof batch);
  for (int i = 0; i < kBatch; ++i) {
    batch[i].msg_hdr.msg_iov = &iov;
    batch[i].msg_hdr.msg_iovlen = 1;
  }
  const long long total = (long long)(rate * seconds);
  const int64_t start = nowNs();
  long long sent = 0;
  for (int64_t tick = 1; sent < total; ++tick) {
    const int64_t at = start + tick * 1000000;
    long long due = (long long)(rate * (double)tick / 1000.0);
    if (due > total) due = total;
    while (sent < due) {
      int n = (int)(due - sent < kBatch ? due - sent : kBatch);
      int done = sendmmsg(s, batch, (unsigned)n, 0);
      sent += done > 0 ? done : n; /* a refused send is counted as sent: it was lost */
    }
    int64_t now = nowNs();
    if (now < at) {
      struct timespec wait = {0, (long)(at - now)};
      nanosleep(&wait, NULL);
    }
  }
  close(s);
  printf("%lld %lld\n", sent, (long long)(nowNs() - start));
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "port") == 0) return freePort();
  if (argc == 6 && strcmp(argv[1], "pace") == 0) {
    return pace(atoi(argv[2]), argv[3], atof(argv[4]), atof(argv[5]));
  }
  if (argc == 3 && strcmp(argv[1], "size") == 0) {
    unsigned char datagram[1024];
    printf("%zu\n", makeShape(argv[2], datagram));
    return 0;
  }
  if ((argc == 5 || argc == 6) && strcmp(argv[1], "send") == 0) {
    return flood(atoi(argv[2]), argv[3], atof(argv[4]), argc == 6 ? atoi(argv[5]) : 4);
  }
  fprintf(stderr,
          "usage: udp_flood port | send PORT SHAPE SECONDS [THREADS] | pace PORT SHAPE RATE "
          "SECONDS | size SHAPE\n");
  return 2;
}
