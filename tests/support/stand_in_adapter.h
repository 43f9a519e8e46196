#pragma once
// A stand-in adapter for the window tests: a datagram socket on 127.0.0.1 and a port of its own,
// the same on POSIX and Winsock. It only looks for requests when asked (never blocking), so a
// window test keeps its window's loop running while it waits.
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "protocol/command_frame.h"
#include "protocol/status_reply.h"
#include "test_sockets.h"

namespace tgu::testing {

// An adapter's status reply to this request: its sequence number and code echoed.
inline std::array<std::uint8_t, 64> StatusReplyTo(const std::vector<std::uint8_t>& request,
                                                  AdapterId id, IpAddress ip,
                                                  std::uint16_t statusWord) {
  std::array<std::uint8_t, 64> reply{};
  StatusReply fields;
  fields.controlSeq = static_cast<std::uint16_t>((request.at(frame::kControlSeqOffset) << 8) |
                                                 request.at(frame::kControlSeqOffset + 1));
  fields.type = request.at(frame::kCodeOffset);
  fields.adapterId = id;
  fields.ipAddress = ip;
  fields.statusWord = statusWord;
  EncodeStatusReply(fields, reply);
  return reply;
}

class StandInAdapter {
 public:
  using Bytes = std::vector<std::uint8_t>;

  StandInAdapter() {
    socket_ = OpenUdpSocket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket_ == kNoTestSocket ||
        bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot bind the stand-in adapter's socket");
    }
    socklen_t length = sizeof address;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~StandInAdapter() { CloseTestSocket(socket_); }
  StandInAdapter(const StandInAdapter&) = delete;
  StandInAdapter& operator=(const StandInAdapter&) = delete;

  std::uint16_t Port() const { return port_; }

  // The next request waiting, if any, and remembers its sender for Reply.
  std::optional<Bytes> TryReceive() {
    if (!WaitReadable(socket_, 0)) return std::nullopt;
    Bytes datagram(512);
    const long long count = ReceiveBytes(socket_, datagram.data(), datagram.size(), &peer_);
    if (count < 0) return std::nullopt;
    datagram.resize(static_cast<std::size_t>(count));
    return datagram;
  }
  // The next waiting request with this code; requests with other codes before it (a capture
  // request that repeats, for one) are passed over.
  std::optional<Bytes> TryReceive(std::uint8_t code) {
    for (int looked = 0; looked < 64; ++looked) {
      auto request = TryReceive();
      if (!request) return std::nullopt;
      if (request->size() > frame::kCodeOffset && request->at(frame::kCodeOffset) == code) {
        return request;
      }
    }
    return std::nullopt;
  }
  // Everything waiting, thrown away; how many there were.
  int Drain() {
    int count = 0;
    while (count < 100000 && TryReceive()) ++count;
    return count;
  }

  // A status reply to the last request's sender, echoing that request's sequence number and code.
  void Reply(const Bytes& request, AdapterId id, IpAddress ip, std::uint16_t statusWord) {
    const auto reply = StatusReplyTo(request, id, ip, statusWord);
    SendBytes(socket_, reply.data(), reply.size(), peer_);
  }

 private:
  TestSocket socket_ = kNoTestSocket;
  std::uint16_t port_ = 0;
  sockaddr_in peer_{};
};

}  // namespace tgu::testing
