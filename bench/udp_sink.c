/* A destination that keeps up, for the relay's throughput: counts the datagrams that reach
 * 127.0.0.1:PORT with recvmmsg until none has come for a second, then prints
 * "<datagrams> <drops>", the drops being those the kernel counted on its socket.
 *
 *   udp_sink PORT */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kBatch = 64, kSize = 2048 };

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: udp_sink PORT\n");
    return 2;
  }
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  const int buffer = 32 << 20;
  if (setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0) {
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  }
  struct sockaddr_in a = {.sin_family = AF_INET,
                          .sin_port = htons((uint16_t)atoi(argv[1])),
                          .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  if (s < 0 || bind(s, (struct sockaddr*)&a, sizeof a) != 0) {
    perror("udp_sink: bind");
    return 1;
  }
  static unsigned char data[kBatch][kSize];
  struct mmsghdr messages[kBatch];
  struct iovec iov[kBatch];
  for (int i = 0; i < kBatch; ++i) {
    iov[i] = (struct iovec){data[i], kSize};
    messages[i] = (struct mmsghdr){.msg_hdr = {.msg_iov = &iov[i], .msg_iovlen = 1}};
  }
  /* The first datagram may be long in coming; after it, a second of silence ends the count. */
  long long count = 0;
  for (;;) {
    struct timeval limit = {count == 0 ? 30 : 1, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const int got = recvmmsg(s, messages, kBatch, MSG_WAITFORONE, NULL);
    if (got <= 0) break;
    count += got;
  }
  uint32_t memory[SK_MEMINFO_VARS] = {0};
  socklen_t size = sizeof memory;
  getsockopt(s, SOL_SOCKET, SO_MEMINFO, memory, &size);
  printf("%lld %u\n", count, memory[SK_MEMINFO_DROPS]);
  return 0;
}
