#include "session/asio_udp_link.h"

#include <algorithm>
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
// Windows keeps the wait and the link's own reads: there a datagram longer than the receive's
// buffer that is already waiting when Asio's receive starts fails it at once (WSAEMSGSIZE), and
// Wine, under which the Windows build is tested, then completes the same receive a second time
// through the completion port, after Asio has let it go.
#ifdef _WIN32
constexpr bool kAsioReceives = false;
constexpr asio::socket_base::message_flags kReceiveFlags = 0;
#else
constexpr bool kAsioReceives = true;
// A patient read leaves the socket blocking (see IdUDPControl::ReadDatagramWithin): Asio's own
// reads must not wait all the same.
constexpr asio::socket_base::message_flags kReceiveFlags = MSG_DONTWAIT;
#endif

// What Asio's receive brought, as the link's own reads report it.
platform::RecvResult AsReceived(const AsioError& error, std::size_t length,
                                const asio::ip::udp::endpoint& source) {
  platform::RecvResult received;
  if (error) {
    received.failed = true;
    received.errorCode = error.value();
    return received;
  }
  // The receive's buffer has one byte more than a reply may have: a datagram that fills it is
  // longer than that.
  received.truncated = length > kReplyBufferSize;
  received.length = std::min(length, kReplyBufferSize);
  received.sourceAddress = source.address().to_v4().to_uint();
  received.sourcePort = source.port();
  return received;
}

}  // namespace

AsioUdpLink::AsioUdpLink(asio::io_context& io, std::uint16_t port) : socket_(io), port_(port) {}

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
  if (socket_.is_open()) throw std::logic_error("Reception is never restarted");
  sink_ = &sink;
  socket_.assign(asio::ip::udp::v4(), control_.NativeHandle());
  ReceiveNext();
}

void AsioUdpLink::StopReceiving() {
  if (!socket_.is_open()) return;
  AsioError ignored;
  socket_.cancel(ignored);
  // The control closes its socket itself. Where Asio cannot let go of a socket (on Windows it
  // must take it off its completion port, which Wine does not support), Asio closes it and the
  // control forgets it: a socket is closed once, never twice.
  AsioError released;
  socket_.release(released);
  if (released) {
    control_.ForgetSocket();
    socket_.close(ignored);
  }
}

bool AsioUdpLink::ReadsItself() const {
  return !kAsioReceives || control_.ReadsArrival();
}

void AsioUdpLink::ReceiveNext() {
  if (!socket_.is_open()) return;  // stopped by the sink
  if (ReadsItself()) {
    WaitForReplies();
    return;
  }
  Inbox& inbox = *inbox_;
  // The handler holds the inbox: the receive may write to it until it completes.
  socket_.async_receive_from(asio::buffer(inbox.bytes), inbox.source, kReceiveFlags,
                             [this, alive = std::weak_ptr<char>(alive_), held = inbox_](
                                 const AsioError& error, std::size_t length) {
                               if (alive.expired() || error == asio::error::operation_aborted)
                                 return;
                               Received(error, length);
                             });
}

void AsioUdpLink::WaitForReplies() {
  socket_.async_wait(asio::socket_base::wait_read,
                     [this, alive = std::weak_ptr<char>(alive_)](const AsioError& error) {
                       if (alive.expired() || error == asio::error::operation_aborted) return;
                       if (error) {
                         Fail(error.message());
                         return;
                       }
                       ReadOn();
                     });
}

void AsioUdpLink::Received(const AsioError& error, std::size_t length) {
  try {
    sendsAtLastRead_ = sends_;
    const platform::RecvResult received = AsReceived(error, length, inbox_->source);
    if (keeper_.Take(control_, inbox_->bytes, received) == ReplyKeeper::Outcome::Reply) Deliver();
  } catch (const LinkError& failure) {
    Fail(failure.what());
    return;
  }
  ReadOn();
}

bool AsioUdpLink::ReplyDue() {
  const bool due = patient_ && sends_ != sendsAtLastRead_;
  sendsAtLastRead_ = sends_;
  return due;
}

void AsioUdpLink::ReadOn() {
  // After a wait, everything that is waiting is read before the socket is watched again. A batch
  // is bounded so that timers and signals still get their turn.
  const bool readWaiting = ReadsItself();
  int read = 0;
  try {
    for (; read < kBatch && socket_.is_open(); ++read) {
      // A request went out since the last read (the sink answered a reply with the next record):
      // its reply is due, and a patient read takes it without a wait on the loop besides.
      const bool due = ReplyDue();
      if (!due && !readWaiting) break;
      const std::span<std::uint8_t> buffer = std::span(inbox_->bytes).first(kReplyBufferSize);
      const auto outcome = keeper_.Keep(
          control_, buffer,
          due ? control_.ReadDatagramWithin(buffer, kPatienceMs) : control_.ReadDatagram(buffer));
      if (outcome == ReplyKeeper::Outcome::Nothing) break;
      if (outcome == ReplyKeeper::Outcome::Reply) Deliver();
    }
  } catch (const LinkError& failure) {
    Fail(failure.what());
    return;
  }
  if (observer_) observer_();
  if (read < kBatch) {
    ReceiveNext();
    return;
  }
  asio::post(socket_.get_executor(), [this, alive = std::weak_ptr<char>(alive_)] {
    if (!alive.expired()) ReadOn();
  });
}

void AsioUdpLink::Deliver() {
  sink_->OnReply(keeper_.ReplyBuffer(), keeper_.ReplyLength());
  ++repliesHandled_;
}

void AsioUdpLink::Fail(std::string error) {
  failure_ = std::move(error);
  sink_->OnReceiveFailed(*failure_);
  if (observer_) observer_();
}

}  // namespace tgu::cli
