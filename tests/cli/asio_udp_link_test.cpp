// The command line's link reads replies on its io_context with the receive thread's rules.
#include "cli/asio_udp_link.h"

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

}  // namespace
}  // namespace tgu::cli
