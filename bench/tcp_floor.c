// The floor of tcp_bench.sh: a TCP server that only moves the bytes. It accepts every
// connection on 127.0.0.1:PORT and reads each one 1024 bytes at a time, as veltrum does, counting
// END bytes and keeping nothing, on one thread with epoll. When MSGS frames have come it prints
// "END_NS FRAMES" (the monotonic clock at that moment) and reads on until it is ended.
//
//   tcp_floor PORT MSGS
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static void die(const char* what) {
  fprintf(stderr, "tcp_floor: %s: %s\n", what, strerror(errno));
  exit(1);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: tcp_floor PORT MSGS\n");
    return 2;
  }
  const long msgs = atol(argv[2]);
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)atoi(argv[1]));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || bind(listener, (struct sockaddr*)&a, sizeof a) != 0 ||
      listen(listener, SOMAXCONN) != 0) {
    die("listen");
  }
  int ep = epoll_create1(EPOLL_CLOEXEC);
  struct epoll_event e = {.events = EPOLLIN, .data.fd = listener};
  if (ep < 0 || epoll_ctl(ep, EPOLL_CTL_ADD, listener, &e) != 0) die("epoll");

  long frames = 0;
  static uint8_t buffer[1024];
  struct epoll_event ready[256];
  for (;;) {
    int n = epoll_wait(ep, ready, 256, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) die("epoll_wait");
    for (int i = 0; i < n; ++i) {
      int fd = ready[i].data.fd;
      if (fd == listener) {
        int c;
        while ((c = accept4(listener, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
          struct epoll_event ce = {.events = EPOLLIN, .data.fd = c};
          if (epoll_ctl(ep, EPOLL_CTL_ADD, c, &ce) != 0) die("epoll_ctl");
        }
        continue;
      }
      ssize_t got = read(fd, buffer, sizeof buffer);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) {
        close(fd);
        continue;
      }
      const long before = frames;
      for (const uint8_t* p = buffer; (p = memchr(p, 0xC0, (size_t)(buffer + got - p))) != NULL;
           ++p) {
        ++frames;
      }
      if (before < msgs && frames >= msgs) {
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        printf("%lld %ld\n", (long long)t.tv_sec * 1000000000 + t.tv_nsec, frames);
        fflush(stdout);
      }
    }
  }
}
