#include "session/asio_udp_link.h"

#include <stdexcept>

namespace tgu::cli {
namespace {

// Readiness tells when to read; the read itself never waits.
constexpr int kNoWaitMs = 0;
// Replies read one after another before other work on the loop gets a turn.
constexpr int kBatch = 64;
// How long a patient read waits for a reply due: far above a reply's round trip, short enough that
// the loop's timers and Ctrl-C are never held up noticeably when the reply does not come.
constexpr int kPatienceMs = 20;

}  // namespace

AsioUdpLink::AsioUdpLink(asio::io_context& io, std::uint16_t port) : watcher_(io), port_(port) {}

AsioUdpLink::~AsioUdpLink() {
  StopReceiving();
}

void AsioUdpLink::Activate(const std::string& host) {
  control_.SetHost(host);
  control_.SetPort(port_);
  control_.SetReceiveTimeout(kNoWaitMs);
  control_.SetActive(true);
}

void AsioUdpLink::SendDatagram(std::span<const std::uint8_t> datagram) {
  control_.SendDatagram(datagram);
  ++sends_;
}

void AsioUdpLink::StartReceiving(ReceiveSink& sink) {
  if (!control_.Active()) throw std::logic_error("The link must be active before receiving");
  if (watcher_.is_open()) throw std::logic_error("Reception is never restarted");
  sink_ = &sink;
  watcher_.assign(asio::ip::udp::v4(), control_.NativeHandle());
  WaitForReplies();
}

void AsioUdpLink::StopReceiving() {
  if (!watcher_.is_open()) return;
  AsioError ignored;
  watcher_.cancel(ignored);
  // The control closes its socket itself. Where Asio cannot let go of a socket (on Windows it
  // must take it off its completion port, which Wine does not support), the watcher closes it and
  // the control forgets it: a socket is closed once, never twice.
  AsioError released;
  watcher_.release(released);
  if (released) {
    control_.ForgetSocket();
    watcher_.close(ignored);
  }
}

void AsioUdpLink::WaitForReplies() {
  watcher_.async_wait(asio::socket_base::wait_read,
                      [this, alive = std::weak_ptr<char>(alive_)](const AsioError& error) {
                        if (alive.expired() || error == asio::error::operation_aborted) return;
                        if (error) {
                          failure_ = error.message();
                          sink_->OnReceiveFailed(*failure_);
                          if (observer_) observer_();
                          return;
                        }
                        ReadReplies();
                      });
}

void AsioUdpLink::ReadReplies() {
  // Everything that is waiting is read before the socket is watched again: during a run the next
  // reply is usually there by the time the record it answers has left. A batch is bounded so that
  // timers and signals still get their turn.
  try {
    for (int read = 0; read < kBatch; ++read) {
      // A request went out since the last read (the sink answered a reply with the next record):
      // its reply is due, and a patient read takes it without a failed read and a wait besides.
      const bool due = patient_ && sends_ != sendsAtLastRead_;
      sendsAtLastRead_ = sends_;
      const auto outcome =
          due ? reader_.ReceiveWithin(control_, kPatienceMs) : reader_.Receive(control_, false);
      switch (outcome) {
        case ReplyReader::Outcome::Nothing:
          if (observer_) observer_();
          WaitForReplies();
          return;
        case ReplyReader::Outcome::Dropped:
          break;
        case ReplyReader::Outcome::Reply:
          sink_->OnReply(reader_.ReplyBuffer(), reader_.ReplyLength());
          ++repliesHandled_;
          break;
      }
    }
  } catch (const LinkError& error) {
    failure_ = error.what();
    sink_->OnReceiveFailed(*failure_);
    if (observer_) observer_();
    return;
  }
  if (observer_) observer_();
  asio::post(watcher_.get_executor(), [this, alive = std::weak_ptr<char>(alive_)] {
    if (!alive.expired() && watcher_.is_open()) ReadReplies();
  });
}

}  // namespace tgu::cli
