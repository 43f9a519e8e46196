// The interface named by its local address, checked against this machine's interfaces, and the
// socket option it becomes.
#include "link/interface_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "link/udp_control.h"
#include "test_sockets.h"

namespace tgu {
namespace {

// Addresses are in host byte order here, with the first octet in the highest byte: 0x7F000001 is
// 127.0.0.1.
constexpr std::uint32_t kLoopback = 0x7F000001;
// 192.0.2.1 (TEST-NET-1) is kept for documentation: no machine's interface has it.
constexpr std::uint32_t kDocumentationAddress = 0xC0000201;

TEST(InterfaceAddress, OnlyAddressesOfThisMachinesInterfacesAreFound) {
  EXPECT_TRUE(InterfaceWithAddress(kLoopback));
  EXPECT_FALSE(InterfaceWithAddress(kDocumentationAddress));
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
      // The second argument opens the message, and a colon and the reason follow: "--interface
      // eth0: not an IPv4 address (A.B.C.D)".
      RequireInterfaceAddress(c.text, std::string("--interface ") + c.text);
      ADD_FAILURE() << "accepted";
    } catch (const LinkError& error) {
      EXPECT_EQ(error.what(), std::string("--interface ") + c.text + ": " + c.error);
    }
  }
}

// The interface of the socket's multicast requests, as the system holds it.
std::uint32_t MulticastInterfaceOf(const IdUDPControl& control) {
  // A failed getsockopt would leave this at zero, the very value expected of a socket without a
  // choice, so the call's result is checked as well.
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
  // The system holds the address in network byte order; it is converted to compare with the
  // constants above.
  return ntohl(address.s_addr);
}

TEST(InterfaceAddress, TheLinkGivesItsSocketTheChosenInterfaceAndNoneOtherwise) {
  IdUDPControl chosen;
  // The choice comes before activation, which is the step expected to pass it to the socket.
  chosen.SetMulticastInterface(kLoopback);
  chosen.SetActive(true);
  EXPECT_EQ(MulticastInterfaceOf(chosen), kLoopback);

  IdUDPControl systems;
  systems.SetActive(true);
  // Zero is INADDR_ANY: no interface was set, and the system picks one itself.
  EXPECT_EQ(MulticastInterfaceOf(systems), 0u);
}

TEST(InterfaceAddress, AnInterfaceTheSystemRefusesFailsActivation) {
  IdUDPControl control;
  // Setting the address only records it, even one that no interface has. The refusal comes from
  // SetActive, which must then leave the control inactive.
  control.SetMulticastInterface(kDocumentationAddress);
  EXPECT_THROW(control.SetActive(true), LinkError);
  EXPECT_FALSE(control.Active());
}

}  // namespace
}  // namespace tgu
