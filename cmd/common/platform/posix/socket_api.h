// The POSIX socket headers, for the layer's own sources.
#ifndef VELTRUM_SOCKET_API_H_
#define VELTRUM_SOCKET_API_H_

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#endif  // VELTRUM_SOCKET_API_H_
