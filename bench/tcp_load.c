// The sending and counting ends of tcp_bench.sh.
//
//   tcp_load port                  a TCP port on 127.0.0.1 that was free a moment ago
//   tcp_load send PORT CONNS MSGS  opens CONNS connections to 127.0.0.1:PORT, then sends MSGS
//                                  SLIP-framed OSC messages spread evenly over them, all at
//                                  once, and closes each when its share is out. Prints
//                                  "START_NS BYTES": the monotonic clock when the first byte
//                                  went out, and the bytes sent.
//   tcp_load idle PORT CONNS       opens CONNS connections to 127.0.0.1:PORT that send nothing,
//                                  prints "open CONNS" and holds them until it is ended.
//   tcp_load drain MSGS SECONDS    reads standard input until MSGS lines have come; prints
//                                  "END_NS LINES" at that moment, or "timeout LINES" when SECONDS
//                                  pass first.
//
// Connection c sends the messages "/bench" ,iif c i 0.5 for i = 0, 1, ..., so every message of a
// run is distinct and 28 bytes before escaping.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static int64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static void die(const char* what) {
  fprintf(stderr, "tcp_load: %s: %s\n", what, strerror(errno));
  exit(1);
}

static struct sockaddr_in loopback(int port) {
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

static int free_port(void) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = loopback(0);
  socklen_t size = sizeof a;
  if (s < 0 || bind(s, (struct sockaddr*)&a, size) != 0 ||
      getsockname(s, (struct sockaddr*)&a, &size) != 0) {
    die("port");
  }
  printf("%d\n", ntohs(a.sin_port));
  close(s);
  return 0;
}

static uint8_t* put_escaped(uint8_t* p, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0xC0) {
      *p++ = 0xDB;
      *p++ = 0xDC;
    } else if (data[i] == 0xDB) {
      *p++ = 0xDB;
      *p++ = 0xDD;
    } else {
      *p++ = data[i];
    }
  }
  return p;
}

static void put32(uint8_t* p, uint32_t n) {
  p[0] = (uint8_t)(n >> 24);
  p[1] = (uint8_t)(n >> 16);
  p[2] = (uint8_t)(n >> 8);
  p[3] = (uint8_t)n;
}

struct conn {
  int fd;
  uint8_t* data;
  size_t size;
  size_t sent;
};

static int send_load(int port, long conns, long msgs) {
  struct conn* c = calloc((size_t)conns, sizeof *c);
  if (c == NULL) die("calloc");
  uint8_t message[28] = "/bench\0\0,iif\0\0\0\0";
  put32(message + 24, 0x3F000000u);  // 0.5f
  for (long k = 0; k < conns; ++k) {
    long count = msgs / conns + (k < msgs % conns ? 1 : 0);
    c[k].data = malloc((size_t)count * (2 * sizeof message + 1) + 1);
    if (c[k].data == NULL) die("malloc");
    uint8_t* p = c[k].data;
    put32(message + 16, (uint32_t)k);
    for (long i = 0; i < count; ++i) {
      put32(message + 20, (uint32_t)i);
      p = put_escaped(p, message, sizeof message);
      *p++ = 0xC0;
    }
    c[k].size = (size_t)(p - c[k].data);
  }

  struct sockaddr_in a = loopback(port);
  for (long k = 0; k < conns; ++k) {
    c[k].fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c[k].fd < 0) die("socket");
    if (connect(c[k].fd, (struct sockaddr*)&a, sizeof a) != 0) die("connect");
  }

  int ep = epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) die("epoll_create1");
  const int64_t start = now_ns();
  long open = 0;
  size_t bytes = 0;
  for (long k = 0; k < conns; ++k) {
    bytes += c[k].size;
    if (c[k].size == 0) {
      close(c[k].fd);
      continue;
    }
    struct epoll_event e = {.events = EPOLLOUT, .data.ptr = &c[k]};
    if (epoll_ctl(ep, EPOLL_CTL_ADD, c[k].fd, &e) != 0) die("epoll_ctl");
    ++open;
  }
  struct epoll_event ready[256];
  while (open > 0) {
    int n = epoll_wait(ep, ready, 256, 30000);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) die("epoll_wait (stalled for 30 s)");
    for (int i = 0; i < n; ++i) {
      struct conn* k = ready[i].data.ptr;
      ssize_t w = send(k->fd, k->data + k->sent, k->size - k->sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (w < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (w < 0) die("send");
      k->sent += (size_t)w;
      if (k->sent == k->size) {
        close(k->fd);
        free(k->data);
        --open;
      }
    }
  }
  printf("%lld %zu\n", (long long)start, bytes);
  return 0;
}

static int hold_idle(int port, long conns) {
  struct sockaddr_in a = loopback(port);
  for (long k = 0; k < conns; ++k) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) die("socket");
    if (connect(fd, (struct sockaddr*)&a, sizeof a) != 0) die("connect");
  }
  printf("open %ld\n", conns);
  fflush(stdout);
  for (;;) pause();
  return 0;
}

static int drain(long msgs, long seconds) {
  static char buffer[1 << 16];
  const int64_t deadline = now_ns() + (int64_t)seconds * 1000000000;
  long lines = 0;
  for (;;) {
    int64_t left = (deadline - now_ns()) / 1000000;
    struct pollfd p = {.fd = 0, .events = POLLIN};
    if (left <= 0 || poll(&p, 1, (int)left) == 0) {
      printf("timeout %ld\n", lines);
      return 1;
    }
    ssize_t n = read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      printf("timeout %ld\n", lines);
      return 1;
    }
    for (char* p = buffer; (p = memchr(p, '\n', (size_t)(buffer + n - p))) != NULL; ++p) {
      if (++lines == msgs) {
        printf("%lld %ld\n", (long long)now_ns(), lines);
        return 0;
      }
    }
  }
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "port") == 0) return free_port();
  if (argc == 5 && strcmp(argv[1], "send") == 0) {
    return send_load(atoi(argv[2]), atol(argv[3]), atol(argv[4]));
  }
  if (argc == 4 && strcmp(argv[1], "idle") == 0) return hold_idle(atoi(argv[2]), atol(argv[3]));
  if (argc == 4 && strcmp(argv[1], "drain") == 0) return drain(atol(argv[2]), atol(argv[3]));
  fprintf(stderr,
          "usage: tcp_load port | send PORT CONNS MSGS | idle PORT CONNS | drain MSGS SECONDS\n");
  return 2;
}
