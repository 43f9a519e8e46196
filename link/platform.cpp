#include "link/platform.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#ifdef _WIN32
// winsock2.h first: windows.h would otherwise bring in the old winsock.h, which clashes with it.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <mswsock.h>
#include <windows.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <linux/filter.h>
#endif

namespace tgu::platform {

namespace {

sockaddr_in MakeAddress(std::uint32_t address, std::uint16_t port) {
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_addr.s_addr = htonl(address);
  endpoint.sin_port = htons(port);
  return endpoint;
}

#ifdef _WIN32

void StartWinsock() {
  // Winsock must be started before any other socket call. Both entry points that can come first,
  // opening a socket and looking up a name, call this, possibly from different threads, hence the
  // once_flag.
  static std::once_flag started;
  std::call_once(started, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

#else

// strerror_r comes in a GNU and an XSI flavour; these pick the text out of either.
[[maybe_unused]] const char* StrerrorText(int /*xsiResult*/, const char* buffer) {
  return buffer;
}
// The return type of strerror_r selects the overload at compile time, which leaves the other one
// unused. The GNU flavour may return a fixed string and leave the buffer untouched, so its result
// has to be used and not the buffer.
[[maybe_unused]] const char* StrerrorText(const char* gnuResult, const char* /*buffer*/) {
  return gnuResult;
}

// Name lookups report their own codes; we show the Winsock numbers for them so that the text
// reads the same on every platform.
inline constexpr int kHostNotFound = 11001;      // WSAHOST_NOT_FOUND
inline constexpr int kTryAgain = 11002;          // WSATRY_AGAIN
inline constexpr int kNoRecovery = 11003;        // WSANO_RECOVERY
inline constexpr int kNoDataOfThatType = 11004;  // WSANO_DATA

// EAI_SYSTEM does not reach this function: LookupIpv4 reports errno for it instead. Codes without
// a case of their own, such as EAI_FAIL or EAI_MEMORY, become 11003.
int LookupErrorCode(int gaiError) {
  switch (gaiError) {
    case EAI_NONAME:
      return kHostNotFound;
    case EAI_AGAIN:
      return kTryAgain;
#ifdef EAI_NODATA
    // Not every system defines this code or the next one, so each case is compiled only where its
    // macro exists.
    case EAI_NODATA:
      return kNoDataOfThatType;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
      return kNoDataOfThatType;
#endif
    default:
      return kNoRecovery;
  }
}

#endif

}  // namespace

int LastSocketError() {
#ifdef _WIN32
  return WSAGetLastError();
#else
  return errno;
#endif
}

std::string SocketErrorDescription(int code) {
#ifdef _WIN32
  char* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the
  // pointer's own address, hence the cast. IGNORE_INSERTS leaves placeholders such as %1 as they
  // are, since there are no arguments to fill them.
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string description = length > 0 ? std::string(text, length) : "Unknown error";
  LocalFree(text);
  // System messages end in a line break, which would split the line of a caller that puts the
  // description into a longer text.
  while (!description.empty() && (description.back() == '\n' || description.back() == '\r')) {
    description.pop_back();
  }
  return description;
#else
  std::array<char, 256> buffer{};
  return StrerrorText(strerror_r(code, buffer.data(), buffer.size()), buffer.data());
#endif
}

bool IsMessageTooLong(int code) {
#ifdef _WIN32
  return code == WSAEMSGSIZE;
#else
  return code == EMSGSIZE;
#endif
}

SocketHandle OpenBoundUdpSocket(int& bindError) {
#ifdef _WIN32
  StartWinsock();
#endif
  // Zero tells the caller that the socket itself could not be made and that the code is in
  // LastSocketError. A later failure puts its code here.
  bindError = 0;
  const auto handle = static_cast<SocketHandle>(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  if (handle == kNoSocket) return kNoSocket;
#ifdef _WIN32
  // Winsock has no per-call MSG_DONTWAIT: the socket itself never blocks a read, so a read after a
  // wake-up whose datagram is gone finds nothing rather than waiting for the next one.
  u_long nonBlocking = 1;
  if (ioctlsocket(handle, FIONBIO, &nonBlocking) != 0) {
    // The code is saved before the socket is closed, because closing is a system call that may
    // replace it. The bind failure below keeps the same order.
    bindError = LastSocketError();
    CloseSocket(handle);
    return kNoSocket;
  }
#endif
  const sockaddr_in any = MakeAddress(INADDR_ANY, 0);
  if (bind(handle, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    bindError = LastSocketError();
    CloseSocket(handle);
    return kNoSocket;
  }
  return handle;
}

void CloseSocket(SocketHandle socket) {
#ifdef _WIN32
  closesocket(socket);
#else
  close(socket);
#endif
}

std::uint16_t LocalPort(SocketHandle socket) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

long long SendTo(SocketHandle socket, std::span<const std::uint8_t> datagram, std::uint32_t address,
                 std::uint16_t port) {
  const sockaddr_in destination = MakeAddress(address, port);
#ifdef _WIN32
  return sendto(socket, reinterpret_cast<const char*>(datagram.data()),
                static_cast<int>(datagram.size()), 0,
                reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
#else
  return sendto(socket, datagram.data(), datagram.size(), 0,
                reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
#endif
}

bool ConnectTo(SocketHandle socket, std::uint32_t address, std::uint16_t port) {
  const sockaddr_in peer = MakeAddress(address, port);
  return connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
}

#ifdef __linux__
namespace {

sock_filter FilterStep(std::uint16_t code, std::uint32_t operand, std::uint8_t ifTrue = 0,
                       std::uint8_t ifFalse = 0) {
  return sock_filter{code, ifTrue, ifFalse, operand};
}

}  // namespace
#endif

bool AdmitOnlyFrom(SocketHandle socket, std::span<const std::uint32_t> sources) {
#ifdef __linux__
  if (sources.empty()) {
    int unused = 0;
    return setsockopt(socket, SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused) == 0 ||
           errno == ENOENT;  // none was attached
  }
  // Beyond a jump's reach; the link never remembers that many.
  constexpr std::size_t kMostSources = 200;
  if (sources.size() > kMostSources) return false;
  // The IPv4 header's source address, reached from the UDP header the filter starts at.
  constexpr std::uint32_t kIpSourceOffset = 12;
  constexpr std::uint32_t kKeepWhole = 0xFFFFFFFF;
  std::vector<sock_filter> steps;
  steps.push_back(FilterStep(BPF_LD | BPF_W | BPF_ABS,
                             static_cast<std::uint32_t>(SKF_NET_OFF) + kIpSourceOffset));
  // A match jumps over the remaining comparisons and the drop to the keep.
  for (std::size_t i = 0; i < sources.size(); ++i) {
    steps.push_back(FilterStep(BPF_JMP | BPF_JEQ | BPF_K, sources[i],
                               static_cast<std::uint8_t>(sources.size() - i)));
  }
  steps.push_back(FilterStep(BPF_RET | BPF_K, 0));
  steps.push_back(FilterStep(BPF_RET | BPF_K, kKeepWhole));
  sock_fprog program{static_cast<unsigned short>(steps.size()), steps.data()};
  return setsockopt(socket, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
#else
  (void)socket;
  (void)sources;
  return false;
#endif
}

LookupResult LookupIpv4(const std::string& hostName) {
#ifdef _WIN32
  StartWinsock();
#endif
  addrinfo hints{};
  // Only IPv4 results are asked for, and naming one socket type keeps an address from being listed
  // once per type.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(hostName.c_str(), nullptr, &hints, &found);
  LookupResult result;
  if (rc != 0) {
#ifdef _WIN32
    // On Windows getaddrinfo returns Winsock codes itself, so no mapping is needed.
    result.errorCode = rc;
    result.errorText = SocketErrorDescription(rc);
#else
    // EAI_SYSTEM only says that a system call failed; the actual cause is in errno.
    if (rc == EAI_SYSTEM) {
      result.errorCode = errno;
      result.errorText = SocketErrorDescription(errno);
    } else {
      result.errorCode = LookupErrorCode(rc);
      result.errorText = gai_strerror(rc);
    }
#endif
    return result;
  }
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
      const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      result.found = true;
      result.address = ntohl(address->sin_addr.s_addr);
      break;
    }
  }
  // The address has been copied by value, so the list can go. The error return above has no list
  // to free.
  freeaddrinfo(found);
  // The lookup succeeded but held no usable IPv4 entry. It is reported as an error, so that found
  // being false comes with a code and a text.
  if (!result.found) {
#ifdef _WIN32
    result.errorCode = WSANO_DATA;
    result.errorText = SocketErrorDescription(WSANO_DATA);
#else
    result.errorCode = kNoDataOfThatType;
    result.errorText = "No address associated with hostname";
#endif
  }
  return result;
}

WaitResult WaitReadable(SocketHandle socket, int timeoutMs) {
#ifdef _WIN32
  WSAPOLLFD entry{};
  entry.fd = socket;
  entry.events = POLLRDNORM;
  const int rc = WSAPoll(&entry, 1, timeoutMs);
  if (rc < 0) return WSAGetLastError() == WSAEINTR ? WaitResult::TimedOut : WaitResult::Failed;
  if (rc > 0 && (entry.revents & POLLNVAL) != 0) {
    WSASetLastError(WSAENOTSOCK);
    return WaitResult::Failed;
  }
#else
  pollfd entry{};
  entry.fd = socket;
  entry.events = POLLIN;
  const int rc = poll(&entry, 1, timeoutMs);
  if (rc < 0) return errno == EINTR || errno == EAGAIN ? WaitResult::TimedOut : WaitResult::Failed;
  if (rc > 0 && (entry.revents & POLLNVAL) != 0) {
    errno = EBADF;
    return WaitResult::Failed;
  }
#endif
  // A pending error (POLLERR) counts as readable: the read collects and reports it.
  return rc > 0 ? WaitResult::Readable : WaitResult::TimedOut;
}

#ifndef _WIN32
namespace {
void DecodeTruncation(ssize_t rc, std::span<std::uint8_t> buffer, RecvResult& result) {
  if (static_cast<std::size_t>(rc) > buffer.size()) {
    result.truncated = true;
    result.length = buffer.size();
  } else {
    result.length = static_cast<std::size_t>(rc);
  }
}

// One datagram read with recvmsg, which also brings the interface it arrived on.
RecvResult ReceiveWithArrival(SocketHandle socket, std::span<std::uint8_t> buffer, int flags) {
  sockaddr_in source{};
  iovec data{buffer.data(), buffer.size()};
  alignas(cmsghdr) std::array<unsigned char, CMSG_SPACE(sizeof(in_pktinfo))> control{};
  msghdr message{};
  message.msg_name = &source;
  message.msg_namelen = sizeof source;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  RecvResult result;
  const ssize_t rc = recvmsg(socket, &message, MSG_TRUNC | flags);
  if (rc < 0) {
    result.failed = true;
    result.errorCode = errno;
    return result;
  }
  DecodeTruncation(rc, buffer, result);
  result.sourceAddress = ntohl(source.sin_addr.s_addr);
  result.sourcePort = ntohs(source.sin_port);
  for (cmsghdr* item = CMSG_FIRSTHDR(&message); item != nullptr;
       item = CMSG_NXTHDR(&message, item)) {
    if (item->cmsg_level == IPPROTO_IP && item->cmsg_type == IP_PKTINFO) {
      in_pktinfo info{};
      std::memcpy(&info, CMSG_DATA(item), sizeof info);
      result.arrivalInterface = static_cast<unsigned>(info.ipi_ifindex);
    }
  }
  return result;
}

// One datagram read with recvfrom and these flags besides MSG_TRUNC, which makes the call return
// the datagram's real length, so that a long one is recognised.
RecvResult ReceiveWithFlags(SocketHandle socket, std::span<std::uint8_t> buffer, int flags,
                            bool withArrival) {
  if (withArrival) return ReceiveWithArrival(socket, buffer, flags);
  sockaddr_in source{};
  socklen_t sourceLength = sizeof source;
  RecvResult result;
  const ssize_t rc = recvfrom(socket, buffer.data(), buffer.size(), MSG_TRUNC | flags,
                              reinterpret_cast<sockaddr*>(&source), &sourceLength);
  if (rc < 0) {
    result.failed = true;
    result.errorCode = errno;
    return result;
  }
  DecodeTruncation(rc, buffer, result);
  result.sourceAddress = ntohl(source.sin_addr.s_addr);
  result.sourcePort = ntohs(source.sin_port);
  return result;
}
}  // namespace

bool EnableArrivalInterface(SocketHandle socket) {
  const int on = 1;
  return setsockopt(socket, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0;
}
#else
namespace {
// WSARecvMsg is reached through a pointer the provider hands out.
LPFN_WSARECVMSG RecvMsgFunction(SocketHandle socket) {
  static LPFN_WSARECVMSG function = nullptr;
  static std::once_flag looked;
  std::call_once(looked, [socket] {
    GUID id = WSAID_WSARECVMSG;
    DWORD bytes = 0;
    if (WSAIoctl(socket, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &function,
                 sizeof function, &bytes, nullptr, nullptr) != 0) {
      function = nullptr;
    }
  });
  return function;
}

RecvResult ReceiveWithArrival(SocketHandle socket, std::span<std::uint8_t> buffer,
                              LPFN_WSARECVMSG receive) {
  sockaddr_in source{};
  WSABUF data{static_cast<ULONG>(buffer.size()), reinterpret_cast<char*>(buffer.data())};
  alignas(WSACMSGHDR) std::array<char, 64> control{};
  WSAMSG message{};
  message.name = reinterpret_cast<sockaddr*>(&source);
  message.namelen = sizeof source;
  message.lpBuffers = &data;
  message.dwBufferCount = 1;
  message.Control.buf = control.data();
  message.Control.len = static_cast<ULONG>(control.size());
  DWORD received = 0;
  RecvResult result;
  if (receive(socket, &message, &received, nullptr, nullptr) != 0) {
    const int code = WSAGetLastError();
    if (code == WSAEMSGSIZE) {
      result.truncated = true;
    } else {
      result.failed = true;
      result.errorCode = code;
    }
    return result;
  }
  result.length = received;
  result.sourceAddress = ntohl(source.sin_addr.s_addr);
  result.sourcePort = ntohs(source.sin_port);
  for (WSACMSGHDR* item = WSA_CMSG_FIRSTHDR(&message); item != nullptr;
       item = WSA_CMSG_NXTHDR(&message, item)) {
    if (item->cmsg_level == IPPROTO_IP && item->cmsg_type == IP_PKTINFO) {
      IN_PKTINFO info{};
      std::memcpy(&info, WSA_CMSG_DATA(item), sizeof info);
      result.arrivalInterface = static_cast<unsigned>(info.ipi_ifindex);
    }
  }
  return result;
}
}  // namespace

bool EnableArrivalInterface(SocketHandle socket) {
  const DWORD on = 1;
  if (RecvMsgFunction(socket) == nullptr) return false;
  return setsockopt(socket, IPPROTO_IP, IP_PKTINFO, reinterpret_cast<const char*>(&on),
                    sizeof on) == 0;
}
#endif

RecvResult ReceiveFrom(SocketHandle socket, std::span<std::uint8_t> buffer, bool withArrival) {
#ifdef _WIN32
  if (withArrival) {
    if (const auto receive = RecvMsgFunction(socket)) {
      return ReceiveWithArrival(socket, buffer, receive);
    }
  }
  sockaddr_in source{};
  socklen_t sourceLength = sizeof source;
  RecvResult result;
  // The socket is non-blocking (see OpenBoundUdpSocket).
  const int rc =
      recvfrom(socket, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0,
               reinterpret_cast<sockaddr*>(&source), &sourceLength);
  if (rc < 0) {
    const int code = WSAGetLastError();
    // Winsock reports a datagram longer than the buffer as an error and drops its rest.
    if (code == WSAEMSGSIZE) {
      result.truncated = true;
    } else {
      result.failed = true;
      result.errorCode = code;
    }
    return result;
  }
  result.length = static_cast<std::size_t>(rc);
  result.sourceAddress = ntohl(source.sin_addr.s_addr);
  result.sourcePort = ntohs(source.sin_port);
  return result;
#else
  // MSG_DONTWAIT: a socket reported readable may still have nothing to read (a datagram dropped
  // for a bad checksum, an error already collected), and a blocking read would outlast any stop.
  return ReceiveWithFlags(socket, buffer, MSG_DONTWAIT, withArrival);
#endif
}

#ifdef _WIN32
bool PrepareWaitingReads(SocketHandle, int) {
  WSASetLastError(WSAEOPNOTSUPP);
  return false;
}

RecvResult ReceiveFromWaiting(SocketHandle socket, std::span<std::uint8_t> buffer,
                              bool withArrival) {
  return ReceiveFrom(socket, buffer, withArrival);
}
#else
bool PrepareWaitingReads(SocketHandle socket, int timeoutMs) {
  const int flags = fcntl(socket, F_GETFL);
  if (flags < 0) return false;
  if ((flags & O_NONBLOCK) != 0 && fcntl(socket, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
  timeval timeout{};
  timeout.tv_sec = timeoutMs / 1000;
  timeout.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000);
  return setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0;
}

RecvResult ReceiveFromWaiting(SocketHandle socket, std::span<std::uint8_t> buffer,
                              bool withArrival) {
  RecvResult result = ReceiveWithFlags(socket, buffer, 0, withArrival);
  // Ctrl-C interrupts the wait: the loop that reads next sees the request.
  if (result.failed && result.errorCode == EINTR) result.errorCode = EAGAIN;
  return result;
}
#endif

bool IsWouldBlock(int code) {
#ifdef _WIN32
  return code == WSAEWOULDBLOCK;
#else
  // POSIX lets the two codes differ, so both are tested.
  return code == EAGAIN || code == EWOULDBLOCK;
#endif
}

bool IsTransientReceiveError(int code) {
#ifdef _WIN32
  switch (code) {
    case WSAECONNRESET:  // an ICMP port-unreachable for an earlier send
    case WSAENETRESET:
    case WSAEINTR:
    case WSAEWOULDBLOCK:
    case WSAENOBUFS:
      return true;
    // Other codes count as permanent: with a bad handle, for example, every further read would
    // fail in the same way.
    default:
      return false;
  }
#else
  switch (code) {
    case ECONNREFUSED:  // an ICMP port-unreachable for an earlier send
    case ECONNRESET:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EINTR:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where both names have the same value, a second case label would not compile.
    case EWOULDBLOCK:
#endif
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
#endif
}

std::string ExecutablePath() {
#ifdef _WIN32
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A path that does not fit is cut and the returned length equals the buffer size, so only a
    // smaller length proves it complete. Otherwise the buffer doubles and the call is repeated.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
#else
  std::string path(256, '\0');
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return {};
    // readlink neither terminates the text nor reports a cut. A count of 256 in a 256-byte buffer
    // may be incomplete, so the next try uses 512.
    if (static_cast<std::size_t>(length) < path.size()) {
      path.resize(static_cast<std::size_t>(length));
      return path;
    }
    path.resize(path.size() * 2);
  }
#endif
}

bool SetMulticastInterface(SocketHandle socket, std::uint32_t localAddress) {
  in_addr local{};
  // Address 0 hands the choice of interface back to the system.
  local.s_addr = htonl(localAddress);
  return setsockopt(socket, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&local),
                    sizeof local) == 0;
}

namespace {
#ifndef _WIN32
int PrefixLengthOf(const sockaddr* netmask) {
  if (netmask == nullptr || netmask->sa_family != AF_INET) return 0;
  const std::uint32_t mask = ntohl(reinterpret_cast<const sockaddr_in*>(netmask)->sin_addr.s_addr);
  int length = 0;
  for (std::uint32_t bit = 0x80000000u; bit != 0 && (mask & bit) != 0; bit >>= 1) ++length;
  return length;
}

// An alias label ("eth0:1") names the interface before its colon.
unsigned IndexOfInterface(const std::string& name) {
  return if_nametoindex(name.substr(0, name.find(':')).c_str());
}
#endif
}  // namespace

std::uint32_t RouteSourceFor(std::uint32_t destination, std::uint16_t port) {
  int bindError = 0;
  const SocketHandle probe = OpenBoundUdpSocket(bindError);
  if (probe == kNoSocket) return 0;
  std::uint32_t source = 0;
  // Tying a datagram socket sends nothing: the system only picks the route.
  if (ConnectTo(probe, destination, port)) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
      source = ntohl(local.sin_addr.s_addr);
    }
  }
  CloseSocket(probe);
  return source;
}

namespace {
#ifdef _WIN32
// The system's list of network adapters with the addresses of this family (AF_INET, or AF_UNSPEC
// for all); empty when it cannot be read.
std::vector<unsigned char> AdapterList(ULONG family) {
  constexpr ULONG kFlags =
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  constexpr int kTries = 3;  // the list may grow between the call that sizes it and the next
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < kTries && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    rc = GetAdaptersAddresses(family, kFlags, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (rc != NO_ERROR) buffer.clear();
  return buffer;
}

const IP_ADAPTER_ADDRESSES* FirstAdapter(const std::vector<unsigned char>& list) {
  return list.empty() ? nullptr : reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(list.data());
}

// The adapter as an entry without an address: its name, index and kind.
InterfaceAddress AdapterEntry(const IP_ADAPTER_ADDRESSES& adapter) {
  InterfaceAddress entry;
  std::string name(256, '\0');
  const int length = WideCharToMultiByte(CP_UTF8, 0, adapter.FriendlyName, -1, name.data(),
                                         static_cast<int>(name.size()), nullptr, nullptr);
  name.resize(length > 0 ? static_cast<std::size_t>(length - 1) : 0);
  entry.interfaceName = std::move(name);
  entry.index = adapter.IfIndex;
  entry.up = adapter.OperStatus == IfOperStatusUp;
  entry.loopback = adapter.IfType == IF_TYPE_SOFTWARE_LOOPBACK;
  entry.multicast = (adapter.Flags & IP_ADAPTER_NO_MULTICAST) == 0;
  // Dial-up links and tunnels (the VPN clients' adapters) carry no segment of adapters.
  entry.pointToPoint = adapter.IfType == IF_TYPE_PPP || adapter.IfType == IF_TYPE_TUNNEL;
  return entry;
}
#else
// The interface as an entry without an address: its name, index and kind.
InterfaceAddress InterfaceEntry(const ifaddrs& entry) {
  InterfaceAddress item;
  item.interfaceName = entry.ifa_name;
  item.index = IndexOfInterface(item.interfaceName);
  const unsigned flags = entry.ifa_flags;
  item.up = (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0;
  item.loopback = (flags & IFF_LOOPBACK) != 0;
  item.multicast = (flags & IFF_MULTICAST) != 0;
  item.pointToPoint = (flags & IFF_POINTOPOINT) != 0;
  return item;
}
#endif
}  // namespace

std::vector<InterfaceAddress> InterfaceAddresses() {
  std::vector<InterfaceAddress> found;
#ifdef _WIN32
  const std::vector<unsigned char> list = AdapterList(AF_INET);
  for (auto* adapter = FirstAdapter(list); adapter != nullptr; adapter = adapter->Next) {
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      if (address == nullptr || address->sa_family != AF_INET) continue;
      InterfaceAddress entry = AdapterEntry(*adapter);
      entry.address = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
      entry.prefixLength = unicast->OnLinkPrefixLength;
      found.push_back(std::move(entry));
    }
  }
#else
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    InterfaceAddress item = InterfaceEntry(*entry);
    item.address = ntohl(address->sin_addr.s_addr);
    item.prefixLength = PrefixLengthOf(entry->ifa_netmask);
    if (item.pointToPoint && entry->ifa_dstaddr != nullptr &&
        entry->ifa_dstaddr->sa_family == AF_INET) {
      item.peerAddress =
          ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_dstaddr)->sin_addr.s_addr);
    }
    found.push_back(std::move(item));
  }
  freeifaddrs(list);
#endif
  return found;
}

std::vector<InterfaceAddress> InterfacesWithoutIpv4Address() {
  std::vector<InterfaceAddress> found;
#ifdef _WIN32
  const std::vector<unsigned char> list = AdapterList(AF_UNSPEC);
  for (auto* adapter = FirstAdapter(list); adapter != nullptr; adapter = adapter->Next) {
    bool ipv4 = false;
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      if (address != nullptr && address->sa_family == AF_INET) ipv4 = true;
    }
    if (ipv4 || adapter->OperStatus != IfOperStatusUp) continue;
    InterfaceAddress entry = AdapterEntry(*adapter);
    if (!entry.loopback) found.push_back(std::move(entry));
  }
#else
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  std::vector<std::string> withIpv4;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
      // An alias label ("eth0:1") gives its interface the address.
      const std::string name = entry->ifa_name;
      withIpv4.push_back(name.substr(0, name.find(':')));
    }
  }
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // Switched off on purpose counts as not there; up without a carrier may be the cable.
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const std::string name = entry->ifa_name;
    const auto listed = [&name](const std::string& other) { return other == name; };
    if (std::any_of(withIpv4.begin(), withIpv4.end(), listed) ||
        std::any_of(found.begin(), found.end(), [&name](const InterfaceAddress& other) {
          return other.interfaceName == name;
        })) {
      continue;
    }
    found.push_back(InterfaceEntry(*entry));
  }
  freeifaddrs(list);
#endif
  return found;
}

}  // namespace tgu::platform
