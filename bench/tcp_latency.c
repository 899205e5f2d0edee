// Latency of one TCP connection, from the send of a message to its JSON line read from a pipe.
//
//   veltrum --protocol tcp --slip --port P | tcp_latency P RATE COUNT
//
// Sends COUNT SLIP-framed messages "/lat" ,h T at RATE messages/s, T the CLOCK_MONOTONIC time in
// nanoseconds just before the send, and reads the receiver's lines from standard input: each
// line's time minus the T it carries is one latency (an int64 printed as a number, or as
// {"low":L,"high":H,...} by npm osc). Prints "p50 p99 p999 max" in microseconds, and the count
// of lines that came back, after the last line or 10 s of silence.
//
//   tcp_latency P RATE COUNT DEST
//
// measures to a destination instead, which it serves itself on 127.0.0.1:DEST: the time from
// each send to P until its frame's END arrives at DEST, through a relay on P (veltrum
// --forward 127.0.0.1:DEST) or straight when P is DEST.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static int64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static void die(const char* what) {
  fprintf(stderr, "tcp_latency: %s: %s\n", what, strerror(errno));
  exit(1);
}

static int compare(const void* a, const void* b) {
  const int64_t x = *(const int64_t*)a, y = *(const int64_t*)b;
  return (x > y) - (x < y);
}

struct sender {
  int fd;
  long count;
  double rate;
};

// The 20-byte message with T, escaped, and END; the caller's buffer holds 41 bytes.
static size_t frame(uint8_t* out, int64_t t) {
  uint8_t m[20] = "/lat\0\0\0\0,h\0\0";
  for (int i = 0; i < 8; ++i) m[12 + i] = (uint8_t)((uint64_t)t >> (56 - 8 * i));
  size_t n = 0;
  for (int i = 0; i < 20; ++i) {
    if (m[i] == 0xC0) {
      out[n++] = 0xDB;
      out[n++] = 0xDC;
    } else if (m[i] == 0xDB) {
      out[n++] = 0xDB;
      out[n++] = 0xDD;
    } else {
      out[n++] = m[i];
    }
  }
  out[n++] = 0xC0;
  return n;
}

static void* send_paced(void* arg) {
  struct sender* s = arg;
  const int64_t period = (int64_t)(1e9 / s->rate);
  int64_t due = now_ns();
  for (long i = 0; i < s->count; ++i) {
    // Sleep to a little before the due time, then spin, so the pace holds at 20,000/s too.
    for (int64_t left; (left = due - now_ns()) > 0;) {
      if (left > 200000) {
        struct timespec nap = {0, left - 100000};
        nanosleep(&nap, NULL);
      }
    }
    uint8_t buf[41];
    const size_t n = frame(buf, now_ns());
    if (send(s->fd, buf, n, MSG_NOSIGNAL) != (ssize_t)n) die("send");
    due += period;
  }
  return NULL;
}

// The stamp in a line: the number after "value":, or npm osc's low and high halves.
static int stamp(const char* line, int64_t* t) {
  const char* v = strstr(line, "\"value\":");
  if (v == NULL) return 0;
  v += 8;
  if (*v != '{') {
    *t = strtoll(v, NULL, 10);
    return 1;
  }
  const char* low = strstr(v, "\"low\":");
  const char* high = strstr(v, "\"high\":");
  if (low == NULL || high == NULL) return 0;
  const uint64_t l = (uint32_t)strtoll(low + 6, NULL, 10);
  const uint64_t h = (uint32_t)strtoll(high + 7, NULL, 10);
  *t = (int64_t)((h << 32) | l);
  return 1;
}

// The latencies of frames as they arrive on `fd`, each stamped in its bytes 12 to 19.
static long receive_frames(int fd, long count, int64_t* latency) {
  static uint8_t buffer[1 << 16];
  uint8_t m[64];
  size_t held = 0;
  int escaped = 0;
  long got = 0;
  while (got < count) {
    struct pollfd p = {.fd = fd, .events = POLLIN};
    if (poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    const int64_t t = now_ns();
    for (ssize_t i = 0; i < n; ++i) {
      uint8_t b = buffer[i];
      if (b == 0xC0) {
        if (held == 20 && got < count) {
          int64_t sent = 0;
          for (int k = 0; k < 8; ++k) sent = (int64_t)(((uint64_t)sent << 8) | m[12 + k]);
          latency[got++] = t - sent;
        }
        held = 0;
        continue;
      }
      if (escaped) {
        b = b == 0xDC ? 0xC0 : 0xDB;
        escaped = 0;
      } else if (b == 0xDB) {
        escaped = 1;
        continue;
      }
      if (held < sizeof m) m[held++] = b;
    }
  }
  return got;
}

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    fprintf(stderr, "usage: tcp_latency PORT RATE COUNT [DEST] (the receiver's lines on stdin)\n");
    return 2;
  }
  int listener = -1;
  if (argc == 5) {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int reuse = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    struct sockaddr_in d = {.sin_family = AF_INET, .sin_port = htons((uint16_t)atoi(argv[4]))};
    d.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, (struct sockaddr*)&d, sizeof d) != 0 || listen(listener, 4) != 0) {
      die("listen");
    }
  }
  struct sender s = {socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), atol(argv[3]), atof(argv[2])};
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons((uint16_t)atoi(argv[1]))};
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The receiver may not listen yet: it opened the pipe first.
  for (int tries = 0; connect(s.fd, (struct sockaddr*)&a, sizeof a) != 0; ++tries) {
    if (s.fd < 0 || errno != ECONNREFUSED || tries == 500) die("connect");
    usleep(10000);
  }
  int on = 1;
  setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  int64_t* latency = malloc((size_t)s.count * sizeof *latency);
  if (latency == NULL) die("malloc");
  int arrivals = 0;
  if (listener >= 0) {
    arrivals = accept(listener, NULL, NULL);
    if (arrivals < 0) die("accept");
  }
  pthread_t thread;
  if (pthread_create(&thread, NULL, send_paced, &s) != 0) die("pthread_create");

  static char buffer[1 << 16];
  size_t held = 0;
  long got = listener >= 0 ? receive_frames(arrivals, s.count, latency) : 0;
  while (listener < 0 && got < s.count) {
    struct pollfd p = {.fd = 0, .events = POLLIN};
    if (poll(&p, 1, 10000) <= 0) break;
    ssize_t n = read(0, buffer + held, sizeof buffer - held - 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const int64_t t = now_ns();
    held += (size_t)n;
    buffer[held] = '\0';
    char* line = buffer;
    for (char* end; (end = memchr(line, '\n', held - (size_t)(line - buffer))) != NULL;
         line = end + 1) {
      *end = '\0';
      int64_t sent;
      if (got < s.count && stamp(line, &sent)) latency[got++] = t - sent;
    }
    held -= (size_t)(line - buffer);
    memmove(buffer, line, held);
  }
  pthread_join(thread, NULL);
  if (got == 0) {
    printf("no lines\n");
    return 1;
  }
  qsort(latency, (size_t)got, sizeof *latency, compare);
  const double us = 1000.0;
  printf("%.1f %.1f %.1f %.1f %ld\n", latency[got / 2] / us, latency[got * 99 / 100] / us,
         latency[got * 999 / 1000] / us, latency[got - 1] / us, got);
  return 0;
}
