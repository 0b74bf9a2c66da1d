#pragma once

// The one place that knows which socket interface the platform has: POSIX
// sockets on Linux, Winsock 2 on Windows (which must be started in each
// process before its first call).
// The sending socket's own calls are in ofxOscUdpSocket.cpp and
// ofxOscUdpSocketWin32.cpp.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

// Makes the socket interface usable in this process: Winsock's WSAStartup,
// once, on Windows (never undone: the process ends with it); nothing on
// POSIX. Any thread.
inline void ofxOscNetworkStart() {
#ifdef _WIN32
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
#endif
}
