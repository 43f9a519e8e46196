#pragma once
// The UDP endpoint: one IPv4 datagram socket for the whole run, shared by the main thread (sends)
// and the receive thread (receives). Settings are written before the receive thread starts.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "link/adapter_interfaces.h"
#include "link/platform.h"

namespace tgu {

// Every failure of the link; its text is what the operator sees.
class LinkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "Socket Error # 13\nPermission denied"
std::string SocketErrorText(int code, const std::string& description);

// Four decimal numbers from 0 to 255 separated by dots, read as written (no octal, no short
// forms); the address in host byte order, or nothing.
std::optional<std::uint32_t> ParseDottedQuad(std::string_view text);
// The address of a Host that needs no lookup (a dotted quad, or "localhost" in any letter case),
// known before the first send; nothing for a name that must be looked up.
std::optional<std::uint32_t> LiteralAddress(std::string_view host);

// What one receive brought.
struct ReceivedDatagram {
  enum class Kind {
    Nothing,         // the timeout passed, or the wait was interrupted
    Datagram,        // length bytes at the start of the buffer (possibly 0)
    Oversize,        // longer than the buffer, and gone; the buffer's content is undefined
    TransientError,  // the socket reported an error it recovers from
  };
  Kind kind = Kind::Nothing;
  std::size_t length = 0;
  std::uint32_t sourceAddress = 0;  // host byte order
  std::uint16_t sourcePort = 0;
  unsigned arrivalInterface = 0;  // its interface's index, when the link asks for it
};

class IdUDPControl {
 public:
  IdUDPControl() = default;
  ~IdUDPControl();
  IdUDPControl(const IdUDPControl&) = delete;
  IdUDPControl& operator=(const IdUDPControl&) = delete;

  const std::string& Host() const { return host_; }
  void SetHost(const std::string& host);
  std::uint16_t Port() const { return port_; }
  void SetPort(std::uint16_t port) { port_ = port; }
  int ReceiveTimeout() const { return receiveTimeoutMs_; }
  void SetReceiveTimeout(int milliseconds) { receiveTimeoutMs_ = milliseconds; }
  // The local address of the interface that requests to a multicast group leave by. Nothing: a
  // request to every adapter leaves once by every eligible interface (see EligibleInterfaces),
  // with one ControlSeq, and a request to one adapter by the interface it answered on. Takes
  // effect when the link becomes active.
  const std::optional<std::uint32_t>& MulticastInterface() const { return multicastInterface_; }
  void SetMulticastInterface(std::optional<std::uint32_t> localAddress) {
    multicastInterface_ = localAddress;
  }

  // Becoming active creates the socket, binds it to an ephemeral port, the one port of the whole
  // run, and gives it the multicast interface; raises when that fails. The socket is never
  // connected: an adapter may answer from any port. While Host is one unicast peer, the system
  // is also asked to drop datagrams from every other address (see platform::AdmitOnlyFrom), so
  // that a stranger's flood never fills the receive buffer and crowds out the peer's replies.
  bool Active() const { return socket_ != platform::kNoSocket; }
  void SetActive(bool active);
  std::uint16_t LocalPort() const;
  // The socket itself, for tests that provoke faults no peer can cause.
  platform::SocketHandle NativeHandle() const { return socket_; }
  // The socket has been closed by the one other holder of its handle: the link is inactive from
  // now on, and nothing closes the handle again.
  void ForgetSocket() { socket_ = platform::kNoSocket; }

  // One datagram of exactly these bytes to Host and Port, from the link's one local port; the
  // destination is resolved anew on every call, and replies are expected from each address a name
  // has had lately. To a group with no interface named, a copy leaves by each eligible interface
  // when the request is for every adapter or for one whose interface is not known yet (when the
  // machine has no eligible interface, the system's routes choose, as for one copy). Raises when
  // no copy could be sent. Main thread only.
  void SendDatagram(std::span<const std::uint8_t> datagram);

  // The interface this adapter answered on (the first, when it answered on more than one); the
  // named interface when there is one. Nothing for an adapter not heard through a group.
  std::optional<platform::InterfaceAddress> InterfaceOf(AdapterId id) const;
  // Adapters heard on a second interface since the last call: they stay on the first.
  std::vector<InterfaceClash> TakeInterfaceClashes() { return adapterInterfaces_.TakeClashes(); }
  // From now on, the interfaces each answer to a request for every adapter came in on are kept
  // for TakeHeardInterfaces (see AdapterInterfaces::TakeHeard).
  void KeepHeardInterfaces() { adapterInterfaces_.KeepHeard(); }
  std::vector<std::pair<AdapterId, platform::InterfaceAddress>> TakeHeardInterfaces() {
    return adapterInterfaces_.TakeHeard();
  }

  // Waits at most ReceiveTimeout for one datagram and reads it into the buffer. Raises only on
  // errors after which the socket is unusable. One reader at a time.
  ReceivedDatagram ReceiveDatagram(std::span<std::uint8_t> buffer);
  // Reads one datagram without waiting, for a caller that has seen the socket readable; Nothing
  // when there is none. Raises as ReceiveDatagram does.
  ReceivedDatagram ReadDatagram(std::span<std::uint8_t> buffer);
  // Reads one datagram, waiting for it at most timeoutMs inside the read itself where the system
  // allows (see platform::kReadsCanWait), else without waiting. Blocks the caller for that long:
  // only for a loop that has nothing else to do meanwhile. Raises as ReceiveDatagram does.
  ReceivedDatagram ReadDatagramWithin(std::span<std::uint8_t> buffer, int timeoutMs);
  // A datagram that the caller read from the socket itself (the command line's loop receives
  // through Asio): judged as the link's own reads are, by the same rules. Raises as
  // ReceiveDatagram does.
  ReceivedDatagram TakeDatagram(std::span<const std::uint8_t> buffer,
                                const platform::RecvResult& received);
  // Whether reads must bring each datagram's arrival interface (see platform::ReceiveFrom): a
  // link that may spread its requests over every interface. A reader that cannot learn the
  // interface must leave the reading to the link.
  bool ReadsArrival() const { return readsArrival_; }

  // Whether a datagram from this source may be a reply, whatever its port: while Host names one
  // unicast peer, only that peer's datagrams qualify (for a name, those of the last few addresses
  // it was resolved to, so that a reply to a request sent before the name moved still counts);
  // any sender does for a group, a broadcast or a name not yet resolved. Safe on any thread.
  bool AcceptsSource(std::uint32_t sourceAddress) const;

  // How a name is looked up; the system's resolver unless a test gives a name whose address
  // changes between lookups.
  using Resolver = std::function<platform::LookupResult(const std::string& hostName)>;
  void SetResolver(Resolver resolver) { resolver_ = std::move(resolver); }

 private:
  // What a read brought, as the callers see it.
  static ReceivedDatagram Received(const platform::RecvResult& received);
  // The destination Host names; raises when a name cannot be resolved.
  std::uint32_t ResolveDestination();
  // Replies are expected from this destination from now on (from anyone, when it is no single
  // peer); the system's filter follows.
  void ExpectRepliesFrom(std::uint32_t destination);
  // Host changed: the old Host's addresses no longer count, and any sender does until the new
  // one is known.
  void ForgetPeers();
  // Hands the expected sources to the system's filter, where it has one.
  void AdmitExpectedSources();
  long long Transmit(std::span<const std::uint8_t> datagram, std::uint32_t destination);
  // Raises the link's error for a send that did not take the whole datagram.
  static void CheckSent(long long sent, std::span<const std::uint8_t> datagram, int code);
  // A request to a group with no interface named: by its adapter's interface, or by every one.
  void SendToGroup(std::span<const std::uint8_t> datagram, std::uint32_t destination);
  // Multicast leaves by the interface with this local address from now on; 0: the routes choose.
  bool LeaveBy(std::uint32_t localAddress);
  // What a read brought, with its interface noted when it answers a request sent everywhere.
  ReceivedDatagram Note(std::span<const std::uint8_t> buffer, ReceivedDatagram received);
  bool SpreadsToGroup() const { return !multicastInterface_.has_value(); }

  // How many of a name's latest addresses count: the few a round-robin name usually has.
  static constexpr std::size_t kRememberedPeers = 4;
  static constexpr std::uint64_t kNoPeer = ~std::uint64_t{0};

  std::string host_;
  std::uint16_t port_ = 0;
  int receiveTimeoutMs_ = 0;
  int waitingReadsMs_ = -1;  // the wait set on the socket for ReadDatagramWithin; -1: none yet
  std::optional<std::uint32_t> multicastInterface_;
  platform::SocketHandle socket_ = platform::kNoSocket;
  bool readsArrival_ = false;   // reads learn the interface each datagram came in on
  std::uint32_t leavesBy_ = 0;  // the socket's multicast interface now; 0: the routes choose
  AdapterInterfaces adapterInterfaces_;
  Resolver resolver_ = platform::LookupIpv4;
  // The unicast addresses replies must come from (kNoPeer in a slot not used), unless any sender
  // may answer. Written on the main thread only; a slot before the flag that makes it count.
  std::array<std::atomic<std::uint64_t>, kRememberedPeers> peers_{kNoPeer, kNoPeer, kNoPeer,
                                                                  kNoPeer};
  std::atomic<bool> anySource_{true};
  std::size_t nextPeer_ = 0;  // the slot the next new address takes, the oldest's
};

}  // namespace tgu
