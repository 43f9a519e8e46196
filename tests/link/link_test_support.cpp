#include "link_test_support.h"

#include <array>
#include <stdexcept>

#include "test_sockets.h"

namespace tgu::test {

namespace {

using namespace tgu::testing;

// Takes dotted IPv4 text only; a host name such as "localhost" throws, as inet_pton resolves
// nothing.
sockaddr_in Endpoint(const std::string& address, std::uint16_t port) {
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &endpoint.sin_addr) != 1) {
    throw std::invalid_argument("not an IPv4 address: " + address);
  }
  return endpoint;
}

}  // namespace

UdpPeer::UdpPeer(const std::string& address, std::uint16_t port) {
  socket_ = OpenUdpSocket();
  if (socket_ == kNoTestSocket) throw std::runtime_error("peer socket");
  const sockaddr_in local = Endpoint(address, port);
  if (bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    CloseTestSocket(socket_);
    throw std::runtime_error("peer bind to " + address);
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = ntohs(bound.sin_port);
}

UdpPeer::~UdpPeer() {
  CloseTestSocket(socket_);
}

void UdpPeer::SendTo(std::uint16_t port, std::span<const std::uint8_t> datagram,
                     const std::string& address) {
  const sockaddr_in destination = Endpoint(address, port);
  const auto sent = SendBytes(socket_, datagram.data(), datagram.size(), destination);
  if (sent != static_cast<long long>(datagram.size())) throw std::runtime_error("peer send");
}

std::optional<PeerDatagram> UdpPeer::Receive(std::chrono::milliseconds timeout) {
  if (!WaitReadable(socket_, static_cast<int>(timeout.count()))) return std::nullopt;
  std::array<std::uint8_t, 2048> buffer{};
  sockaddr_in source{};
  const auto received = ReceiveBytes(socket_, buffer.data(), buffer.size(), &source);
  if (received < 0) return std::nullopt;
  std::array<char, INET_ADDRSTRLEN> text{};
  inet_ntop(AF_INET, &source.sin_addr, text.data(), text.size());
  // Only the bytes received are copied. An empty datagram gives an empty payload, not nullopt.
  return PeerDatagram{
      {buffer.begin(), buffer.begin() + received}, text.data(), ntohs(source.sin_port)};
}

void UdpPeer::Flood(std::uint16_t port, const std::string& address) {
  constexpr int kLarge = 128;
  constexpr int kTiny = 4096;
  const std::vector<std::uint8_t> large(60000, 0x55);
  const std::vector<std::uint8_t> tiny(1, 0x55);
  // The 128 large datagrams, 7,680,000 bytes in all, go first; the one-byte ones can still take up
  // room too small for a large one.
  for (int i = 0; i < kLarge + kTiny; ++i) {
    try {
      // Only a failed send is ignored: a malformed address throws invalid_argument, which is no
      // runtime_error, and leaves the loop.
      SendTo(port, i < kLarge ? large : tiny, address);
    } catch (const std::runtime_error&) {
      // A datagram the system would not take is as good as dropped.
    }
  }
}

std::uint16_t UnusedPort() {
  // The probe's socket closes on return, which frees the port but does not reserve it for the
  // caller.
  UdpPeer probe;
  return probe.Port();
}

}  // namespace tgu::test
