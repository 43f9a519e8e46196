// The command line's link reads replies on its io_context with the receive thread's rules.
#include "session/asio_udp_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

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

// Asio's receive reads into a buffer one byte longer than a reply, so that a longer datagram shows
// by its length on Windows too: the edges of the size rule hold for it as for the receive thread.
TEST(AsioUdpLinkTest, RepliesOfOneTo256BytesAreKeptAndLongerOnesDropped) {
  struct Case {
    std::size_t length;
    bool kept;
  };
  const std::vector<Case> cases{{1, true},    {255, true},  {256, true},  {257, false},
                                {258, false}, {300, false}, {4000, false}};
  asio::io_context io;
  test::UdpPeer adapter("127.0.0.1");
  test::RecordingSink sink;
  AsioUdpLink link(io, adapter.Port());
  link.Activate("127.0.0.1");
  link.StartReceiving(sink);
  const std::uint16_t toolPort = link.Control().LocalPort();
  // Each case, then a marker that is always kept: the marker shows the case has been judged.
  const std::vector<std::uint8_t> marker(19, 0xEE);
  std::size_t expected = 0;
  for (const Case& c : cases) {
    adapter.SendTo(toolPort, std::vector<std::uint8_t>(c.length, 0x42));
    adapter.SendTo(toolPort, marker);
    expected += c.kept ? 2 : 1;
    ASSERT_TRUE(RunUntilReplies(io, sink, expected)) << c.length << " bytes";
    const auto& last = sink.replies.back();
    EXPECT_EQ(last.length, 19) << c.length << " bytes";
    if (c.kept) {
      const auto& reply = sink.replies[expected - 2];
      EXPECT_EQ(reply.length, static_cast<int>(c.length));
      EXPECT_EQ(reply.buffer[c.length - 1], 0x42) << c.length << " bytes";
    }
  }
  io.run_for(50ms);
  EXPECT_EQ(sink.replies.size(), expected);
  EXPECT_TRUE(sink.failures.empty());
  link.StopReceiving();
}

// A refusal that the system reports for an earlier send is dropped like a stray datagram; a
// socket that can no longer be read ends reception, reported once with the system's words.
TEST(AsioUdpLinkTest, AnIcmpRefusalIsDroppedAndAnUnreadableSocketEndsReception) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine reports no ICMP refusal on an unconnected UDP socket, and Windows cannot "
                  "put a non-socket in place of a live socket (POSIX dup2 does)";
#else
  {
    asio::io_context io;
    test::UdpPeer adapter("127.0.0.1");
    test::RecordingSink sink;
    AsioUdpLink link(io, test::UnusedPort());
    link.Activate("127.0.0.1");
    // Have the kernel report ICMP errors on this unconnected socket, as Winsock always does.
    const int socket = link.Control().NativeHandle();
    int on = 1;
    ASSERT_EQ(setsockopt(socket, IPPROTO_IP, IP_RECVERR, &on, sizeof on), 0);
    link.StartReceiving(sink);
    link.SendDatagram(std::vector<std::uint8_t>(7, 0x5A));  // answered by a port-unreachable
    io.run_for(50ms);
    // The refusal has been read by now; without the option its queue of details is gone.
    on = 0;
    ASSERT_EQ(setsockopt(socket, IPPROTO_IP, IP_RECVERR, &on, sizeof on), 0);
    adapter.SendTo(link.Control().LocalPort(), std::vector<std::uint8_t>(19, 0x11));
    EXPECT_TRUE(RunUntilReplies(io, sink, 1));
    EXPECT_TRUE(sink.failures.empty()) << (sink.failures.empty() ? "" : sink.failures.front());
    EXPECT_FALSE(link.ReceiveFailure());
    link.StopReceiving();
  }
  asio::io_context io;
  test::RecordingSink sink;
  int failures = 0;
  AsioUdpLink link(io, test::UnusedPort());
  link.SetReplyObserver([&] { failures += link.ReceiveFailure() ? 1 : 0; });
  link.Activate("127.0.0.1");
  // A readable non-socket where the socket was: the first read fails for good.
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  ASSERT_EQ(write(pipeEnds[1], "x", 1), 1);
  ASSERT_GE(dup2(pipeEnds[0], link.Control().NativeHandle()), 0);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  link.StartReceiving(sink);
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (sink.failures.empty() && std::chrono::steady_clock::now() < deadline) {
    io.run_one_for(50ms);
  }
  io.run_for(50ms);
  const std::string expected = "Socket Error # " + std::to_string(ENOTSOCK) + "\n" +
                               platform::SocketErrorDescription(ENOTSOCK);
  ASSERT_EQ(sink.failures.size(), 1u);
  EXPECT_EQ(sink.failures[0], expected);
  ASSERT_TRUE(link.ReceiveFailure());
  EXPECT_EQ(*link.ReceiveFailure(), expected);
  EXPECT_EQ(failures, 1) << "the loop is told once that reception ended";
  EXPECT_TRUE(sink.replies.empty());
#endif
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
