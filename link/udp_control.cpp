#include "link/udp_control.h"

#include <algorithm>
#include <cctype>

#include "link/interface_address.h"
#include "protocol/byte_order.h"
#include "protocol/command_frame.h"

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

bool IsGroup(std::uint32_t address) {
  return (address & kMulticastMask) == kMulticastPrefix;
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
  ForgetPeers();
  if (const auto literal = LiteralAddress(host_)) ExpectRepliesFrom(*literal);
}

void IdUDPControl::SetActive(bool active) {
  if (active == Active()) return;
  if (!active) {
    platform::CloseSocket(socket_);
    socket_ = platform::kNoSocket;
    readsArrival_ = false;
    leavesBy_ = 0;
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
    const int code = platform::LastSocketError();
    platform::CloseSocket(handle);
    throw LinkError(SocketErrorText(code, platform::SocketErrorDescription(code)));
  }
  if (multicastInterface_) leavesBy_ = *multicastInterface_;
  socket_ = handle;
  // Only a link that may spread its requests needs to know where each answer came in; a host
  // that is one peer reads as it always did. Without it, every request goes everywhere.
  const auto literal = LiteralAddress(host_);
  if (SpreadsToGroup() && !(literal && IsSinglePeer(*literal))) {
    readsArrival_ = platform::EnableArrivalInterface(socket_);
  }
  // Filtered before the first send, so that the receive thread, which may already wait, never sees
  // a stranger's flood; a name is filtered for once it has been looked up.
  AdmitExpectedSources();
}

std::uint16_t IdUDPControl::LocalPort() const {
  return Active() ? platform::LocalPort(socket_) : 0;
}

std::uint32_t IdUDPControl::ResolveDestination() {
  if (const auto literal = LiteralAddress(host_)) return *literal;
  const platform::LookupResult lookup = resolver_(host_);
  if (!lookup.found) throw LinkError(SocketErrorText(lookup.errorCode, lookup.errorText));
  return lookup.address;
}

void IdUDPControl::ForgetPeers() {
  anySource_.store(true);
  for (auto& peer : peers_) peer.store(kNoPeer);
  nextPeer_ = 0;
  AdmitExpectedSources();
}

void IdUDPControl::ExpectRepliesFrom(std::uint32_t destination) {
  if (!IsSinglePeer(destination)) {
    if (!anySource_.exchange(true)) AdmitExpectedSources();
    return;
  }
  const bool known = std::any_of(peers_.begin(), peers_.end(),
                                 [&](const auto& peer) { return peer.load() == destination; });
  if (!known) {
    peers_[nextPeer_].store(destination);
    nextPeer_ = (nextPeer_ + 1) % kRememberedPeers;
  }
  const bool wasAnySource = anySource_.exchange(false);
  if (!known || wasAnySource) AdmitExpectedSources();
}

void IdUDPControl::AdmitExpectedSources() {
  if (!Active()) return;
  std::vector<std::uint32_t> sources;
  if (!anySource_.load()) {
    for (const auto& peer : peers_) {
      const std::uint64_t address = peer.load();
      if (address != kNoPeer) sources.push_back(static_cast<std::uint32_t>(address));
    }
  }
  // Where the system will not filter, the reader's own check drops strangers all the same, once
  // they have been read.
  platform::AdmitOnlyFrom(socket_, sources);
}

long long IdUDPControl::Transmit(std::span<const std::uint8_t> datagram,
                                 std::uint32_t destination) {
  return platform::SendTo(socket_, datagram, destination, port_);
}

void IdUDPControl::CheckSent(long long sent, std::span<const std::uint8_t> datagram, int code) {
  if (sent < 0) {
    if (platform::IsMessageTooLong(code)) throw LinkError("Package Size Too Big.");
    throw LinkError(SocketErrorText(code, platform::SocketErrorDescription(code)));
  }
  if (static_cast<std::size_t>(sent) != datagram.size()) throw LinkError("Not all bytes sent.");
}

void IdUDPControl::SendDatagram(std::span<const std::uint8_t> datagram) {
  SetActive(true);  // as the component does: a send on an inactive link activates it
  const std::uint32_t destination = ResolveDestination();
  ExpectRepliesFrom(destination);
  if (IsGroup(destination) && SpreadsToGroup()) {
    SendToGroup(datagram, destination);
    return;
  }
  const long long sent = Transmit(datagram, destination);
  CheckSent(sent, datagram, sent < 0 ? platform::LastSocketError() : 0);
}

bool IdUDPControl::LeaveBy(std::uint32_t localAddress) {
  if (localAddress == leavesBy_) return true;
  if (!platform::SetMulticastInterface(socket_, localAddress)) return false;
  leavesBy_ = localAddress;
  return true;
}

void IdUDPControl::SendToGroup(std::span<const std::uint8_t> datagram, std::uint32_t destination) {
  constexpr std::size_t kHeaderLength = frame::kControlSeqOffset + 2;
  const bool hasHeader = datagram.size() >= kHeaderLength;
  const AdapterId target =
      hasHeader ? ReadAdapterId(datagram, frame::kTargetIdOffset) : AdapterId{};
  std::vector<platform::InterfaceAddress> by;
  if (const auto known = target.IsNone() ? std::nullopt : adapterInterfaces_.Of(target)) {
    by.push_back(*known);
  } else {
    by = EligibleInterfaces();
    // Noted before the copies leave, so that the quickest answer is recognised.
    if (hasHeader && readsArrival_ && !by.empty()) {
      adapterInterfaces_.NoteSpread(ReadU16BE(datagram, frame::kControlSeqOffset), by);
    }
  }
  if (by.empty()) {
    // No interface to choose from: the routes decide, as for a PC with one network.
    const int code = LeaveBy(0) ? 0 : platform::LastSocketError();
    const long long sent = code == 0 ? Transmit(datagram, destination) : -1;
    CheckSent(sent, datagram, sent < 0 ? (code != 0 ? code : platform::LastSocketError()) : 0);
    return;
  }
  // One request on several networks: it counts as sent when any copy left. An interface that
  // went away since the list was read fails alone.
  bool anyLeft = false;
  long long lastSent = -1;
  int lastCode = 0;
  for (const auto& entry : by) {
    if (!LeaveBy(entry.address)) {
      lastCode = platform::LastSocketError();
      continue;
    }
    const long long sent = Transmit(datagram, destination);
    if (sent >= 0 && static_cast<std::size_t>(sent) == datagram.size()) {
      anyLeft = true;
    } else {
      lastSent = sent;
      lastCode = sent < 0 ? platform::LastSocketError() : 0;
    }
  }
  if (!anyLeft) CheckSent(lastSent, datagram, lastCode);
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
  return Note(buffer, Received(platform::ReceiveFrom(socket_, buffer, readsArrival_)));
}

ReceivedDatagram IdUDPControl::ReadDatagramWithin(std::span<std::uint8_t> buffer, int timeoutMs) {
  if (!Active()) throw LinkError("The link is not active.");
  if constexpr (platform::kReadsCanWait) {
    if (waitingReadsMs_ != timeoutMs) {
      // Set once: each read after that is a single system call.
      if (!platform::PrepareWaitingReads(socket_, timeoutMs)) return ReadDatagram(buffer);
      waitingReadsMs_ = timeoutMs;
    }
    return Note(buffer, Received(platform::ReceiveFromWaiting(socket_, buffer, readsArrival_)));
  }
  return ReadDatagram(buffer);
}

ReceivedDatagram IdUDPControl::TakeDatagram(std::span<const std::uint8_t> buffer,
                                            const platform::RecvResult& received) {
  if (!Active()) throw LinkError("The link is not active.");
  return Note(buffer, Received(received));
}

ReceivedDatagram IdUDPControl::Received(const platform::RecvResult& received) {
  ReceivedDatagram result;
  if (received.failed) {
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
  result.arrivalInterface = received.arrivalInterface;
  return result;
}

ReceivedDatagram IdUDPControl::Note(std::span<const std::uint8_t> buffer,
                                    ReceivedDatagram received) {
  if (received.kind == ReceivedDatagram::Kind::Datagram && received.arrivalInterface != 0 &&
      AcceptsSource(received.sourceAddress)) {
    adapterInterfaces_.NoteReply(buffer.first(received.length), received.arrivalInterface);
  }
  return received;
}

std::optional<platform::InterfaceAddress> IdUDPControl::InterfaceOf(AdapterId id) const {
  if (multicastInterface_) return InterfaceByAddress(*multicastInterface_);
  return adapterInterfaces_.Of(id);
}

bool IdUDPControl::AcceptsSource(std::uint32_t sourceAddress) const {
  if (anySource_.load()) return true;
  return std::any_of(peers_.begin(), peers_.end(),
                     [&](const auto& peer) { return peer.load() == sourceAddress; });
}

}  // namespace tgu
