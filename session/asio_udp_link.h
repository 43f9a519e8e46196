#pragma once
// The command line's link: the window's UDP endpoint and receive rules, with the replies read by
// the io_context that runs everything else. Without a receive thread, a reply costs no hand-off
// between threads, which is most of a round trip on loopback; and the controller is still only
// ever touched by the one thread that runs the loop. Asio's receive (on POSIX) reads a datagram
// that is already waiting at once, and waits for one that is not without re-arming the socket's
// wait.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Loader/seams.h"
#include "link/asio.h"
#include "link/reply_reader.h"
#include "link/udp_control.h"

namespace tgu::cli {

class AsioUdpLink final : public Link {
 public:
  AsioUdpLink(asio::io_context& io, std::uint16_t port);
  ~AsioUdpLink() override;
  AsioUdpLink(const AsioUdpLink&) = delete;
  AsioUdpLink& operator=(const AsioUdpLink&) = delete;

  void Activate(const std::string& host) override;
  void SendDatagram(std::span<const std::uint8_t> datagram) override;
  void StartReceiving(ReceiveSink& sink) override;
  void StopReceiving() override;

  // Before Activate: requests to a multicast group leave by the interface with this local address.
  void SetMulticastInterface(std::optional<std::uint32_t> localAddress) {
    control_.SetMulticastInterface(localAddress);
  }

  // While set, a reply due for a request just sent is awaited inside the read, for a moment,
  // before the loop's own wait (see IdUDPControl::ReadDatagramWithin): for a loop with nothing
  // else to do, so that a record costs a send and one receive.
  void SetPatientReads(bool patient) { patient_ = patient; }

  // Runs after each batch of replies has reached the sink, and when reception fails: tells whoever
  // waits on the loop that the state moved.
  void SetReplyObserver(std::function<void()> observer) { observer_ = std::move(observer); }

  // Set once reception has ended on a socket error.
  const std::optional<std::string>& ReceiveFailure() const { return failure_; }
  const IdUDPControl& Control() const { return control_; }
  std::vector<InterfaceClash> TakeInterfaceClashes() { return control_.TakeInterfaceClashes(); }
  void KeepHeardInterfaces() { control_.KeepHeardInterfaces(); }
  std::vector<std::pair<AdapterId, platform::InterfaceAddress>> TakeHeardInterfaces() {
    return control_.TakeHeardInterfaces();
  }
  // Replies given to the sink so far; tells the loop that answers are still coming in.
  std::uint64_t RepliesHandled() const { return repliesHandled_; }

 private:
  // Where every read of the link puts a datagram. Asio's receive gets all of it: one byte longer
  // than the longest reply, so that a longer datagram shows by its length (the receive reports
  // what it placed, not what came); the link's own reads get the reply's length. Held by the
  // receive in flight too, which may complete after the link is gone.
  struct Inbox {
    std::array<std::uint8_t, kReplyBufferSize + 1> bytes{};
    asio::ip::udp::endpoint source;
  };

  // The next receive: Asio's own, which reads at once when a datagram is waiting and waits
  // otherwise; or, where reads must bring the arrival interface (which Asio's cannot) and on
  // Windows, a wait for the socket to become readable and reads of the link's own.
  void ReceiveNext();
  bool ReadsItself() const;
  void WaitForReplies();
  // Asio's receive completed: the datagram is judged and kept as the link's own reads judge theirs.
  void Received(const AsioError& error, std::size_t length);
  // Reads of the link's own after a datagram: patient reads while a reply is due, and everything
  // waiting after a wait; then the next receive.
  void ReadOn();
  // A reply due for a request sent since the latest read; counts this read as the latest.
  bool ReplyDue();
  void Deliver();
  void Fail(std::string error);

  asio::ip::udp::socket socket_;  // the control's socket, read on the loop; never owns it
  std::uint16_t port_;
  IdUDPControl control_;
  ReplyKeeper keeper_;
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
  ReceiveSink* sink_ = nullptr;
  std::function<void()> observer_;
  bool patient_ = false;
  std::uint64_t sends_ = 0;            // datagrams sent so far
  std::uint64_t sendsAtLastRead_ = 0;  // as counted when the latest read began
  std::optional<std::string> failure_;
  std::uint64_t repliesHandled_ = 0;
  // The loop outlives the link: a handler that runs after it is gone finds this expired.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace tgu::cli
