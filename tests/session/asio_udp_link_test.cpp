// The command line's link reads replies on its io_context with the receive thread's rules.
#include "session/asio_udp_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "link_test_support.h"

namespace tgu::cli {
namespace {

using namespace std::chrono_literals;

// Runs the loop until n replies arrived or the time is up.
bool RunUntilReplies(asio::io_context& io, const test::RecordingSink& sink, std::size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (sink.replies.size() < n && std::chrono::steady_clock::now() < deadline) {
    io.run_one_for(50ms);
  }
  return sink.replies.size() >= n;
}

TEST(AsioUdpLinkTest, DropsWhatTheReceiveThreadDropsAndKeepsLeftovers) {
  asio::io_context io;
  test::UdpPeer adapter("127.0.0.1");
  // Wine binds 127.0.0.2 as 0.0.0.0, so there the stranger cannot be told apart.
  const bool strangerApart = !tgu::testing::RunningUnderWine();
  test::UdpPeer stranger("127.0.0.2");
  test::RecordingSink sink;
  AsioUdpLink link(io, adapter.Port());
  link.Activate("127.0.0.1");
  link.StartReceiving(sink);
  const std::vector<std::uint8_t> request{0x5A, 0xA5, 0, 0, 0, 0, 0};
  link.SendDatagram(request);  // tells the adapter the tool's port
  const auto seen = adapter.Receive(2s);
  ASSERT_TRUE(seen);
  const std::uint16_t toolPort = seen->sourcePort;

  const std::vector<std::uint8_t> longer(40, 0xAA);
  adapter.SendTo(toolPort, longer);
  ASSERT_TRUE(RunUntilReplies(io, sink, 1));
  adapter.SendTo(toolPort, std::vector<std::uint8_t>{});
  adapter.SendTo(toolPort, std::vector<std::uint8_t>(300, 0x77));
  if (strangerApart) stranger.SendTo(toolPort, std::vector<std::uint8_t>(30, 0x55));
  const std::vector<std::uint8_t> shorter(10, 0xEE);
  adapter.SendTo(toolPort, shorter);
  ASSERT_TRUE(RunUntilReplies(io, sink, 2));
  io.run_for(50ms);

  ASSERT_EQ(sink.replies.size(), 2u);
  const auto& reply = sink.replies[1];
  EXPECT_EQ(reply.length, 10);
  EXPECT_EQ(reply.buffer[0], 0xEE);
  EXPECT_EQ(reply.buffer[10], 0xAA) << "bytes past a short reply keep the earlier one's";
  EXPECT_EQ(reply.thread, std::this_thread::get_id());
  EXPECT_EQ(link.RepliesHandled(), 2u);
  EXPECT_TRUE(sink.failures.empty());
  EXPECT_FALSE(link.ReceiveFailure());
  link.StopReceiving();
  if (!strangerApart)
    GTEST_SKIP() << "the stranger's datagram was not sent: Wine binds 127.0.0.2 as 0.0.0.0";
}

// With patient reads the reply due for a request just sent is taken by the read itself; replies
// still reach the sink in order on the loop's thread, a stranger's datagram is still dropped, and
// an adapter that falls silent leaves the loop free for its timers.
TEST(AsioUdpLinkTest, PatientReadsTakeDueRepliesAndNeverHoldTheLoop) {
  constexpr int kExchanges = 200;
  asio::io_context io;
  test::UdpPeer adapter("127.0.0.1");
  const bool strangerApart = !tgu::testing::RunningUnderWine();
  test::UdpPeer stranger("127.0.0.2");
  test::RecordingSink sink;
  AsioUdpLink link(io, adapter.Port());
  link.SetPatientReads(true);
  int wakeUps = 0;
  link.SetReplyObserver([&wakeUps] { ++wakeUps; });
  link.Activate("127.0.0.1");
  link.StartReceiving(sink);
  // Each reply is answered by the next request, as a run answers an acknowledgement with the next
  // record; one more request after the last reply goes unanswered.
  std::vector<std::uint8_t> request{0x5A, 0xA5, 0, 0, 0, 0, 0};
  sink.onReply = [&] {
    request[2] = static_cast<std::uint8_t>(sink.replies.size());
    link.SendDatagram(request);
  };
  std::thread answering([&] {
    for (int i = 0; i < kExchanges; ++i) {
      const auto seen = adapter.Receive(2s);
      if (!seen) return;
      if (strangerApart && i == kExchanges / 2) {
        stranger.SendTo(seen->sourcePort, std::vector<std::uint8_t>(19, 0x55));
      }
      std::vector<std::uint8_t> reply(19, static_cast<std::uint8_t>(i));
      adapter.SendTo(seen->sourcePort, reply);
    }
  });
  link.SendDatagram(request);
  const bool allAnswered = RunUntilReplies(io, sink, kExchanges);
  answering.join();
  ASSERT_TRUE(allAnswered) << sink.replies.size() << " replies";

  bool timerFired = false;
  asio::steady_timer timer(io, 50ms);
  timer.async_wait([&timerFired](const AsioError&) { timerFired = true; });
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (!timerFired && std::chrono::steady_clock::now() < deadline) io.run_one_for(50ms);
  EXPECT_TRUE(timerFired) << "a silent adapter held the loop";

  ASSERT_EQ(sink.replies.size(), static_cast<std::size_t>(kExchanges));
  for (int i = 0; i < kExchanges; ++i) {
    EXPECT_EQ(sink.replies[static_cast<std::size_t>(i)].buffer[0], static_cast<std::uint8_t>(i));
    EXPECT_EQ(sink.replies[static_cast<std::size_t>(i)].thread, std::this_thread::get_id());
  }
  EXPECT_GT(wakeUps, 0);
  EXPECT_TRUE(sink.failures.empty());
  link.StopReceiving();
}

}  // namespace
}  // namespace tgu::cli
