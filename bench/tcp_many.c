// The two ends of tcp_many.sh: many connections that each send one numbered frame and stay open,
// and a reader that checks every number comes out once.
//
//   tcp_many hold PORT SOURCE CONNS FIRST SECONDS
//       opens CONNS connections from SOURCE (an address such as 127.0.0.2, so that several
//       processes and addresses share the load) to 127.0.0.1:PORT; connection k sends the
//       SLIP-framed message "/many" ,i FIRST+k and stays open. Prints "open CONNS" once all are,
//       then holds them SECONDS seconds, or until it is ended.
//   tcp_many count N SECONDS
//       reads the receiver's lines from standard input until N distinct numbers 0..N-1 have
//       come, or SECONDS pass; prints "DISTINCT DUPLICATES OTHER_LINES".
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static void die(const char* what) {
  fprintf(stderr, "tcp_many: %s: %s\n", what, strerror(errno));
  exit(1);
}

static int hold(int port, const char* source, long conns, long first, long seconds) {
  struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  struct sockaddr_in from = {.sin_family = AF_INET};
  if (inet_pton(AF_INET, source, &from.sin_addr) != 1) die("source address");
  for (long k = 0; k < conns; ++k) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) die("socket");
    if (bind(fd, (struct sockaddr*)&from, sizeof from) != 0) die("bind");
    if (connect(fd, (struct sockaddr*)&to, sizeof to) != 0) die("connect");
    // "/many" ,i n: no byte of it is END or ESC unless n holds one, so escape n's bytes.
    uint8_t frame[32] = "/many\0\0\0,i\0\0";
    size_t size = 12;
    const uint32_t n = (uint32_t)(first + k);
    for (int i = 0; i < 4; ++i) {
      const uint8_t b = (uint8_t)(n >> (24 - 8 * i));
      if (b == 0xC0 || b == 0xDB) {
        frame[size++] = 0xDB;
        frame[size++] = b == 0xC0 ? 0xDC : 0xDD;
      } else {
        frame[size++] = b;
      }
    }
    frame[size++] = 0xC0;
    if (send(fd, frame, size, MSG_NOSIGNAL) != (ssize_t)size) die("send");
  }
  printf("open %ld\n", conns);
  fflush(stdout);
  sleep((unsigned)seconds);
  return 0;
}

static int count(long n, long seconds) {
  uint8_t* seen = calloc((size_t)n, 1);
  if (seen == NULL) die("calloc");
  static char buffer[1 << 16];
  size_t held = 0;
  long distinct = 0, duplicates = 0, other = 0;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (distinct < n) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    const long left = (seconds - (t.tv_sec - start.tv_sec)) * 1000;
    struct pollfd p = {.fd = 0, .events = POLLIN};
    if (left <= 0 || poll(&p, 1, (int)left) <= 0) break;
    ssize_t got = read(0, buffer + held, sizeof buffer - held - 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    held += (size_t)got;
    buffer[held] = '\0';
    char* line = buffer;
    for (char* end; (end = memchr(line, '\n', held - (size_t)(line - buffer))) != NULL;
         line = end + 1) {
      *end = '\0';
      long v = -1;
      if (sscanf(line, "{\"address\":\"/many\",\"args\":[{\"value\":%ld,", &v) != 1 || v < 0 ||
          v >= n) {
        ++other;
      } else if (seen[v]++) {
        ++duplicates;
      } else {
        ++distinct;
      }
    }
    held -= (size_t)(line - buffer);
    memmove(buffer, line, held);
  }
  printf("%ld %ld %ld\n", distinct, duplicates, other);
  return distinct == n && duplicates == 0 && other == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 7 && strcmp(argv[1], "hold") == 0) {
    return hold(atoi(argv[2]), argv[3], atol(argv[4]), atol(argv[5]), atol(argv[6]));
  }
  if (argc == 4 && strcmp(argv[1], "count") == 0) return count(atol(argv[2]), atol(argv[3]));
  fprintf(stderr, "usage: tcp_many hold PORT SOURCE CONNS FIRST SECONDS | count N SECONDS\n");
  return 2;
}
