#pragma once
// The few socket calls the tests make themselves, the same on POSIX and Winsock, and what a test
// needs to know about the system it runs on.
#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>

namespace tgu::testing {

#ifdef _WIN32
using TestSocket = SOCKET;
inline constexpr TestSocket kNoTestSocket = INVALID_SOCKET;
#else
using TestSocket = int;
inline constexpr TestSocket kNoTestSocket = -1;
#endif

inline TestSocket OpenUdpSocket() {
#ifdef _WIN32
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return kNoTestSocket;
#endif
  return socket(AF_INET, SOCK_DGRAM, 0);
}

inline void CloseTestSocket(TestSocket socket) {
#ifdef _WIN32
  closesocket(socket);
#else
  close(socket);
#endif
}

// Whether a datagram (or an error) waits on the socket within timeoutMs.
inline bool WaitReadable(TestSocket socket, int timeoutMs) {
#ifdef _WIN32
  WSAPOLLFD entry{};
  entry.fd = socket;
  entry.events = POLLRDNORM;
  return WSAPoll(&entry, 1, timeoutMs) > 0;
#else
  pollfd entry{socket, POLLIN, 0};
  return poll(&entry, 1, timeoutMs) > 0;
#endif
}

inline long long SendBytes(TestSocket socket, const void* data, std::size_t size,
                           const sockaddr_in& to) {
  return sendto(socket, static_cast<const char*>(data), static_cast<int>(size), 0,
                reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

inline long long ReceiveBytes(TestSocket socket, void* data, std::size_t size,
                              sockaddr_in* from = nullptr) {
  socklen_t length = sizeof(sockaddr_in);
  return recvfrom(socket, static_cast<char*>(data), static_cast<int>(size), 0,
                  reinterpret_cast<sockaddr*>(from), from == nullptr ? nullptr : &length);
}

// Wine binds a socket meant for 127.0.0.2 as one for every address, so on Wine a test cannot
// have peers on two loopback addresses; tests there use 127.0.0.1 and ports of their own.
inline bool RunningUnderWine() {
#ifdef _WIN32
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// The loopback address a test uses where the system lets every test have its own: the given one
// on Linux, 127.0.0.1 on Windows (with the port of its own that each bind to port 0 gets).
inline const char* TestLoopback(const char* ownAddress) {
#ifdef _WIN32
  (void)ownAddress;
  return "127.0.0.1";
#else
  return ownAddress;
#endif
}

}  // namespace tgu::testing
