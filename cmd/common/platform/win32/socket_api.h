// Winsock's headers, for the layer's own sources.
#ifndef VELTRUM_SOCKET_API_H_
#define VELTRUM_SOCKET_API_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#endif  // VELTRUM_SOCKET_API_H_
