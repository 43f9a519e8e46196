#pragma once
// The few operating-system calls the link needs, with everything Winsock does differently kept
// here. Addresses are IPv4 in host byte order (127.0.0.1 is 0x7F000001).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tgu::platform {

#ifdef _WIN32
using SocketHandle = std::uintptr_t;                         // SOCKET
inline constexpr SocketHandle kNoSocket = ~SocketHandle{0};  // INVALID_SOCKET
#else
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
#endif

// The error code of the socket call that failed last on this thread (errno, WSAGetLastError).
int LastSocketError();
// A short description of a socket error code.
std::string SocketErrorDescription(int code);
// The code that means a datagram was too long for the socket layer (EMSGSIZE, WSAEMSGSIZE).
bool IsMessageTooLong(int code);

// An IPv4 datagram socket bound to 0.0.0.0 and an ephemeral port (non-blocking on Windows, where
// reads have no MSG_DONTWAIT); kNoSocket when none could be made (the code is then in
// LastSocketError). Bind failures close the socket and report the same way through bindError.
SocketHandle OpenBoundUdpSocket(int& bindError);
void CloseSocket(SocketHandle socket);
// The local port the socket was bound to, 0 when unknown.
std::uint16_t LocalPort(SocketHandle socket);

// Sends one datagram; the count of bytes taken, or -1 with the code in LastSocketError.
long long SendTo(SocketHandle socket, std::span<const std::uint8_t> datagram, std::uint32_t address,
                 std::uint16_t port);

// Ties the socket to one peer (connect): its datagrams go there, and the system drops every
// datagram from any other address or port. False, with the code in LastSocketError, when the
// system refuses (no route, for one).
bool ConnectTo(SocketHandle socket, std::uint32_t address, std::uint16_t port);

// Has the system drop every datagram whose source address is none of these, whatever its source
// port, before it takes room in the receive buffer (a socket filter, on Linux); an empty list lets
// every sender in again. False where the system has no such filter or refuses it: the reader's
// own check of the source then stands alone.
bool AdmitOnlyFrom(SocketHandle socket, std::span<const std::uint32_t> sources);

// Outcome of resolving a host name: the first IPv4 address, or an error code and description.
struct LookupResult {
  bool found = false;
  std::uint32_t address = 0;
  int errorCode = 0;
  std::string errorText;
};
LookupResult LookupIpv4(const std::string& hostName);

enum class WaitResult { Readable, TimedOut, Failed };
// Waits until the socket can be read or timeoutMs has passed. A wait that the system interrupted
// counts as timed out; Failed leaves its code in LastSocketError.
WaitResult WaitReadable(SocketHandle socket, int timeoutMs);

struct RecvResult {
  bool failed = false;  // errorCode holds the reason
  int errorCode = 0;
  bool truncated = false;  // the datagram was longer than the buffer; it is gone
  std::size_t length = 0;  // bytes placed in the buffer
  std::uint32_t sourceAddress = 0;
  std::uint16_t sourcePort = 0;
  unsigned arrivalInterface = 0;  // the index of the interface it came in on; 0 when not asked
};
// Has the system tell each read which interface its datagram arrived on (IP_PKTINFO). False,
// with the code in LastSocketError, when it will not.
bool EnableArrivalInterface(SocketHandle socket);
// Reads one datagram; never blocks longer than a read of a readable socket. With withArrival,
// the arrival interface is read as well (see EnableArrivalInterface).
RecvResult ReceiveFrom(SocketHandle socket, std::span<std::uint8_t> buffer,
                       bool withArrival = false);
// A read of a socket that has nothing to read returns at once rather than blocking: MSG_DONTWAIT
// on POSIX, a non-blocking socket on Windows.
inline constexpr bool kReadsNeverBlock = true;
// Whether ReceiveFromWaiting can wait inside the read itself: POSIX, where a socket's receive
// timeout bounds a blocking read. Windows' sockets here never block a read.
#ifdef _WIN32
inline constexpr bool kReadsCanWait = false;
#else
inline constexpr bool kReadsCanWait = true;
#endif
// Makes reads without MSG_DONTWAIT wait at most timeoutMs for a datagram: the socket blocks (an
// event loop watching it may have made it non-blocking) and its receive timeout is set. False on
// failure, with the code in LastSocketError.
bool PrepareWaitingReads(SocketHandle socket, int timeoutMs);
// Reads one datagram, waiting for it inside the read for the time PrepareWaitingReads set: one
// system call whether the datagram is there already or comes within the wait. A wait that ends
// empty or is interrupted reports the would-block code.
RecvResult ReceiveFromWaiting(SocketHandle socket, std::span<std::uint8_t> buffer,
                              bool withArrival = false);
// The code of a read that found nothing to read (EAGAIN, WSAEWOULDBLOCK).
bool IsWouldBlock(int code);
// Receive errors after which the socket still works: an ICMP-caused reset or refusal, an
// interrupted call, a momentary shortage.
bool IsTransientReceiveError(int code);

// The full path of the running executable.
std::string ExecutablePath();

// Multicast datagrams of the socket leave by the interface that has this local address
// (IP_MULTICAST_IF); 0 gives the choice back to the system's routes. False, with the code in
// LastSocketError, when the system refuses.
bool SetMulticastInterface(SocketHandle socket, std::uint32_t localAddress);

// One IPv4 address of one of the machine's network interfaces, with what the interface is.
struct InterfaceAddress {
  std::string interfaceName;
  std::uint32_t address = 0;
  unsigned index = 0;    // the system's interface index (if_nametoindex, IfIndex); 0 unknown
  int prefixLength = 0;  // of the subnet the address belongs to
  bool up = false;       // administratively up with a working link (IFF_RUNNING, IfOperStatusUp)
  bool loopback = false;
  bool multicast = false;
  bool pointToPoint = false;      // a tunnel, as VPNs use: one peer, no segment of adapters
  std::uint32_t peerAddress = 0;  // a point-to-point interface's other end, 0 when unknown
};
// Every IPv4 address of the machine's interfaces, up or down; empty when they cannot be read.
std::vector<InterfaceAddress> InterfaceAddresses();
// The interfaces that are switched on but have no IPv4 address at all, each once with address 0
// (loopback left out): no request can leave by them, though adapters may sit on their segment.
std::vector<InterfaceAddress> InterfacesWithoutIpv4Address();

// The local address the system's routes would send a datagram to this destination from (a UDP
// socket tied to it, then asked for its own address); 0 when there is no route.
std::uint32_t RouteSourceFor(std::uint32_t destination, std::uint16_t port);

}  // namespace tgu::platform
