// tgu-cli set-ip with an address plan against a real tgu-sim: the plan applied and each change
// confirmed by asking the adapter again, faults found all at once with nothing sent, the order of
// a chain, a swap refused, a range in ID order, and an adapter that acknowledges but keeps its
// address.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli_end_to_end.h"
#include "history_end_to_end.h"

namespace tgu::testing {
namespace {

class AddressPlanEndToEnd : public CliEndToEnd {
 protected:
  std::string WritePlan(const std::string& name, const std::string& text) {
    return WriteFile(name, Bytes(text.begin(), text.end()));
  }
  std::string Report() const { return (dir_ / "report.jsonl").string(); }

  // What the simulator's summary says of its set-address requests; -1 when it does not say.
  static int SetAddressRequests(const std::string& summary) {
    const std::string key = "set-address ";
    const auto at = summary.find("  requests: status ");
    if (at == std::string::npos) return -1;
    const auto count = summary.find(key, at);
    return count == std::string::npos ? -1 : std::stoi(summary.substr(count + key.size()));
  }

  // Every adapter's address as locate finds it now.
  std::map<std::string, std::string> Addresses() {
    const CliRun run = Cli({"--json", "--quiet", "locate", "--wait", "300"});
    std::map<std::string, std::string> found;
    const auto lines = run.OutLines();
    if (lines.empty()) return found;
    const auto result = nlohmann::json::parse(lines.back(), nullptr, false);
    if (!result.is_object() || !result.contains("adapters")) return found;
    for (const auto& adapter : result["adapters"]) found[adapter["id"]] = adapter["ip"];
    return found;
  }
};

TEST_F(AddressPlanEndToEnd, TwelveAdaptersAreChangedAndEachIsConfirmed) {
  std::vector<std::string> sim;
  std::string plan = "id,ip\r\n";
  std::map<std::string, std::string> planned;
  for (int i = 1; i <= 12; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "%04X", 0x0A00 + i);
    sim.insert(sim.end(), {"--adapter", std::string(id) + "=10.0.0." + std::to_string(i)});
    // 10.0.0.5 passes from 0A05 to 0A01 on the way: the one that gives it up goes first.
    planned[id] = i == 1 ? "10.0.0.5" : "10.0.1." + std::to_string(i);
    plan += std::string(id) + "," + planned[id] + "\r\n";
  }
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.101", sim));
  const CliRun run = Cli({"--quiet", "set-ip", "--plan", WritePlan("plan.csv", plan), "--parallel",
                          "4", "--report", Report()});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "tgu-cli: set-ip: 12 of 12 adapters confirmed\n")) << run.out;

  const auto rows = ReadReport(Report());
  ASSERT_EQ(rows.size(), 12u);
  for (const auto& [id, ip] : planned) {
    const auto& row = rows.at(id);
    EXPECT_EQ(row["outcome"], "confirmed") << id;
    EXPECT_EQ(row["ip_after"], ip) << id;
    EXPECT_EQ(row["exit"], 0) << id;
  }
  EXPECT_EQ(rows.at("0A01")["ip_before"], "10.0.0.1");
  // The simulator reports the new addresses.
  EXPECT_EQ(Addresses(), planned);
  EXPECT_EQ(SetAddressRequests(StopSim()), 12);
}

TEST_F(AddressPlanEndToEnd, FourFaultsAreReportedTogetherEachNamingItsRowAndNothingIsSent) {
  ASSERT_NO_FATAL_FAILURE(
      StartSim("127.0.0.102", {"--adapter", "00A1=10.0.0.1", "--adapter", "00B2=10.0.0.2",
                               "--adapter", "12AB=10.0.0.3", "--adapter", "00D4=10.0.0.4"}));
  const std::string plan = WritePlan("faults.csv",
                                     "ip,id\n"
                                     "10.0.0.300,00A1\n"  // not an address
                                     "10.0.0.50,00B2\n"
                                     "10.0.0.51,b2\n"     // an adapter twice
                                     "10.0.0.60,0C0C\n"   // nobody answers as 0C0C
                                     "10.0.0.4,12AB\n");  // 00D4 keeps 10.0.0.4
  const CliRun run = Cli({"--quiet", "set-ip", "--plan", plan, "--wait", "300"});
  EXPECT_EQ(run.exit, 2) << run.out << run.err;
  for (const char* line :
       {"tgu-cli: line 2 (00A1): '10.0.0.300' is not an IP address (A.B.C.D, each number from 0 "
        "to 255)\n",
        "tgu-cli: line 4 (00B2): adapter 00B2 is in the plan twice (also line 3 (00B2))\n",
        "tgu-cli: line 5 (0C0C): adapter 0C0C did not answer the status request\n",
        "tgu-cli: line 6 (12AB): 10.0.0.4 is the address of adapter 00D4, which keeps it (it is "
        "not in the plan)\n",
        "tgu-cli: set-ip: the plan is refused, nothing was sent: 4 errors in 4 rows (exit 2)\n"}) {
    EXPECT_TRUE(Contains(run.err, line)) << line << "\n" << run.err;
  }

  // The dry run shows the same, row by row, and still sends nothing but the status request.
  const CliRun dry = Cli({"--quiet", "set-ip", "--plan", plan, "--wait", "300", "--dry-run"});
  EXPECT_EQ(dry.exit, 2) << dry.out << dry.err;
  EXPECT_TRUE(Contains(dry.out, "line   id     now              planned          interface\n"))
      << dry.out;
  EXPECT_TRUE(Contains(dry.out,
                       "5      0C0C   -                10.0.0.60        -\n"
                       "              error: adapter 0C0C did not answer the status "
                       "request\n"))
      << dry.out;
  EXPECT_TRUE(Contains(dry.err, "4 errors, 0 warnings: the plan would be refused")) << dry.err;
  EXPECT_EQ(SetAddressRequests(StopSim()), 0);
}

TEST_F(AddressPlanEndToEnd, AChainGoesInTheOrderItNeedsAndASwapIsRefusedWithItsCycleNamed) {
  ASSERT_NO_FATAL_FAILURE(StartSim(
      "127.0.0.103", {"--adapter", "00A1=10.0.0.1", "--adapter", "00B2=10.0.0.2", "--verbose"}));
  // 00A1 takes 10.0.0.2, which 00B2 gives up for a free one: 00B2 goes first, even with both
  // allowed at once and 00A1 first in the plan.
  const std::string chain =
      WritePlan("chain.jsonl",
                "{\"id\":\"00A1\",\"ip\":\"10.0.0.2\"}\n{\"id\":\"00B2\",\"ip\":\"10.0.0.9\"}\n");
  const CliRun dry = Cli({"--quiet", "--json", "set-ip", "--plan", chain, "--dry-run"});
  ASSERT_EQ(dry.exit, 0) << dry.out << dry.err;
  EXPECT_TRUE(Contains(dry.out, "\"order\":[\"00B2\",\"00A1\"]")) << dry.out;
  const CliRun run = Cli({"--quiet", "set-ip", "--plan", chain, "--parallel", "2"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_EQ(Addresses(),
            (std::map<std::string, std::string>{{"00A1", "10.0.0.2"}, {"00B2", "10.0.0.9"}}));

  // Now each wants the other's: no order can do it.
  const CliRun swap = Cli({"--quiet", "set-ip", "--plan",
                           WritePlan("swap.csv", "id,ip\n00A1,10.0.0.9\n00B2,10.0.0.2\n")});
  EXPECT_EQ(swap.exit, 2) << swap.out << swap.err;
  EXPECT_TRUE(Contains(swap.err,
                       "tgu-cli: line 2 (00A1): a cycle (00A1 takes 10.0.0.9 from 00B2, 00B2 takes "
                       "10.0.0.2 from 00A1): with no free address to pass through, it cannot be "
                       "applied\n"))
      << swap.err;

  // The simulator heard 00B2's change before 00A1's, and nothing of the swap.
  const std::string out = StopSim();
  EXPECT_EQ(SetAddressRequests(out), 2);
  const auto b2 = out.find("code 1 seq");
  ASSERT_NE(b2, std::string::npos) << out;
  EXPECT_TRUE(Contains(out.substr(b2, out.find('\n', b2) - b2), "to 00B2")) << out;
}

TEST_F(AddressPlanEndToEnd, ARangeIsGivenOutInTheOrderOfIdAndMustBeLongEnough) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.104"));  // 00A1, 00B2, 12AB
  CliRun run = Cli({"--quiet", "set-ip", "--ids", "12AB,00A1,00B2", "--range",
                    "10.0.5.10-10.0.5.20", "--report", Report()});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  const auto rows = ReadReport(Report());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.at("00A1")["ip_after"], "10.0.5.10");
  EXPECT_EQ(rows.at("00B2")["ip_after"], "10.0.5.11");
  EXPECT_EQ(rows.at("12AB")["ip_after"], "10.0.5.12");

  // Two addresses for three adapters: the one left over is named, and nothing is sent.
  run = Cli({"--quiet", "set-ip", "--all", "--range", "10.0.6.1-10.0.6.2"});
  EXPECT_EQ(run.exit, 2) << run.out << run.err;
  EXPECT_TRUE(Contains(run.err,
                       "tgu-cli: 12AB: the range 10.0.6.1-10.0.6.2 has 2 addresses, "
                       "too few for the 3 adapters\n"))
      << run.err;
  EXPECT_EQ(SetAddressRequests(StopSim()), 3);
}

TEST_F(AddressPlanEndToEnd, AnAdapterThatAcknowledgesButKeepsItsAddressIsNotConfirmed) {
  ASSERT_NO_FATAL_FAILURE(
      StartSim("127.0.0.105", {"--adapter", "00A1=10.0.0.1", "--adapter", "00B2=10.0.0.2",
                               "--adapter", "12AB=10.0.0.3", "--ignore-set-ip", "00B2"}));
  // 00A1 waits for 00B2's address, which never comes free.
  const CliRun run = Cli({"--quiet", "set-ip", "--wait", "600", "--report", Report(), "--plan",
                          WritePlan("plan.csv",
                                    "id,ip\n00B2,10.0.0.22\n00A1,10.0.0.2\n"
                                    "12AB,10.0.0.33\n")});
  EXPECT_EQ(run.exit, 3) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "1 of 3 adapters confirmed; not confirmed: ")) << run.out;
  const auto rows = ReadReport(Report());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.at("00B2")["outcome"], "not-confirmed");
  EXPECT_EQ(rows.at("00B2")["exit"], 3);
  EXPECT_EQ(rows.at("00B2")["ip_after"], "10.0.0.2");  // what it reports when asked again
  EXPECT_TRUE(Contains(rows.at("00B2")["detail"], "adapter 00B2 reports 10.0.0.2, not 10.0.0.22"))
      << rows.at("00B2");
  EXPECT_EQ(rows.at("00A1")["outcome"], "not-started");
  EXPECT_EQ(rows.at("00A1")["detail"],
            "not started: it takes 10.0.0.2 from 00B2, which did not give it up");
  EXPECT_EQ(rows.at("12AB")["outcome"], "confirmed");
  EXPECT_EQ(SetAddressRequests(StopSim()), 2);
}

TEST_F(AddressPlanEndToEnd, ASingleSetIpIsCheckedAsAPlanOfOneBeforeAnythingIsSent) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.107"));  // 00A1 10.0.0.161, 00B2 10.0.0.178, 12AB
  struct Case {
    const char* address;
    const char* reason;
  };
  // The PC's loopback interface holds 127.0.0.1; the simulated adapters' 127.0.0.x would pass.
  const Case refused[] = {
      {"255.255.255.255", "255.255.255.255 is broadcast"},
      {"0.0.0.0", "0.0.0.0/8 means this PC or this network"},
      {"127.0.0.1", "it is this PC's, on "},
      {"230.1.1.1", "224.0.0.0/4 is multicast"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.address);
    const CliRun run = Cli({"set-ip", "00A1", c.address, "--wait", "200"});
    EXPECT_EQ(run.exit, 2) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, "tgu-cli: set-ip: the address is refused, nothing was sent: " +
                                      std::string(c.address) +
                                      " cannot be an adapter's address: " + c.reason))
        << run.err;
  }
  const CliRun taken = Cli({"--json", "--quiet", "set-ip", "00A1", "10.0.0.178", "--wait", "200"});
  EXPECT_EQ(taken.exit, 2) << taken.out << taken.err;
  const auto result = nlohmann::json::parse(taken.out, nullptr, false);
  ASSERT_TRUE(result.is_object()) << taken.out;
  EXPECT_EQ(result["message"],
            "the address is refused, nothing was sent: 10.0.0.178 is the address of adapter "
            "00B2, which keeps it");
  EXPECT_EQ(result["errors"][0]["row"], "00A1");

  // The dry run shows the one row with its checks, and sends nothing either.
  const CliRun dry = Cli({"--quiet", "set-ip", "00A1", "10.0.0.50", "--dry-run", "--wait", "200"});
  EXPECT_EQ(dry.exit, 0) << dry.out << dry.err;
  EXPECT_TRUE(Contains(dry.out,
                       "id     now              planned          interface\n"
                       "00A1   10.0.0.161       10.0.0.50        -\n"
                       "       ok\n"))
      << dry.out;
  EXPECT_TRUE(Contains(dry.out, "1 adapter, 1 change, 0 errors, 0 warnings: the plan is sound"))
      << dry.out;
  EXPECT_EQ(Addresses().at("00A1"), "10.0.0.161");

  // A sound one goes out once and ends with the line it always had.
  const CliRun run = Cli({"set-ip", "00A1", "10.0.0.50"});
  EXPECT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "tgu-cli: set-ip: adapter 00A1 now has 10.0.0.50\n")) << run.out;
  EXPECT_FALSE(Contains(run.out, "00A1: ")) << run.out;  // its lines are its own, as ever
  EXPECT_EQ(SetAddressRequests(StopSim()), 1);
}

}  // namespace
}  // namespace tgu::testing
