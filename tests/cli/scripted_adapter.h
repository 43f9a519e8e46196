#pragma once
// An adapter played by the test on a loopback address, for what the simulator never does: a reply
// held back until a later request, a request left unanswered once, a flood of stray datagrams. It
// serves on a thread of its own while the test waits for tgu-cli; a script says what each request
// gets back.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link_test_support.h"
#include "protocol/command_frame.h"

namespace tgu::testing {

using Bytes = std::vector<std::uint8_t>;

// The adapter's address until a set-address request changes it.
inline constexpr IpAddress kScriptedIp{10, 0, 0, 161};

// The adapter's answer to a request: its type, the request's ControlSeq, this status word.
Bytes ScriptedReply(const Request& request, std::uint16_t statusWord,
                    const IpAddress& ip = kScriptedIp);

class ScriptedAdapter {
 public:
  // Adapter 00A1 at 10.0.0.161.
  static constexpr AdapterId kId{0x00, 0xA1};

  // Runs on the serving thread for every request, in order of arrival; returns the datagrams to
  // send back to its sender, in order.
  using Script = std::function<std::vector<Bytes>(const Request& request)>;

  // Runs on the serving thread once the replies to a request have gone out.
  using AfterReplies = std::function<void(const Request& request)>;

  // Where its replies leave from: the port it listens on, as the simulator's do, or another
  // port of the same address, as some adapters' do.
  enum class AnswerFrom { ListeningPort, AnotherPort };

  ScriptedAdapter(const std::string& address, Script script, AfterReplies afterReplies = {},
                  AnswerFrom answerFrom = AnswerFrom::ListeningPort);
  ~ScriptedAdapter();
  ScriptedAdapter(const ScriptedAdapter&) = delete;
  ScriptedAdapter& operator=(const ScriptedAdapter&) = delete;

  std::uint16_t Port() const { return peer_.Port(); }
  // The port the latest request came from: the tool's own.
  std::uint16_t ToolPort() const { return toolPort_.load(); }

 private:
  void Serve();

  test::UdpPeer peer_;
  std::unique_ptr<test::UdpPeer> answerer_;  // replies leave from it, when it is there
  Script script_;
  AfterReplies afterReplies_;
  std::atomic<std::uint16_t> toolPort_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace tgu::testing
