// The doctor's findings in words: each interface's line, what a named interface changes, and the
// verdict when nothing answered, from lists of interfaces made here.
#include "cli/doctor_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link_test_support.h"

namespace tgu::cli {
namespace {

// Feeds hand-made interface lists and probe results to the doctor's check functions and compares
// the status, text and hint that come back. The helpers start from an eligible card and change
// only the fields that matter to a case, so each expected reason traces back to a field set here.
// InterfaceChecks is tested first, then AdaptersCheck and ProbeCheck, which work from the replies
// gathered per interface. Nothing is sent on a network, and the tests share no state, so they can
// run in any order.
platform::InterfaceAddress Tunnel() {
  platform::InterfaceAddress entry = test::EligibleCard("tun0", 5, 0xC613FF01);  // 198.19.255.1
  entry.prefixLength = 32;
  entry.multicast = false;
  entry.pointToPoint = true;
  entry.peerAddress = 0xC613FF02;
  return entry;
}

// Switched on, on the adapters' segment, but given no IPv4 address.
platform::InterfaceAddress WithoutAddress() {
  // Address 0 stands for no IPv4 address. The expected line for eth4 therefore goes straight from
  // the name to "up", with no address or prefix printed.
  platform::InterfaceAddress entry = test::EligibleCard("eth4", 7, 0);
  entry.prefixLength = 0;
  return entry;
}

platform::InterfaceAddress Unplugged() {
  platform::InterfaceAddress entry = test::EligibleCard("eth3", 6, 0xC6120201);
  entry.up = false;
  return entry;
}

TEST(DoctorChecks, EachInterfaceSaysWhetherRequestsLeaveByItOrWhyNot) {
  struct Case {
    platform::InterfaceAddress entry;
    CheckStatus status;
    const char* line;
  };
  const Case cases[] = {
      {test::EligibleCard("eth1", 3, 0xC6120001), CheckStatus::Ok,
       "ok    interface: eth1 198.18.0.1/24: up, multicast; eligible"},
      {Tunnel(), CheckStatus::Ok,
       "ok    interface: tun0 198.19.255.1/32: up, point-to-point to 198.19.255.2; not eligible: "
       "point-to-point (a tunnel, as VPNs use), no multicast"},
      // A card that is down may be the one the adapters are behind.
      {Unplugged(), CheckStatus::Warn,
       "warn  interface: eth3 198.18.2.1/24: down, multicast; not eligible: down; hint: if the "
       "adapters are on this network, check its cable and switch"},
      {WithoutAddress(), CheckStatus::Warn,
       "warn  interface: eth4: up, multicast; not eligible: no IPv4 address; hint: if the "
       "adapters are on this network, give this interface an IPv4 address on their subnet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The eligible eth1 goes first so that the list can always carry a group request; a list
    // without one gets an extra closing failure. The entry under test is therefore checks[1], and
    // exactly two results are expected.
    const auto checks =
        InterfaceChecks({test::EligibleCard("eth1", 3, 0xC6120001), c.entry}, std::nullopt);
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[1].status, c.status);
    EXPECT_EQ(FormatCheck(checks[1]), c.line);
  }
}

TEST(DoctorChecks, ANamedInterfaceIsTheOnlyOneUsedAndAWarningWhenItCannotCarryAGroup) {
  // The interface is named by its address: 0xC613FF01 is the tunnel's own 198.19.255.1. Naming it
  // turns the tunnel from Ok, as in the test above, to Warn, while the unused eth1 stays Ok.
  const auto checks =
      InterfaceChecks({test::EligibleCard("eth1", 3, 0xC6120001), Tunnel()}, 0xC613FF01);
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0].status, CheckStatus::Ok);
  EXPECT_NE(checks[0].text.find("not used: another interface is named"), std::string::npos);
  EXPECT_EQ(checks[1].status, CheckStatus::Warn);
  EXPECT_NE(checks[1].text.find("named: every request to a group leaves by it, though it is "
                                "point-to-point"),
            std::string::npos);
  EXPECT_FALSE(checks[1].hint.empty());
}

TEST(DoctorChecks, APcWithNoEligibleInterfaceFailsWithWhatToDo) {
  // Two results: the tunnel's own line, then the verdict, which comes last.
  const auto onlyTunnel = InterfaceChecks({Tunnel()}, std::nullopt);
  ASSERT_EQ(onlyTunnel.size(), 2u);
  EXPECT_EQ(onlyTunnel.back().status, CheckStatus::Fail);
  EXPECT_EQ(onlyTunnel.back().text, "no interface can carry requests to a group");

  const auto none = InterfaceChecks({}, std::nullopt);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].status, CheckStatus::Fail);
  EXPECT_EQ(none[0].text, "the system lists no IPv4 interface");
}

TEST(DoctorChecks, TheVerdictCountsEachAdapterOnceAndNamesTheFirewallOnWindows) {
  const platform::InterfaceAddress eth1 = test::EligibleCard("eth1", 3, 0xC6120001);
  const platform::InterfaceAddress eth2 = test::EligibleCard("eth2", 4, 0xC6120101);
  // Four replies from three serials: counting replies instead of adapters would give 4 in all and
  // 3 on eth1.
  const std::vector<ProbeLine> answered{
      {eth1, {{0, "00A1", "198.18.0.11", 3, 1.5}, {0, "00A2", "198.18.0.12", 3, 1.7}}},
      {eth2, {{0, "00B1", "198.18.1.11", 4, 2.0}}},
      // A second request hears 00A1 again.
      {eth1, {{1, "00A1", "198.18.0.11", 3, 1.4}}},
  };
  const DoctorCheck found = AdaptersCheck(answered, false, 500);
  EXPECT_EQ(found.status, CheckStatus::Ok);
  EXPECT_EQ(found.text, "3 adapters answered (2 on eth1, 1 on eth2): 00A1, 00A2, 00B1");

  const std::vector<ProbeLine> silent{{eth1, {}}, {eth2, {}}};
  const DoctorCheck linux = AdaptersCheck(silent, false, 500);
  EXPECT_EQ(linux.status, CheckStatus::Fail);
  EXPECT_EQ(linux.text, "no adapter answered on any interface");
  EXPECT_EQ(linux.hint.find("Firewall"), std::string::npos);
  EXPECT_NE(AdaptersCheck(silent, true, 500).hint.find("Windows Defender Firewall"),
            std::string::npos);

  // One silent interface is only a warning, since the adapters may be behind another; silence on
  // all of them is the failure checked above.
  const DoctorCheck probe = ProbeCheck(silent[1], 500, {eth1, eth2});
  EXPECT_EQ(probe.status, CheckStatus::Warn);
  EXPECT_EQ(probe.text, "by eth2 198.18.1.1: no adapter answered within 500 ms");
  EXPECT_NE(probe.hint.find("power"), std::string::npos);
}

TEST(DoctorChecks, NoWaitIsNamedAsTheReasonNoneAnsweredNotThePowerOrCables) {
  const platform::InterfaceAddress eth1 = test::EligibleCard("eth1", 3, 0xC6120001);
  const std::vector<ProbeLine> silent{{eth1, {}}};
  // The third check asks for the Windows wording, which names the firewall after a 500 ms wait;
  // with a wait of 0 that advice must give way too.
  for (const DoctorCheck& check :
       {ProbeCheck(silent[0], 0, {eth1}), AdaptersCheck(silent, false, 0),
        AdaptersCheck(silent, true, 0)}) {
    SCOPED_TRACE(check.text);
    EXPECT_NE(check.hint.find("--wait 0 leaves the adapters no time to answer"), std::string::npos);
    EXPECT_EQ(check.hint.find("power"), std::string::npos);
    EXPECT_EQ(check.hint.find("Firewall"), std::string::npos);
  }
}

}  // namespace
}  // namespace tgu::cli
