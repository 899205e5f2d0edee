/* The floor of the relay's UDP figures: a relay that only moves the datagrams, as the system lets
 * one thread do it. It takes up to 32 datagrams a call off 127.0.0.1:PORT with recvmmsg and sends
 * each on to 127.0.0.1:DEST with one send from a connected socket of its sender's own, as veltrum
 * --forward does, or, with "mmsg", the whole batch with one sendmmsg from one socket. It prints
 * nothing, reads no replies and runs until it is ended.
 *
 *   udp_relay_floor PORT DEST [mmsg] */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kBatch = 32, kSize = 65536, kSenders = 64 };

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: udp_relay_floor PORT DEST [mmsg]\n");
    return 2;
  }
  const int batched = argc > 3 && strcmp(argv[3], "mmsg") == 0;
  int in = socket(AF_INET, SOCK_DGRAM, 0);
  const int buffer = 32 << 20;
  if (setsockopt(in, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0) {
    setsockopt(in, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  }
  struct sockaddr_in a = {.sin_family = AF_INET,
                          .sin_port = htons((uint16_t)atoi(argv[1])),
                          .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  if (in < 0 || bind(in, (struct sockaddr*)&a, sizeof a) != 0) {
    perror("udp_relay_floor: bind");
    return 1;
  }
  struct sockaddr_in to = a;
  to.sin_port = htons((uint16_t)atoi(argv[2]));
  /* Senders beyond the table share the first socket. */
  in_port_t ports[kSenders];
  int sockets[kSenders];
  int senders = 0;
  static unsigned char data[kBatch][kSize];
  struct mmsghdr messages[kBatch];
  struct iovec iov[kBatch];
  struct sockaddr_in from[kBatch];
  for (;;) {
    for (int i = 0; i < kBatch; ++i) {
      iov[i] = (struct iovec){data[i], kSize};
      messages[i] = (struct mmsghdr){.msg_hdr = {.msg_name = &from[i],
                                                 .msg_namelen = sizeof from[i],
                                                 .msg_iov = &iov[i],
                                                 .msg_iovlen = 1}};
    }
    const int got = recvmmsg(in, messages, kBatch, MSG_WAITFORONE, NULL);
    if (got <= 0) continue;
    for (int i = 0; i < got; ++i) {
      int k = 0;
      while (k < senders && ports[k] != from[i].sin_port) ++k;
      if (k == senders && senders < kSenders && (senders == 0 || !batched)) {
        sockets[k] = socket(AF_INET, SOCK_DGRAM, 0);
        connect(sockets[k], (struct sockaddr*)&to, sizeof to);
        ports[k] = from[i].sin_port;
        ++senders;
      }
      if (k == senders) k = 0;
      if (batched) {
        iov[i].iov_len = messages[i].msg_len;
        messages[i].msg_hdr.msg_name = NULL;
        messages[i].msg_hdr.msg_namelen = 0;
      } else {
        send(sockets[k], data[i], messages[i].msg_len, MSG_DONTWAIT);
      }
    }
    if (batched) sendmmsg(sockets[0], messages, (unsigned)got, MSG_DONTWAIT);
  }
}
