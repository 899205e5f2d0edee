/* The floor for the UDP throughput benchmark: a receiver that makes exactly the system calls
 * veltrum makes per datagram (one recv into a 1024-byte buffer, then one write per output line)
 * and nothing else. The lines are precomputed: LINES_FILE holds the lines one datagram of the
 * flooded shape produces.
 *
 *   udp_floor PORT LINES_FILE */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kMaxLines = 64, kMaxText = 65536 };

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: udp_floor PORT LINES_FILE\n");
    return 2;
  }
  static char text[kMaxText];
  FILE* f = fopen(argv[2], "rb");
  size_t size = f ? fread(text, 1, sizeof text, f) : 0;
  if (f) fclose(f);
  const char* line[kMaxLines];
  size_t length[kMaxLines];
  int lines = 0;
  for (size_t at = 0; at < size && lines < kMaxLines;) {
    const char* end = memchr(text + at, '\n', size - at);
    size_t n = end ? (size_t)(end - (text + at)) + 1 : size - at;
    line[lines] = text + at;
    length[lines++] = n;
    at += n;
  }
  if (lines == 0) {
    fprintf(stderr, "udp_floor: no lines in %s\n", argv[2]);
    return 1;
  }

  int s = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in a = {.sin_family = AF_INET,
                          .sin_port = htons((uint16_t)atoi(argv[1])),
                          .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  if (s < 0 || bind(s, (struct sockaddr*)&a, sizeof a) != 0) {
    perror("udp_floor: bind");
    return 1;
  }
  static unsigned char buffer[1024];
  for (;;) {
    if (recv(s, buffer, sizeof buffer, MSG_TRUNC) < 0) continue;
    for (int i = 0; i < lines; ++i) {
      if (write(STDOUT_FILENO, line[i], length[i]) < 0) return 1;
    }
  }
}
