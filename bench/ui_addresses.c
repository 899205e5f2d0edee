// The sender of ui_bench.sh's memory part: N messages "/addr/NNNNNNN" ,i n, each to a distinct
// address, SLIP-framed over one TCP connection to 127.0.0.1:PORT, so that none is lost.
//
//   ui_addresses PORT N
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kEnd = 0xC0, kEsc = 0xDB, kEscEnd = 0xDC, kEscEsc = 0xDD };

static size_t frame(unsigned char* out, const unsigned char* in, size_t n) {
  size_t k = 0;
  out[k++] = kEnd;
  for (size_t i = 0; i < n; ++i) {
    if (in[i] == kEnd) {
      out[k++] = kEsc;
      out[k++] = kEscEnd;
    } else if (in[i] == kEsc) {
      out[k++] = kEsc;
      out[k++] = kEscEsc;
    } else {
      out[k++] = in[i];
    }
  }
  out[k++] = kEnd;
  return k;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: ui_addresses PORT N\n");
    return 2;
  }
  const int port = atoi(argv[1]);
  const long n = atol(argv[2]);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, (struct sockaddr*)&to, sizeof to) != 0) {
    perror("ui_addresses: connect");
    return 1;
  }
  static unsigned char buffer[1 << 16];
  size_t used = 0;
  for (long i = 0; i < n; ++i) {
    unsigned char message[32] = {0};
    snprintf((char*)message, 16, "/addr/%07ld", i);  // 13 characters and a NUL: 16 bytes
    memcpy(message + 16, ",i\0\0", 4);
    const uint32_t v = htonl((uint32_t)i);
    memcpy(message + 20, &v, 4);
    if (used + 64 > sizeof buffer) {
      if (write(fd, buffer, used) != (ssize_t)used) return 1;
      used = 0;
    }
    used += frame(buffer + used, message, 24);
  }
  if (used > 0 && write(fd, buffer, used) != (ssize_t)used) return 1;
  close(fd);
  return 0;
}
