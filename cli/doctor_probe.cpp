/*
 * Tests the network with plain UDP sockets that live for one call. One function sends a datagram
 * to its own port on loopback, which needs no adapter; the other sends the status requests from a
 * single socket and then gathers replies until a deadline. Each request carries its index as
 * sequence number, and that number in a reply leads back to the request, its send time and its
 * interface.
 */
#include "cli/doctor_probe.h"

#include <algorithm>
#include <array>

#include "link/udp_control.h"
#include "protocol/byte_order.h"
#include "protocol/command_frame.h"
#include "registry/adapter_table.h"

namespace tgu::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Closes the socket whatever happens.
class ProbeSocket {
 public:
  ProbeSocket() { handle_ = platform::OpenBoundUdpSocket(bindError_); }
  ~ProbeSocket() {
    if (handle_ != platform::kNoSocket) platform::CloseSocket(handle_);
  }
  // A copy would close the same handle a second time.
  ProbeSocket(const ProbeSocket&) = delete;
  ProbeSocket& operator=(const ProbeSocket&) = delete;
  platform::SocketHandle Handle() const { return handle_; }
  // Why it could not be made, when it could not.
  std::optional<std::string> Problem() const {
    if (handle_ != platform::kNoSocket) return std::nullopt;
    // Without a bind error the last socket error is read, so this has to be called before another
    // socket call replaces it.
    const int code = bindError_ != 0 ? bindError_ : platform::LastSocketError();
    return SocketErrorText(code, platform::SocketErrorDescription(code));
  }

 private:
  int bindError_ = 0;
  platform::SocketHandle handle_ = platform::kNoSocket;
};

std::string LastErrorText() {
  const int code = platform::LastSocketError();
  return SocketErrorText(code, platform::SocketErrorDescription(code));
}

// Rounds down and stops at 0: 0.9 ms left gives 0, and so does a deadline 5 ms past.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

}  // namespace

std::optional<std::string> SocketSelfTestProblem(int waitMs) {
  constexpr std::uint32_t kLoopback = 0x7F000001;
  const ProbeSocket probe;
  if (auto problem = probe.Problem()) return "cannot open a UDP socket: " + *problem;
  const std::uint16_t port = platform::LocalPort(probe.Handle());
  const std::array<std::uint8_t, 4> ping{'t', 'g', 'u', '?'};
  if (platform::SendTo(probe.Handle(), ping, kLoopback, port) !=
      static_cast<long long>(ping.size())) {
    return "cannot send a datagram to itself: " + LastErrorText();
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  std::array<std::uint8_t, 16> buffer{};
  // Bounded by the deadline; a stray datagram from elsewhere is read past.
  while (true) {
    const int left = MillisecondsLeft(deadline);
    if (platform::WaitReadable(probe.Handle(), left) != platform::WaitResult::Readable) break;
    const platform::RecvResult got = platform::ReceiveFrom(probe.Handle(), buffer);
    // The length is compared first, since buffer may keep bytes of an earlier datagram beyond
    // got.length.
    if (!got.failed && got.length == ping.size() &&
        std::equal(ping.begin(), ping.end(), buffer.begin())) {
      return std::nullopt;
    }
    // left was taken before the wait, so a datagram already there is still looked at once when the
    // time is up.
    if (left == 0) break;
  }
  return "a datagram to itself on 127.0.0.1 did not come back within " + std::to_string(waitMs) +
         " ms";
}

ProbeOutcome ProbeStatus(const std::vector<ProbeRequest>& requests, std::uint32_t destination,
                         std::uint16_t port, int waitMs) {
  ProbeOutcome outcome;
  const ProbeSocket probe;
  if (auto problem = probe.Problem()) {
    outcome.problem = *problem;
    return outcome;
  }
  const bool arrivalKnown = platform::EnableArrivalInterface(probe.Handle());
  std::vector<Clock::time_point> sentAt(requests.size());
  std::vector<bool> sent(requests.size(), false);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // The interface is a setting of the shared socket, so it is set anew before each send; a
    // request whose interface is refused stays unsent and the others go on.
    if (!platform::SetMulticastInterface(probe.Handle(), requests[i].leaveBy)) continue;
    CommandFrame frame{};
    // The index is cut to 16 bits, so beyond 65536 requests the numbers would repeat.
    WriteRequestHeader(frame, AdapterId{}, static_cast<std::uint16_t>(i));
    frame[frame::kCodeOffset] = code::kStatus;
    sentAt[i] = Clock::now();
    const auto bytes = std::span<const std::uint8_t>(frame).first(frame::kPlainLength);
    sent[i] = platform::SendTo(probe.Handle(), bytes, destination, port) ==
              static_cast<long long>(bytes.size());
  }
  // One request sent is enough to go on; an empty list also ends here.
  if (std::none_of(sent.begin(), sent.end(), [](bool ok) { return ok; })) {
    outcome.problem = "no status request could be sent: " + LastErrorText();
    return outcome;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  ReplyBytes buffer{};
  while (true) {
    const int left = MillisecondsLeft(deadline);
    if (platform::WaitReadable(probe.Handle(), left) != platform::WaitResult::Readable) break;
    const platform::RecvResult got = platform::ReceiveFrom(probe.Handle(), buffer, arrivalKnown);
    const auto arrived = Clock::now();
    if (got.failed || got.truncated || got.length < reply::kMinLength) continue;
    const StatusReply fields = DecodeStatusReply(buffer);
    // Replies with a number that was not sent are dropped, which also keeps answer.request a valid
    // index for the caller.
    if (fields.controlSeq >= requests.size() || !sent[fields.controlSeq]) continue;
    ProbeAnswer answer;
    answer.request = fields.controlSeq;
    answer.id = FormatIdText(fields.adapterId);
    answer.ip = FormatIpAddress(fields.ipAddress);
    answer.arrivalInterface = got.arrivalInterface;
    answer.roundTripMs =
        std::chrono::duration<double, std::milli>(arrived - sentAt[answer.request]).count();
    // The first answer is kept, with its round trip. Adapters are compared within a request: 00A1
    // answering requests 0 and 1 gives two entries, answering request 0 twice gives one.
    const bool seen =
        std::any_of(outcome.answers.begin(), outcome.answers.end(), [&](const ProbeAnswer& other) {
          return other.request == answer.request && other.id == answer.id;
        });
    if (!seen) outcome.answers.push_back(std::move(answer));
    if (left == 0) break;  // past the deadline: a flood cannot keep the doctor here
  }
  return outcome;
}

}  // namespace tgu::cli
