/*
 * Serves UDP requests from a thread of its own that the constructor starts and the destructor
 * stops. Each datagram that decodes as a request goes to the script, whose replies are sent to the
 * request's sender; the optional callback runs after them. The stop flag and the tool's port are
 * atomic because the test's thread and the serving thread share them.
 */
#include "scripted_adapter.h"

#include <chrono>
#include <stdexcept>

namespace tgu::testing {
namespace {

using namespace std::chrono_literals;

// However the test goes, the adapter stops serving after this long.
constexpr auto kServeLimit = 60s;
// The longest wait for one datagram, and so roughly how late an idle loop notices the stop flag.
constexpr auto kPoll = 20ms;

}  // namespace

Bytes ScriptedReply(const Request& request, std::uint16_t statusWord, const IpAddress& ip) {
  Bytes reply(reply::kMinLength, 0);
  reply[0] = frame::kMarker0;
  reply[1] = frame::kMarker1;
  EncodeStatusReply(
      StatusReply{request.controlSeq, request.code, ScriptedAdapter::kId, ip, statusWord, 0},
      reply);
  return reply;
}

// The thread starts in the last initializer, as thread_ is the last member declared, so Serve()
// finds every other member built.
ScriptedAdapter::ScriptedAdapter(const std::string& address, Script script,
                                 AfterReplies afterReplies, AnswerFrom answerFrom)
    : peer_(address),
      answerer_(answerFrom == AnswerFrom::AnotherPort ? std::make_unique<test::UdpPeer>(address)
                                                      : nullptr),
      script_(std::move(script)),
      afterReplies_(std::move(afterReplies)),
      thread_([this] { Serve(); }) {}

ScriptedAdapter::~ScriptedAdapter() {
  stopping_.store(true);
  thread_.join();
}

void ScriptedAdapter::Serve() {
  const auto until = std::chrono::steady_clock::now() + kServeLimit;
  while (!stopping_.load() && std::chrono::steady_clock::now() < until) {
    const auto datagram = peer_.Receive(kPoll);
    if (!datagram) continue;
    const auto request = DecodeRequest(datagram->bytes);
    if (!request) continue;
    // Stored before the script runs, so the script and the callback can already use ToolPort() for
    // this request.
    toolPort_.store(datagram->sourcePort);
    for (const Bytes& reply : script_(*request)) {
      try {
        (answerer_ ? *answerer_ : peer_)
            .SendTo(datagram->sourcePort, reply, datagram->sourceAddress);
      } catch (const std::runtime_error&) {
        // A datagram the system would not take is as good as lost, which a flood allows.
      }
    }
    if (afterReplies_) afterReplies_(*request);
  }
}

}  // namespace tgu::testing
