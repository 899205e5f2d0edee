/* The floor of the relay's TCP latency: a relay that only moves the bytes of one connection. It
 * accepts one connection on 127.0.0.1:PORT, connects to 127.0.0.1:DEST, sets TCP_NODELAY on
 * both as veltrum --forward does, and passes what it reads, 1024 bytes at a time, with blocking
 * reads and writes on one thread, until the client's stream ends.
 *
 *   tcp_relay_floor PORT DEST */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: tcp_relay_floor PORT DEST\n");
    return 2;
  }
  const int one = 1;
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a = {.sin_family = AF_INET,
                          .sin_port = htons((uint16_t)atoi(argv[1])),
                          .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  if (listener < 0 || bind(listener, (struct sockaddr*)&a, sizeof a) != 0 ||
      listen(listener, 4) != 0) {
    perror("tcp_relay_floor: listen");
    return 1;
  }
  const int client = accept(listener, NULL, NULL);
  const int destination = socket(AF_INET, SOCK_STREAM, 0);
  a.sin_port = htons((uint16_t)atoi(argv[2]));
  if (client < 0 || connect(destination, (struct sockaddr*)&a, sizeof a) != 0) {
    perror("tcp_relay_floor: connect");
    return 1;
  }
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(destination, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char buffer[1024];
  for (;;) {
    const ssize_t got = read(client, buffer, sizeof buffer);
    if (got <= 0) return 0;
    for (ssize_t sent = 0; sent < got;) {
      const ssize_t n = write(destination, buffer + sent, (size_t)(got - sent));
      if (n <= 0) return 1;
      sent += n;
    }
  }
}
