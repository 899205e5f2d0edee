/* The floor for UDP on Windows, run under Wine beside veltrum.exe: one recvfrom loop into a
 * 64 KiB buffer, with the receive buffer veltrum.exe asks for, writing nothing. It ends two
 * seconds after the last datagram and prints how many it received.
 *
 *   winsock_floor.exe PORT            (x86_64-w64-mingw32-gcc -O2 winsock_floor.c -lws2_32) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <winsock2.h>
#include <ws2tcpip.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: winsock_floor PORT\n");
    return 2;
  }
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  int size = 4 * 1024 * 1024; /* as cmd/common/platform/win32/udp_batch_win32.cc asks */
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, (const char*)&size, sizeof size);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons((unsigned short)atoi(argv[1]));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, (struct sockaddr*)&address, sizeof address) != 0) {
    fprintf(stderr, "winsock_floor: bind failed: %d\n", WSAGetLastError());
    return 1;
  }
  DWORD timeout = 2000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char*)&timeout, sizeof timeout);
  static char buffer[65536];
  unsigned long long received = 0;
  for (;;) {
    if (recvfrom(s, buffer, sizeof buffer, 0, NULL, NULL) != SOCKET_ERROR) {
      ++received;
    } else if (WSAGetLastError() == WSAETIMEDOUT && received > 0) {
      break;
    }
  }
  printf("%llu\n", received);
  return 0;
}
