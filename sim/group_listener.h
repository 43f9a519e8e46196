#pragma once
// tgu-sim as a host on a network: a socket that hears the adapters' multicast group on the
// interface of the simulator's own address. What arrives there is handed on, to be answered
// through the unicast socket, so that replies come from the host's own address as an adapter's do.
#include "link/asio.h"
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tgu::sim {

class GroupListener {
 public:
  using Handler = std::function<void(const asio::ip::udp::endpoint& from,
                                     std::span<const std::uint8_t> datagram)>;

  // Joins the group on the interface that has interfaceAddress and listens on its port; raises
  // boost::system::system_error when the socket cannot be bound or the group not joined.
  GroupListener(asio::io_context& io, const asio::ip::address_v4& group,
                const asio::ip::address_v4& interfaceAddress, std::uint16_t port, Handler handler);

  // Reads on the io_context, one datagram after the other, until Stop.
  void Start();
  void Stop();

 private:
  void Receive();

  asio::ip::udp::socket socket_;
  Handler handler_;
  std::vector<std::uint8_t> buffer_;
  asio::ip::udp::endpoint sender_;
  int errorsInRow_ = 0;
};

}  // namespace tgu::sim
