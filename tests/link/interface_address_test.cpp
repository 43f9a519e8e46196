// The interface named by its local address, checked against this machine's interfaces, and the
// socket option it becomes.
#include "link/interface_address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "link/udp_control.h"
#include "link_test_support.h"
#include "test_sockets.h"

namespace tgu {
namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;
// 192.0.2.1 (TEST-NET-1) is kept for documentation: no machine's interface has it.
constexpr std::uint32_t kDocumentationAddress = 0xC0000201;

TEST(InterfaceAddress, OnlyAddressesOfThisMachinesInterfacesAreFound) {
  EXPECT_TRUE(InterfaceWithAddress(kLoopback));
  EXPECT_FALSE(InterfaceWithAddress(kDocumentationAddress));
  // Zero is the "any" address of a socket, not one that an interface holds.
  EXPECT_FALSE(InterfaceWithAddress(0));
}

TEST(InterfaceAddress, AChoiceThatNamesNoInterfaceIsRefusedWithTheReason) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> address;
    const char* error;
  };
  const Case cases[] = {
      {"127.0.0.1", kLoopback, ""},
      {"192.0.2.1", std::nullopt, "no network interface of this machine has this address"},
      {"0.0.0.0", std::nullopt, "no network interface of this machine has this address"},
      {"230.10.10.11", std::nullopt, "no network interface of this machine has this address"},
      {"eth0", std::nullopt, "not an IPv4 address (A.B.C.D)"},
      {"127.0.0.1 ", std::nullopt, "not an IPv4 address (A.B.C.D)"},
      {"", std::nullopt, "not an IPv4 address (A.B.C.D)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.address) {
      EXPECT_EQ(RequireInterfaceAddress(c.text, "--interface"), *c.address);
      continue;
    }
    try {
      // The second argument is the label put before the reason, so "eth0" gives "--interface eth0:
      // not an IPv4 address (A.B.C.D)".
      RequireInterfaceAddress(c.text, std::string("--interface ") + c.text);
      // Reached only if nothing was thrown; without it an accepted bad address would pass
      // unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const LinkError& error) {
      EXPECT_EQ(error.what(), std::string("--interface ") + c.text + ": " + c.error);
    }
  }
}

// The interface of the socket's multicast requests, as the system holds it.
std::uint32_t MulticastInterfaceOf(const IdUDPControl& control) {
  in_addr address{};
#ifdef _WIN32
  int length = sizeof address;
  EXPECT_EQ(getsockopt(control.NativeHandle(), IPPROTO_IP, IP_MULTICAST_IF,
                       reinterpret_cast<char*>(&address), &length),
            0);
#else
  socklen_t length = sizeof address;
  EXPECT_EQ(getsockopt(control.NativeHandle(), IPPROTO_IP, IP_MULTICAST_IF, &address, &length), 0);
#endif
  // The system holds the address in network byte order; it is turned round to compare with the
  // constants above.
  return ntohl(address.s_addr);
}

TEST(InterfaceAddress, TheLinkGivesItsSocketTheChosenInterfaceAndNoneOtherwise) {
  IdUDPControl chosen;
  // The interface is chosen before activation, which is when the socket gets it.
  chosen.SetMulticastInterface(kLoopback);
  chosen.SetActive(true);
  EXPECT_EQ(MulticastInterfaceOf(chosen), kLoopback);

  IdUDPControl systems;
  systems.SetActive(true);
  // Zero means that no interface was set, and the system's routing picks one.
  EXPECT_EQ(MulticastInterfaceOf(systems), 0u);
}

// The setter accepts the address without complaint; the error comes from SetActive, which must
// leave the link inactive.
TEST(InterfaceAddress, AnInterfaceTheSystemRefusesFailsActivation) {
  IdUDPControl control;
  control.SetMulticastInterface(kDocumentationAddress);
  EXPECT_THROW(control.SetActive(true), LinkError);
  EXPECT_FALSE(control.Active());
}

TEST(InterfaceAddress, OnlyCardsThatCanReachASegmentOfAdaptersAreEligible) {
  struct Case {
    const char* what;
    void (*change)(platform::InterfaceAddress&);
    std::vector<std::string> reasons;
  };
  // Each change is applied to a fresh card that is eligible as it stands. The tunnel row expects
  // two reasons, and their order counts because whole vectors are compared.
  const Case cases[] = {
      {"a wired card, up, with multicast", [](platform::InterfaceAddress&) {}, {}},
      {"loopback", [](platform::InterfaceAddress& e) { e.loopback = true; }, {"loopback"}},
      {"a VPN's tunnel",
       [](platform::InterfaceAddress& e) {
         e.pointToPoint = true;
         e.multicast = false;
       },
       {"point-to-point (a tunnel, as VPNs use)", "no multicast"}},
      {"a card whose cable is out", [](platform::InterfaceAddress& e) { e.up = false; }, {"down"}},
      {"no multicast",
       [](platform::InterfaceAddress& e) { e.multicast = false; },
       {"no multicast"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::InterfaceAddress entry = test::EligibleCard("eth1", 3, 0xC6120001);
    c.change(entry);
    EXPECT_EQ(IneligibleBecause(entry), c.reasons);
    // Ties the two functions together: a card is eligible exactly when there is no reason against
    // it.
    EXPECT_EQ(EligibleInterfaces({entry}).size(), c.reasons.empty() ? 1u : 0u);
  }
}

TEST(InterfaceAddress, EachEligibleCardIsUsedOnceByItsFirstAddressInTheSystemsOrder) {
  platform::InterfaceAddress lo = test::EligibleCard("lo", 1, kLoopback);
  lo.loopback = true;
  const platform::InterfaceAddress eth1 = test::EligibleCard("eth1", 3, 0xC6120001);
  // The same card as eth1, index 3, with a second address: it must not add a second entry.
  const platform::InterfaceAddress eth1Second = test::EligibleCard("eth1", 3, 0xC6120002);
  const platform::InterfaceAddress eth2 = test::EligibleCard("eth2", 4, 0xC6120101);
  // eth2 is listed before eth1 although its index is higher, so a result sorted by index or name
  // would fail.
  const auto eligible = EligibleInterfaces({lo, eth2, eth1, eth1Second});
  ASSERT_EQ(eligible.size(), 2u);
  EXPECT_EQ(InterfaceLabel(eligible[0]), "eth2 198.18.1.1");
  EXPECT_EQ(InterfaceLabel(eligible[1]), "eth1 198.18.0.1");
}

TEST(InterfaceAddress, PrefixesBecomeMasksAndText) {
  // Prefix 0 is the edge case: a plain shift of a 32-bit value by 32 bits is undefined in C++.
  EXPECT_EQ(SubnetMask(0), 0u);
  EXPECT_EQ(SubnetMask(8), 0xFF000000u);
  EXPECT_EQ(SubnetMask(24), 0xFFFFFF00u);
  EXPECT_EQ(SubnetMask(31), 0xFFFFFFFEu);
  EXPECT_EQ(SubnetMask(32), 0xFFFFFFFFu);
  EXPECT_EQ(AddressWithPrefix(0xC6120101, 24), "198.18.1.1/24");
}

// The arrival interface as the system tells it for each datagram (IP_PKTINFO; WSARecvMsg on
// Windows): a datagram to ourselves on 127.0.0.1 arrives on the loopback as the list names it.
TEST(InterfaceAddress, ADatagramsArrivalInterfaceIsTheListedLoopback) {
  const auto all = platform::InterfaceAddresses();
  const auto loopback = std::find_if(all.begin(), all.end(),
                                     [](const auto& entry) { return entry.address == kLoopback; });
  // Must be an ASSERT: the lines below dereference the iterator.
  ASSERT_NE(loopback, all.end());
  EXPECT_TRUE(loopback->loopback);
  EXPECT_TRUE(loopback->up);
  EXPECT_EQ(loopback->prefixLength, 8);
  // Index 0 stands for an unknown interface, so a match on it at the end would prove nothing.
  ASSERT_NE(loopback->index, 0u);

  int bindError = 0;
  const platform::SocketHandle socket = platform::OpenBoundUdpSocket(bindError);
  ASSERT_NE(socket, platform::kNoSocket);
  // Switched on before the send, so that the option is already set when the datagram arrives.
  ASSERT_TRUE(platform::EnableArrivalInterface(socket));
  const std::array<std::uint8_t, 3> ping{1, 2, 3};
  // The socket sends to its own port, so one socket is both ends; 3 is the number of bytes in the
  // ping.
  ASSERT_EQ(platform::SendTo(socket, ping, kLoopback, platform::LocalPort(socket)), 3);
  ASSERT_EQ(platform::WaitReadable(socket, 2000), platform::WaitResult::Readable);
  // Larger than the ping, so a length of 3 is the datagram's own and not a cut at the buffer's
  // end.
  std::array<std::uint8_t, 8> buffer{};
  const platform::RecvResult got = platform::ReceiveFrom(socket, buffer, true);
  // Closed before the result is checked, because a failed ASSERT leaves the test at once.
  platform::CloseSocket(socket);
  ASSERT_FALSE(got.failed) << got.errorCode;
  EXPECT_EQ(got.length, 3u);
  EXPECT_EQ(got.arrivalInterface, loopback->index);
}

}  // namespace
}  // namespace tgu
