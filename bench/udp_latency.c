/* Latency of a UDP receiver at a steady rate: sends "/l" messages holding their send time (an
 * int64 of CLOCK_MONOTONIC nanoseconds, tag h) to 127.0.0.1:PORT at RATE a second for SECONDS,
 * reads the receiver's output on standard input, and prints the percentiles of the time from
 * each send to the moment its line was read.
 *
 *   veltrum --port P > fifo & udp_latency P RATE SECONDS < fifo
 *
 * It reads until it has seen every message or its input ends (end the receiver after the last
 * send, as udp_latency.sh does).
 *
 *   udp_latency P RATE SECONDS DEST
 *
 * measures to 127.0.0.1:DEST instead, which it binds itself: the time from each send to P until
 * the datagram arrives at DEST, through a relay on P or straight when P is DEST. It waits for
 * each datagram at most 3 seconds.
 *
 * Prints "<rate> <lines seen> <sent> p50 <us> p90 <us> p99 <us> max <us>". */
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

static int64_t nowNs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

struct Pacer {
  int port;
  double rate;
  double seconds;
  long long sent;
};

/* One datagram at a time on a fixed schedule, so that each one's latency is its own. */
static void* paceSends(void* arg) {
  struct Pacer* p = arg;
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in a = {.sin_family = AF_INET,
                          .sin_port = htons((uint16_t)p->port),
                          .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  if (s < 0 || connect(s, (struct sockaddr*)&a, sizeof a) != 0) {
    perror("udp_latency: socket");
    return NULL;
  }
  unsigned char d[16] = {'/', 'l', 0, 0, ',', 'h', 0, 0};
  const long long total = (long long)(p->rate * p->seconds);
  /* The receiver binds only once this program has opened its end of the pipe. */
  struct timespec settle = {0, 300000000};
  nanosleep(&settle, NULL);
  const int64_t start = nowNs();
  for (long long i = 0; i < total; ++i) {
    const int64_t at = start + (int64_t)((double)i * 1e9 / p->rate);
    int64_t now;
    while ((now = nowNs()) < at) {
      if (at - now > 100000) {
        struct timespec wait = {0, (long)(at - now - 50000)};
        nanosleep(&wait, NULL);
      }
    }
    const uint64_t t = (uint64_t)nowNs();
    for (int b = 0; b < 8; ++b) d[8 + b] = (unsigned char)(t >> (56 - 8 * b));
    if (send(s, d, sizeof d, 0) == (ssize_t)sizeof d) ++p->sent;
  }
  close(s);
  return NULL;
}

static int compare(const void* a, const void* b) {
  const int64_t x = *(const int64_t*)a, y = *(const int64_t*)b;
  return (x > y) - (x < y);
}

/* Each datagram's latency as it arrives at the socket bound to `port`. */
static long long receiveAt(int port, long long total, int64_t* latencies) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  const int buffer = 8 << 20;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  struct sockaddr_in a = {.sin_family = AF_INET,
                          .sin_port = htons((uint16_t)port),
                          .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  if (s < 0 || bind(s, (struct sockaddr*)&a, sizeof a) != 0) {
    perror("udp_latency: bind");
    return 0;
  }
  /* Set once sending has begun, so a wait for the first datagram is not cut short. */
  struct timeval limit = {3, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  long long seen = 0;
  unsigned char d[64];
  while (seen < total) {
    const ssize_t got = recv(s, d, sizeof d, 0);
    if (got < 0) break;
    const int64_t now = nowNs();
    if (got != 16 || d[1] != 'l') continue;
    uint64_t t = 0;
    for (int b = 0; b < 8; ++b) t = (t << 8) | d[8 + b];
    latencies[seen++] = now - (int64_t)t;
  }
  close(s);
  return seen;
}

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    fprintf(stderr, "usage: udp_latency PORT RATE SECONDS [DEST] < receiver-output\n");
    return 2;
  }
  struct Pacer pacer = {atoi(argv[1]), atof(argv[2]), atof(argv[3]), 0};
  const long long total = (long long)(pacer.rate * pacer.seconds);
  int64_t* latencies = malloc(sizeof(int64_t) * (size_t)(total > 0 ? total : 1));
  pthread_t id;
  pthread_create(&id, NULL, paceSends, &pacer);

  static const char kKey[] = "{\"address\":\"/l\",\"args\":[{\"value\":";
  char line[4096];
  long long seen = 0;
  if (argc == 5) seen = receiveAt(atoi(argv[4]), total, latencies);
  while (argc == 4 && seen < total && fgets(line, sizeof line, stdin) != NULL) {
    if (strncmp(line, kKey, sizeof kKey - 1) != 0) continue;
    const int64_t now = nowNs();
    latencies[seen++] = now - strtoll(line + sizeof kKey - 1, NULL, 10);
  }
  pthread_join(id, NULL);
  qsort(latencies, (size_t)seen, sizeof *latencies, compare);
#define AT(q) (seen > 0 ? latencies[(long long)((double)(seen - 1) * (q))] / 1000.0 : 0.0)
  printf("%.0f %lld %lld p50 %.1f p90 %.1f p99 %.1f max %.1f\n", pacer.rate, seen, pacer.sent,
         AT(0.5), AT(0.9), AT(0.99), AT(1.0));
  return 0;
}
