/* The kernel floor for the UDP throughput benchmark: a receiver that drains the socket with
 * recvmmsg (up to 32 datagrams, returning once one is there) and writes the lines of the whole
 * batch with one writev, and does nothing else. The lines are precomputed: LINES_FILE holds the
 * lines one datagram of the flooded shape produces.
 *
 *   udp_kernel_floor PORT LINES_FILE */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

enum { kBatch = 32, kMaxText = 65536 };

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: udp_kernel_floor PORT LINES_FILE\n");
    return 2;
  }
  static char text[kMaxText];
  FILE* f = fopen(argv[2], "rb");
  size_t size = f ? fread(text, 1, sizeof text, f) : 0;
  if (f) fclose(f);
  if (size == 0) {
    fprintf(stderr, "udp_kernel_floor: no lines in %s\n", argv[2]);
    return 1;
  }

  int s = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in a = {.sin_family = AF_INET,
                          .sin_port = htons((uint16_t)atoi(argv[1])),
                          .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  if (s < 0 || bind(s, (struct sockaddr*)&a, sizeof a) != 0) {
    perror("udp_kernel_floor: bind");
    return 1;
  }
  static unsigned char buffers[kBatch][1024];
  struct iovec in[kBatch];
  struct mmsghdr messages[kBatch];
  struct iovec out[kBatch];
  memset(messages, 0, sizeof messages);
  for (int i = 0; i < kBatch; ++i) {
    in[i].iov_base = buffers[i];
    in[i].iov_len = sizeof buffers[i];
    messages[i].msg_hdr.msg_iov = &in[i];
    messages[i].msg_hdr.msg_iovlen = 1;
    out[i].iov_base = text;
    out[i].iov_len = size;
  }
  for (;;) {
    int n = recvmmsg(s, messages, kBatch, MSG_WAITFORONE | MSG_TRUNC, NULL);
    if (n <= 0) continue;
    /* A short write would need the rest written; at these sizes into a pipe or /dev/null the
     * kernel takes all of it, and the benchmark checks the line count. */
    ssize_t want = (ssize_t)size * n;
    ssize_t done = writev(STDOUT_FILENO, out, n);
    while (done >= 0 && done < want) {
      ssize_t more =
          write(STDOUT_FILENO, text + done % (ssize_t)size, size - (size_t)(done % (ssize_t)size));
      if (more < 0) return 1;
      done += more;
    }
    if (done < 0) return 1;
  }
}
