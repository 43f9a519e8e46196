#include "link/udp_control.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <chrono>
#include <cstdint>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "link_test_support.h"

namespace tgu {
namespace {

using namespace std::chrono_literals;
using test::UdpPeer;

// Counts upwards from the first value and wraps after 255: Pattern(7) is 1 to 7, and Pattern(300)
// has 255 at index 254 and 0 at index 255. Distinct neighbouring bytes make a shifted or truncated
// datagram show up in a comparison.
std::vector<std::uint8_t> Pattern(std::size_t length, std::uint8_t first = 1) {
  std::vector<std::uint8_t> bytes(length);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

TEST(ParseDottedQuad, AcceptsExactlyFourDecimalOctets) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> address;
  };
  const Case cases[] = {
      {"10.1.2.3", 0x0A010203},
      {"0.0.0.0", 0},
      {"255.255.255.255", 0xFFFFFFFF},
      {"010.001.002.003", 0x0A010203},  // decimal, not octal
      {"256.1.1.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1..2.3", std::nullopt},
      {"1.2.3.", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"0x1.2.3.4", std::nullopt},
      {"-1.2.3.4", std::nullopt},
      {"99999999999.1.1.1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDottedQuad(c.text), c.address) << c.text;
}

class UdpControlTest : public ::testing::Test {
 protected:
  // Everything is set before the control becomes active. The 100 ms receive timeout is what the
  // timing bounds of the receive test rest on.
  void Activate(const std::string& host, std::uint16_t port) {
    control_.SetHost(host);
    control_.SetPort(port);
    control_.SetReceiveTimeout(100);
    control_.SetActive(true);
  }

  // The text of the error a send raises, or "" when it went out.
  std::string SendError(std::span<const std::uint8_t> datagram) {
    // Only a LinkError becomes text; another exception type leaves the helper and fails the test.
    try {
      control_.SendDatagram(datagram);
    } catch (const LinkError& error) {
      return error.what();
    }
    return "";
  }

  IdUDPControl control_;
  UdpPeer adapter_;
};

TEST_F(UdpControlTest, ActivationBindsOneEphemeralPortUsedByEverySend) {
  Activate("127.0.0.1", adapter_.Port());
  const std::uint16_t localPort = control_.LocalPort();
  ASSERT_NE(localPort, 0);
  for (const std::size_t length : {7, 11, 31, 256}) {
    const auto datagram = Pattern(length);
    control_.SendDatagram(datagram);
    const auto received = adapter_.Receive(1s);
    ASSERT_TRUE(received) << length;
    EXPECT_EQ(received->bytes, datagram);
    EXPECT_EQ(received->sourcePort, localPort);
  }
  EXPECT_FALSE(adapter_.Receive(0ms)) << "one datagram per send";
}

TEST_F(UdpControlTest, LocalHostInAnyLetterCaseAndDottedQuadsNeedNoLookup) {
  // A fresh control for each spelling, so no address found for an earlier host can help a later
  // one. The zero-padded quad must read as decimal and reach the same peer.
  for (const char* host : {"LOCALHOST", "localhost", "LocalHost", "127.0.0.1", "127.000.000.001"}) {
    IdUDPControl control;
    control.SetHost(host);
    control.SetPort(adapter_.Port());
    control.SetActive(true);
    control.SendDatagram(Pattern(7));
    const auto received = adapter_.Receive(1s);
    ASSERT_TRUE(received) << host;
    EXPECT_EQ(received->sourceAddress, "127.0.0.1") << host;
  }
  if (testing::RunningUnderWine()) {
    GTEST_SKIP() << "Wine binds 127.0.0.2 as 0.0.0.0: only 127.0.0.1 was tried";
  }
  UdpPeer other("127.0.0.2");
  Activate("127.0.0.2", other.Port());
  control_.SendDatagram(Pattern(11));
  ASSERT_TRUE(other.Receive(1s));
}

TEST_F(UdpControlTest, UnresolvableHostFailsEverySendAndTheLinkStaysUsable) {
  Activate("127.0.0.1", adapter_.Port());
  // Names the resolver rejects without asking a name server, so no test traffic leaves the host.
  for (const char* host : {"no..such-host", "256.1.1.1"}) {
    control_.SetHost(host);
    // The second attempt shows that a failed lookup fails again on the next send instead of
    // leaving a stale address in use.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const std::string error = SendError(Pattern(7));
      // Only the prefix and the line break are checked, because the resolver's error number and
      // wording differ between systems.
      EXPECT_TRUE(error.starts_with("Socket Error # ")) << host << ": " << error;
      EXPECT_NE(error.find('\n'), std::string::npos) << error;
    }
  }
  EXPECT_TRUE(control_.Active());
  control_.SetHost("127.0.0.1");
  EXPECT_EQ(SendError(Pattern(7)), "");
  EXPECT_TRUE(adapter_.Receive(1s));
}

TEST_F(UdpControlTest, BroadcastIsRefusedAndOversizeIsTooBig) {
  Activate("255.255.255.255", adapter_.Port());
#ifdef _WIN32
  constexpr int kAccessDenied = 10013;  // WSAEACCES
#else
  constexpr int kAccessDenied = 13;  // EACCES
#endif
  EXPECT_EQ(SendError(Pattern(7)), "Socket Error # " + std::to_string(kAccessDenied) + "\n" +
                                       platform::SocketErrorDescription(kAccessDenied));
  control_.SetHost("127.0.0.1");
  // 70000 bytes exceed the 65507 that a UDP datagram over IPv4 can carry, so this error has its
  // own fixed text without a number.
  EXPECT_EQ(SendError(std::vector<std::uint8_t>(70000)), "Package Size Too Big.");
}

TEST_F(UdpControlTest, NoFreeDescriptorMeansNoSocket) {
#ifdef _WIN32
  GTEST_SKIP()
      << "Windows has no per-process limit of descriptors to exhaust (POSIX RLIMIT_NOFILE)";
#else
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // dup returns the lowest free descriptor, so all numbers below it are taken. If 0 to 5 are open
  // it yields 6, and a limit of 6 then leaves no number for a new socket.
  const int lowestFree = dup(0);
  ASSERT_GE(lowestFree, 0);
  close(lowestFree);
  // Only the soft limit is lowered; the hard limit stays, so the process may raise it back without
  // privileges.
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);  // every descriptor from here on is refused
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  // The error is looked at only after the limit is lifted: the sanitizers' runtime needs
  // descriptors of its own to check it.
  std::exception_ptr raised;
  try {
    control_.SetActive(true);
  } catch (...) {
    raised = std::current_exception();
  }
  setrlimit(RLIMIT_NOFILE, &saved);
  // Stays empty when activation raised nothing, and the comparison below then fails.
  std::string error;
  try {
    if (raised) std::rethrow_exception(raised);
  } catch (const LinkError& linkError) {
    error = linkError.what();
  }
  EXPECT_EQ(error, "Cannot allocate socket.");
  EXPECT_FALSE(control_.Active());
#endif
}

TEST_F(UdpControlTest, ReceiveWaitsAtMostTheTimeoutAndReportsOddSizes) {
  Activate("127.0.0.1", adapter_.Port());
  ReplyBytes buffer{};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(control_.ReceiveDatagram(buffer).kind, ReceivedDatagram::Kind::Nothing);
  const auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound leaves 10 ms for timer rounding and the upper one leaves room for a busy
  // machine.
  EXPECT_GE(waited, 90ms);
  EXPECT_LT(waited, 600ms);

  // An empty datagram is a datagram of length 0, not the Nothing that a timeout gives.
  adapter_.SendTo(control_.LocalPort(), {});
  auto received = control_.ReceiveDatagram(buffer);
  EXPECT_EQ(received.kind, ReceivedDatagram::Kind::Datagram);
  EXPECT_EQ(received.length, 0u);

  // Too long for the reply buffer, yet taken off the queue: the next receive gets the 256-byte
  // datagram sent after it.
  adapter_.SendTo(control_.LocalPort(), Pattern(300));
  EXPECT_EQ(control_.ReceiveDatagram(buffer).kind, ReceivedDatagram::Kind::Oversize);

  adapter_.SendTo(control_.LocalPort(), Pattern(256));
  received = control_.ReceiveDatagram(buffer);
  EXPECT_EQ(received.kind, ReceivedDatagram::Kind::Datagram);
  EXPECT_EQ(received.length, 256u);
  EXPECT_EQ(received.sourceAddress, 0x7F000001u);
  EXPECT_EQ(received.sourcePort, adapter_.Port());
}

TEST_F(UdpControlTest, AnIcmpRefusalIsATransientError) {
  if (testing::RunningUnderWine()) {
    GTEST_SKIP() << "Windows reports an ICMP refusal on an unconnected UDP socket; Wine does not";
  }
  Activate("127.0.0.1", test::UnusedPort());
#ifndef _WIN32
  // Winsock reports ICMP errors on unconnected sockets anyway.
  int on = 1;
  ASSERT_EQ(setsockopt(control_.NativeHandle(), IPPROTO_IP, IP_RECVERR, &on, sizeof on), 0);
#endif
  // The send itself succeeds; the refusal surfaces in the receive that follows.
  control_.SendDatagram(Pattern(7));
  ReplyBytes buffer{};
  EXPECT_EQ(control_.ReceiveDatagram(buffer).kind, ReceivedDatagram::Kind::TransientError);
}

TEST_F(UdpControlTest, AFloodFromAStrangerNeverCrowdsOutTheUnicastPeersReply) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no socket filter: a stranger's datagrams are dropped once read";
#endif
  UdpPeer stranger("127.0.0.2");
  Activate("127.0.0.1", adapter_.Port());
  // While nothing reads the socket.
  stranger.Flood(control_.LocalPort());
  const auto reply = Pattern(19);
  adapter_.SendTo(control_.LocalPort(), reply);

  ReplyBytes buffer{};
  const ReceivedDatagram first = control_.ReceiveDatagram(buffer);
  EXPECT_EQ(first.kind, ReceivedDatagram::Kind::Datagram);
  EXPECT_EQ(first.sourcePort, adapter_.Port()) << "a stranger's datagram reached the socket";
  EXPECT_EQ(first.length, reply.size());
}

TEST_F(UdpControlTest, TheHostsReplyFromAnyOfItsPortsIsHeard) {
  // An adapter that answers from another port than the one it listens on.
  UdpPeer answerer("127.0.0.1");
  Activate("127.0.0.1", adapter_.Port());
  control_.SendDatagram(Pattern(7));
  ASSERT_TRUE(adapter_.Receive(1s));
  const auto reply = Pattern(19);
  answerer.SendTo(control_.LocalPort(), reply);

  ReplyBytes buffer{};
  const ReceivedDatagram received = control_.ReceiveDatagram(buffer);
  ASSERT_EQ(received.kind, ReceivedDatagram::Kind::Datagram);
  EXPECT_EQ(received.sourcePort, answerer.Port());
  EXPECT_EQ(received.length, reply.size());
  EXPECT_TRUE(control_.AcceptsSource(received.sourceAddress));
}

// A name whose address changes between lookups, as a round-robin name server gives it.
TEST(UdpControlRoundRobin, EveryRequestLeavesFromOnePortAndEveryAddressOfTheNameIsHeard) {
  if (testing::RunningUnderWine()) GTEST_SKIP() << "Wine has no second loopback address";
  UdpPeer first("127.0.0.1");
  UdpPeer second("127.0.0.2", first.Port());
  const std::uint32_t addresses[] = {0x7F000001, 0x7F000002};
  int lookups = 0;
  IdUDPControl control;
  control.SetResolver([&](const std::string&) {
    platform::LookupResult result;
    result.found = true;
    result.address = addresses[lookups++ % 2];
    return result;
  });
  control.SetHost("adapters.plant.example");
  control.SetPort(first.Port());
  control.SetReceiveTimeout(1000);
  control.SetActive(true);

  constexpr int kRequests = 6;
  std::vector<std::uint16_t> ports;
  for (int request = 0; request < kRequests; ++request) {
    control.SendDatagram(Pattern(7, static_cast<std::uint8_t>(request)));
    const auto arrived = (request % 2 == 0 ? first : second).Receive(1s);
    ASSERT_TRUE(arrived) << "request " << request;
    ports.push_back(arrived->sourcePort);
  }
  EXPECT_EQ(ports, std::vector<std::uint16_t>(kRequests, control.LocalPort()));

  // The first address answers its request after the name has moved on; a stranger does not count.
  first.SendTo(control.LocalPort(), Pattern(19));
  ReplyBytes buffer{};
  const ReceivedDatagram late = control.ReceiveDatagram(buffer);
  ASSERT_EQ(late.kind, ReceivedDatagram::Kind::Datagram);
  EXPECT_EQ(late.sourceAddress, addresses[0]);
  EXPECT_TRUE(control.AcceptsSource(addresses[0]));
  EXPECT_TRUE(control.AcceptsSource(addresses[1]));
  EXPECT_FALSE(control.AcceptsSource(0x7F000003));
}

TEST_F(UdpControlTest, AnAdapterThatWasNotListeningYetDoesNotFailTheNextSend) {
  // A socket tied to its peer would report an earlier datagram's ICMP refusal on a later send.
  const std::uint16_t port = test::UnusedPort();
  Activate("127.0.0.1", port);
  EXPECT_EQ(SendError(Pattern(7)), "");
  std::this_thread::sleep_for(50ms);  // the refusal comes back
  // This is the send on which the refusal of the first one would be reported.
  EXPECT_EQ(SendError(Pattern(7)), "");
}

TEST(UdpControlSourceFilter, OnlyASingleUnicastPeerNarrowsTheSenders) {
  constexpr std::uint32_t kLoopback = 0x7F000001;
  constexpr std::uint32_t kStranger = 0x7F000002;
  struct Case {
    const char* host;
    bool acceptsStranger;
  };
  const Case cases[] = {
      {"127.0.0.1", false},      {"localhost", false},
      {"230.10.10.11", true},  // a group answers from its members' addresses
      {"255.255.255.255", true}, {"no..such-host", true},  // not resolved yet
  };
  for (const Case& c : cases) {
    // Never activated, so the decision has to follow from the host alone, without a socket.
    IdUDPControl control;
    control.SetHost(c.host);
    EXPECT_EQ(control.AcceptsSource(kStranger), c.acceptsStranger) << c.host;
    EXPECT_TRUE(control.AcceptsSource(kLoopback)) << c.host;
  }
}

}  // namespace
}  // namespace tgu
