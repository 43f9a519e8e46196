#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "link/udp_link.h"
#include "link_test_support.h"

namespace tgu {
namespace {

using namespace std::chrono_literals;

constexpr char kNoSecondLoopback[] =
    "Wine binds 127.0.0.2 as 0.0.0.0, so a peer on a second loopback address cannot be told apart";
using test::QueueHandOff;
using test::RecordingSink;
using test::UdpPeer;

constexpr int kTestReceiveTimeoutMs = 100;
constexpr auto kPatience = 2s;  // bound of every wait for something that should happen

std::vector<std::uint8_t> Pattern(std::size_t length, std::uint8_t first = 1) {
  std::vector<std::uint8_t> bytes(length);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// A running link aimed at one adapter on 127.0.0.1; the test's thread is the main thread.
class ReceiveThreadTest : public ::testing::Test {
 protected:
  void Start(const std::string& host = "127.0.0.1") {
    link_.Activate(host);
    link_.StartReceiving(sink_);
  }

  std::uint16_t LinkPort() const { return link_.Control().LocalPort(); }

  void Reply(std::span<const std::uint8_t> datagram) { adapter_.SendTo(LinkPort(), datagram); }

  bool WaitForReplies(std::size_t count) {
    return handOff_.RunUntil([&] { return sink_.replies.size() >= count; }, kPatience);
  }

  // Sends a marker reply and waits for it, so everything sent before it has been dealt with.
  void Settle() {
    constexpr std::uint8_t kMarker = 0xAB;
    const std::vector<std::uint8_t> marker{kMarker};
    Reply(marker);
    ASSERT_TRUE(handOff_.RunUntil(
        [&] {
          return !sink_.replies.empty() && sink_.replies.back().length == 1 &&
                 sink_.replies.back().buffer[0] == kMarker;
        },
        kPatience));
  }

  UdpPeer adapter_;
  QueueHandOff handOff_;
  RecordingSink sink_;
  UdpLink link_{handOff_, LinkSettings{adapter_.Port(), kTestReceiveTimeoutMs}};
};

TEST_F(ReceiveThreadTest, HandsDatagramsOffWholeOnTheMainThreadAndKeepsLeftovers) {
  Start();
  const auto full = Pattern(256, 0);
  const auto longer = Pattern(40, 101);
  const std::vector<std::uint8_t> shorter(10, 0xEE);
  for (const auto* datagram : {&full, &longer, &shorter}) Reply(*datagram);
  ASSERT_TRUE(WaitForReplies(3));

  for (const auto& reply : sink_.replies) EXPECT_EQ(reply.thread, std::this_thread::get_id());
  EXPECT_EQ(sink_.replies[0].length, 256);
  EXPECT_TRUE(std::equal(full.begin(), full.end(), sink_.replies[0].buffer.begin()));

  const ReplyBytes& last = sink_.replies[2].buffer;
  EXPECT_EQ(sink_.replies[2].length, 10);
  EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), last.begin()));
  EXPECT_TRUE(std::equal(longer.begin() + 10, longer.end(), last.begin() + 10))
      << "bytes 10 to 39 keep the 40-byte datagram";
  EXPECT_TRUE(std::equal(full.begin() + 40, full.end(), last.begin() + 40));
  EXPECT_TRUE(sink_.failures.empty());
}

TEST_F(ReceiveThreadTest, BufferStartsZeroed) {
  Start();
  const std::vector<std::uint8_t> reply{0x5A, 0xA5};
  Reply(reply);
  ASSERT_TRUE(WaitForReplies(1));
  const ReplyBytes& buffer = sink_.replies[0].buffer;
  EXPECT_TRUE(std::all_of(buffer.begin() + 2, buffer.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(ReceiveThreadTest, EmptyAndOversizeDatagramsAreDroppedAndReceptionGoesOn) {
  Start();
  const auto longer = Pattern(40);
  Reply(longer);
  ASSERT_TRUE(WaitForReplies(1));

  Reply({});
  Reply(std::vector<std::uint8_t>(300, 0x77));
  const std::vector<std::uint8_t> shorter(10, 0xEE);
  Reply(shorter);
  ASSERT_TRUE(WaitForReplies(2));

  ASSERT_EQ(sink_.replies.size(), 2u);
  const auto& reply = sink_.replies[1];
  EXPECT_EQ(reply.length, 10);
  EXPECT_TRUE(std::equal(longer.begin() + 10, longer.end(), reply.buffer.begin() + 10))
      << "the oversize datagram must not reach the buffer";
  EXPECT_TRUE(sink_.failures.empty());
}

TEST_F(ReceiveThreadTest, DatagramsFromAnotherAddressAreDroppedWhileTheHostIsOnePeer) {
  if (testing::RunningUnderWine()) GTEST_SKIP() << kNoSecondLoopback;
  Start("127.0.0.1");
  UdpPeer stranger("127.0.0.2");
  stranger.SendTo(LinkPort(), Pattern(20));
  Settle();
  ASSERT_EQ(sink_.replies.size(), 1u) << "only the marker from the adapter";
}

TEST_F(ReceiveThreadTest, TheHostsRepliesFromAnotherPortAreHandedOff) {
  Start("127.0.0.1");
  link_.SendDatagram(Pattern(7));
  ASSERT_TRUE(adapter_.Receive(kPatience));
  UdpPeer answerer("127.0.0.1");  // the adapter's own address, another port
  answerer.SendTo(LinkPort(), Pattern(20));
  ASSERT_TRUE(WaitForReplies(1));
  EXPECT_EQ(sink_.replies[0].length, 20);
}

TEST_F(ReceiveThreadTest, AnySenderCountsWhileTheHostIsAGroup) {
  if (testing::RunningUnderWine()) GTEST_SKIP() << kNoSecondLoopback;
  Start("230.10.10.11");
  UdpPeer member("127.0.0.2");
  member.SendTo(LinkPort(), Pattern(20));
  Settle();
  EXPECT_EQ(sink_.replies.size(), 2u);
}

TEST_F(ReceiveThreadTest, AnIcmpRefusalDoesNotEndReception) {
  Start();
#ifndef _WIN32
  // Have the kernel report ICMP errors on this unconnected socket, as Winsock always does.
  const int socket = link_.Control().NativeHandle();
  int on = 1;
  ASSERT_EQ(setsockopt(socket, IPPROTO_IP, IP_RECVERR, &on, sizeof on), 0);
#endif
  IdUDPControl& control = link_.Control();
  control.SetPort(test::UnusedPort());
  control.SendDatagram(Pattern(7));  // answered by a port-unreachable
  std::this_thread::sleep_for(50ms);
#ifndef _WIN32
  // The refusal has been read by now. Switching the option off again empties the queue of error
  // details that only this option keeps, and that would keep the socket flagged.
  on = 0;
  ASSERT_EQ(setsockopt(socket, IPPROTO_IP, IP_RECVERR, &on, sizeof on), 0);
#endif
  control.SetPort(adapter_.Port());
  control.SendDatagram(Pattern(7));
  Settle();
  // What ended reception, if anything did: the code tells which refusal the system reported.
  EXPECT_TRUE(sink_.failures.empty()) << (sink_.failures.empty() ? "" : sink_.failures.front());
  EXPECT_FALSE(link_.ReceiveThread()->Finished());
}

TEST_F(ReceiveThreadTest, AnErrorEscapingTheDispatcherDoesNotEndReception) {
  Start();
  sink_.onReply = [this] {
    if (sink_.replies.size() == 1) throw std::runtime_error("Integer overflow");
  };
  Reply(Pattern(20));
  ASSERT_TRUE(WaitForReplies(1));
  Settle();
  EXPECT_FALSE(link_.ReceiveThread()->Finished());
}

TEST_F(ReceiveThreadTest, AFatalSocketErrorEndsTheThreadAndIsReported) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows cannot put a non-socket in place of a live socket (POSIX dup2 does)";
#else
  Start();
  // Put a readable non-socket where the socket was: the next read fails for good.
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  ASSERT_EQ(write(pipeEnds[1], "x", 1), 1);
  ASSERT_GE(dup2(pipeEnds[0], link_.Control().NativeHandle()), 0);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  ASSERT_TRUE(handOff_.RunUntil([&] { return !sink_.failures.empty(); }, kPatience));
  EXPECT_EQ(sink_.failures[0], "Socket Error # " + std::to_string(ENOTSOCK) + "\n" +
                                   platform::SocketErrorDescription(ENOTSOCK));
  ASSERT_TRUE(handOff_.RunUntil([&] { return link_.ReceiveThread()->Finished(); }, kPatience));
  link_.StopReceiving();
  EXPECT_EQ(sink_.failures.size(), 1u);
#endif
}

TEST_F(ReceiveThreadTest, StopWhileIdleFinishesWithinAboutOneTimeout) {
  Start();
  std::this_thread::sleep_for(20ms);  // let it settle into a receive
  const auto start = std::chrono::steady_clock::now();
  link_.StopReceiving();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(link_.ReceiveThread()->Finished());
  EXPECT_LT(waited, std::chrono::milliseconds(kTestReceiveTimeoutMs) + 400ms);
  EXPECT_TRUE(sink_.replies.empty());
}

TEST_F(ReceiveThreadTest, StopWhileAHandOffIsPendingRunsItFirst) {
  Start();
  Reply(Pattern(20));
  ASSERT_TRUE(handOff_.WaitForPending(kPatience));
  EXPECT_TRUE(sink_.replies.empty());
  link_.StopReceiving();
  ASSERT_EQ(sink_.replies.size(), 1u);
  EXPECT_EQ(sink_.replies[0].length, 20);
  EXPECT_TRUE(link_.ReceiveThread()->Finished());
  // Sends still work after the thread has gone.
  link_.SendDatagram(Pattern(7));
  EXPECT_TRUE(adapter_.Receive(1s));
}

}  // namespace
}  // namespace tgu
