#include "sim/group_listener.h"

#include <iostream>

namespace tgu::sim {
namespace {

// Larger than any request, as on the unicast socket.
constexpr std::size_t kReceiveBufferSize = 65536;
// Receive errors in a row after which the socket is taken to be broken.
constexpr int kMaxReceiveErrors = 100;

}  // namespace

GroupListener::GroupListener(asio::io_context& io, const asio::ip::address_v4& group,
                             const asio::ip::address_v4& interfaceAddress, std::uint16_t port,
                             Handler handler)
    : socket_(io), handler_(std::move(handler)), buffer_(kReceiveBufferSize) {
  using asio::ip::udp;
  socket_.open(udp::v4());
#ifdef _WIN32
  // Winsock cannot bind a group address; the port on every address, shared with the unicast
  // socket, hears the group once it is joined.
  socket_.set_option(udp::socket::reuse_address(true));
  socket_.bind(udp::endpoint(asio::ip::address_v4::any(), port));
#else
  // Bound to the group itself, the socket hears nothing but the group: datagrams to the host's
  // own address stay with the unicast socket.
  socket_.bind(udp::endpoint(group, port));
#endif
  socket_.set_option(asio::ip::multicast::join_group(group, interfaceAddress));
}

void GroupListener::Start() {
  Receive();
}

void GroupListener::Stop() {
  AsioError ignored;
  socket_.close(ignored);
}

void GroupListener::Receive() {
  socket_.async_receive_from(
      asio::buffer(buffer_), sender_, [this](const AsioError& error, std::size_t length) {
        if (error == asio::error::operation_aborted || !socket_.is_open()) return;
        if (error) {
          // A stray report from the network: go on, unless the socket keeps failing.
          if (++errorsInRow_ >= kMaxReceiveErrors) {
            std::cerr << "tgu-sim: receive on the group failed: " << error.message() << "\n";
            return;
          }
        } else {
          errorsInRow_ = 0;
          handler_(sender_, std::span<const std::uint8_t>(buffer_.data(), length));
        }
        Receive();
      });
}

}  // namespace tgu::sim
