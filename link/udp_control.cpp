/*
 * Opens, ties, sends on and reads one UDP socket, and turns platform results into ReceivedDatagram
 * values or LinkError. A send activates the socket if needed, resolves the host, publishes the
 * address replies may come from, ties the socket to a single peer and then transmits. The reads
 * share one translation step, Received, which separates nothing waiting, recoverable errors and
 * fatal ones. The sending side and a reader on another thread meet in the socket and in the atomic
 * expected source that AcceptsSource loads.
 */
#include "link/udp_control.h"

#include <algorithm>
#include <cctype>

namespace tgu {

namespace {

inline constexpr std::uint32_t kLoopbackAddress = 0x7F000001;  // 127.0.0.1
inline constexpr std::uint32_t kLimitedBroadcast = 0xFFFFFFFF;
inline constexpr std::uint32_t kMulticastMask = 0xF0000000;  // 224.0.0.0/4
inline constexpr std::uint32_t kMulticastPrefix = 0xE0000000;
inline constexpr std::string_view kLocalHostName = "LOCALHOST";

bool IsLocalHostName(std::string_view host) {
  // The four-iterator form of std::equal also compares lengths, so a longer or shorter host is no
  // match; only the host is upper-cased, as the constant already is.
  return std::equal(
      host.begin(), host.end(), kLocalHostName.begin(), kLocalHostName.end(),
      [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
}

// A destination that answers from its own address: not a group, not a broadcast, not "any".
bool IsSinglePeer(std::uint32_t address) {
  return address != 0 && address != kLimitedBroadcast &&
         (address & kMulticastMask) != kMulticastPrefix;
}

}  // namespace

std::string SocketErrorText(int code, const std::string& description) {
  return "Socket Error # " + std::to_string(code) + "\n" + description;
}

std::optional<std::uint32_t> ParseDottedQuad(std::string_view text) {
  constexpr int kParts = 4;
  constexpr unsigned kMaxOctet = 255;
  std::uint32_t address = 0;
  std::size_t position = 0;
  for (int part = 0; part < kParts; ++part) {
    if (part > 0) {
      if (position >= text.size() || text[position] != '.') return std::nullopt;
      ++position;
    }
    unsigned value = 0;
    const std::size_t start = position;
    while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
      // Leading zeros are decimal zeros, never an octal prefix.
      value = value * 10 + static_cast<unsigned>(text[position] - '0');
      // Tested after each digit, so a long run of digits is refused at the first value above 255
      // and cannot overflow.
      if (value > kMaxOctet) return std::nullopt;
      ++position;
    }
    if (position == start) return std::nullopt;
    address = (address << 8) | value;
  }
  if (position != text.size()) return std::nullopt;
  return address;
}

std::optional<std::uint32_t> LiteralAddress(std::string_view host) {
  if (IsLocalHostName(host)) return kLoopbackAddress;
  return ParseDottedQuad(host);
}

IdUDPControl::~IdUDPControl() {
  SetActive(false);
}

void IdUDPControl::SetHost(const std::string& host) {
  host_ = host;
  const auto literal = LiteralAddress(host_);
  // A name that needs a lookup accepts any source until SendDatagram has resolved it.
  expectedSource_.store(literal && IsSinglePeer(*literal) ? *literal : kAnySource);
}

void IdUDPControl::SetActive(bool active) {
  // Asking for the present state does nothing, which lets SendDatagram call this before each send
  // and the destructor call it on an inactive link.
  if (active == Active()) return;
  if (!active) {
    platform::CloseSocket(socket_);
    socket_ = platform::kNoSocket;
    tiedTo_.reset();
    return;
  }
  int bindError = 0;
  const platform::SocketHandle handle = platform::OpenBoundUdpSocket(bindError);
  if (handle == platform::kNoSocket) {
    if (bindError != 0) {
      throw LinkError(SocketErrorText(bindError, platform::SocketErrorDescription(bindError)));
    }
    throw LinkError("Cannot allocate socket.");
  }
  if (multicastInterface_ && !platform::SetMulticastInterface(handle, *multicastInterface_)) {
    // The code is read before the close, since closing may overwrite the last error.
    const int code = platform::LastSocketError();
    platform::CloseSocket(handle);
    throw LinkError(SocketErrorText(code, platform::SocketErrorDescription(code)));
  }
  // Stored only once the setup above succeeded, so a throw there leaves the link inactive.
  socket_ = handle;
  // Tied before the first send, so that the receive thread, which may already wait, never sees a
  // stranger's flood; a name is tied to once it has been looked up.
  if (const auto literal = LiteralAddress(host_)) TieTo(*literal);
}

std::uint16_t IdUDPControl::LocalPort() const {
  return Active() ? platform::LocalPort(socket_) : 0;
}

std::uint32_t IdUDPControl::ResolveDestination() {
  if (const auto literal = LiteralAddress(host_)) return *literal;
  const platform::LookupResult lookup = platform::LookupIpv4(host_);
  if (!lookup.found) throw LinkError(SocketErrorText(lookup.errorCode, lookup.errorText));
  return lookup.address;
}

void IdUDPControl::ExpectRepliesFrom(std::uint32_t destination) {
  expectedSource_.store(IsSinglePeer(destination) ? destination : kAnySource);
}

void IdUDPControl::TieTo(std::uint32_t destination) {
  const std::optional<Peer> wanted =
      IsSinglePeer(destination) ? std::optional<Peer>(Peer{destination, port_}) : std::nullopt;
  // Same peer as before: repeated sends to one destination cost no further connect.
  if (wanted == tiedTo_) return;
  // The old tie goes first; tiedTo_ then stays empty if connecting fails, and Transmit names the
  // destination in the send itself.
  if (tiedTo_) {
    platform::Disconnect(socket_);
    tiedTo_.reset();
  }
  if (wanted && platform::ConnectTo(socket_, wanted->address, wanted->port)) tiedTo_ = wanted;
}

long long IdUDPControl::Transmit(std::span<const std::uint8_t> datagram,
                                 std::uint32_t destination) {
  if (!tiedTo_) return platform::SendTo(socket_, datagram, destination, port_);
  const long long sent = platform::Send(socket_, datagram);
  // A tied socket reports the ICMP refusal of an earlier datagram (a peer that was not listening
  // yet) on the next send, which has then not left: it goes once more.
  if (sent < 0 && platform::IsRefusalOfEarlierDatagram(platform::LastSocketError())) {
    return platform::Send(socket_, datagram);
  }
  return sent;
}

void IdUDPControl::SendDatagram(std::span<const std::uint8_t> datagram) {
  SetActive(true);  // as the component does: a send on an inactive link activates it
  const std::uint32_t destination = ResolveDestination();
  // Published before the datagram leaves, so a reply that comes at once is already judged against
  // the new destination.
  ExpectRepliesFrom(destination);
  // Must precede Transmit, which picks between Send and SendTo by tiedTo_.
  TieTo(destination);
  const long long sent = Transmit(datagram, destination);
  if (sent < 0) {
    const int code = platform::LastSocketError();
    if (platform::IsMessageTooLong(code)) throw LinkError("Package Size Too Big.");
    throw LinkError(SocketErrorText(code, platform::SocketErrorDescription(code)));
  }
  if (static_cast<std::size_t>(sent) != datagram.size()) throw LinkError("Not all bytes sent.");
}

ReceivedDatagram IdUDPControl::ReceiveDatagram(std::span<std::uint8_t> buffer) {
  if (!Active()) throw LinkError("The link is not active.");
  if constexpr (platform::kReadsNeverBlock) {
    // While replies come back to back, the next one is usually waiting already: reading first
    // saves the wait's system call.
    const ReceivedDatagram ready = ReadDatagram(buffer);
    if (ready.kind != ReceivedDatagram::Kind::Nothing) return ready;
  }
  switch (platform::WaitReadable(socket_, receiveTimeoutMs_)) {
    case platform::WaitResult::TimedOut:
      // The default value has kind Nothing, so a timeout is a normal result and not an error.
      return {};
    case platform::WaitResult::Failed: {
      const int code = platform::LastSocketError();
      throw LinkError(SocketErrorText(code, platform::SocketErrorDescription(code)));
    }
    case platform::WaitResult::Readable:
      break;
  }
  return ReadDatagram(buffer);
}

ReceivedDatagram IdUDPControl::ReadDatagram(std::span<std::uint8_t> buffer) {
  if (!Active()) throw LinkError("The link is not active.");
  return Received(platform::ReceiveFrom(socket_, buffer));
}

ReceivedDatagram IdUDPControl::ReadDatagramWithin(std::span<std::uint8_t> buffer, int timeoutMs) {
  if (!Active()) throw LinkError("The link is not active.");
  if constexpr (platform::kReadsCanWait) {
    if (waitingReadsMs_ != timeoutMs) {
      // Set once: each read after that is a single system call.
      if (!platform::PrepareWaitingReads(socket_, timeoutMs)) return ReadDatagram(buffer);
      // Recorded only after the system accepted the wait, so a failed attempt is tried again on
      // the next call.
      waitingReadsMs_ = timeoutMs;
    }
    return Received(platform::ReceiveFromWaiting(socket_, buffer));
  }
  return ReadDatagram(buffer);
}

ReceivedDatagram IdUDPControl::Received(const platform::RecvResult& received) {
  ReceivedDatagram result;
  if (received.failed) {
    // Would-block is tested first and returns the default, Nothing; it is the ordinary result of
    // reading an empty non-blocking socket.
    if (platform::IsWouldBlock(received.errorCode)) return result;
    if (platform::IsTransientReceiveError(received.errorCode)) {
      result.kind = ReceivedDatagram::Kind::TransientError;
      return result;
    }
    throw LinkError(
        SocketErrorText(received.errorCode, platform::SocketErrorDescription(received.errorCode)));
  }
  result.kind =
      received.truncated ? ReceivedDatagram::Kind::Oversize : ReceivedDatagram::Kind::Datagram;
  result.length = received.length;
  result.sourceAddress = received.sourceAddress;
  result.sourcePort = received.sourcePort;
  return result;
}

bool IdUDPControl::AcceptsSource(std::uint32_t sourceAddress) const {
  const std::uint64_t expected = expectedSource_.load();
  // kAnySource has all 64 bits set, which no 32-bit address can equal, so it needs no separate
  // flag.
  return expected == kAnySource || expected == sourceAddress;
}

}  // namespace tgu
