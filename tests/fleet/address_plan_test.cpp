// Address plans without a network: reading the rows, the range, the order of the changes and
// every check against what the status request found.
#include "fleet/address_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fleet/printable_text.h"
#include "fleet/address_plan_check.h"
#include "fleet/address_plan_order.h"
#include "link/interface_address.h"
#include "link/udp_control.h"
#include "registry/adapter_table.h"

namespace tgu::cli {
namespace {

constexpr AdapterId kA1{0x00, 0xA1};
constexpr AdapterId kA2{0x00, 0xA2};
constexpr AdapterId kA3{0x00, 0xA3};

std::vector<PlanRow> Rows(const std::string& text, ReportFormat format = ReportFormat::Csv) {
  auto rows = PlanRowsFromText(text, format, "plan");
  EXPECT_TRUE(std::holds_alternative<std::vector<PlanRow>>(rows)) << std::get<std::string>(rows);
  return std::holds_alternative<std::vector<PlanRow>>(rows) ? std::get<std::vector<PlanRow>>(rows)
                                                            : std::vector<PlanRow>{};
}

IpAddress Ip(const char* text) {
  return AddressFromValue(*ParseDottedQuad(text));
}

// "line 2: error: ..." for every check, in order.
std::vector<std::string> Checks(const CheckedPlan& plan) {
  std::vector<std::string> lines;
  for (const CheckedRow& row : plan.rows) {
    for (const PlanCheck& check : row.checks) {
      lines.push_back(RowName(row.row) + ": " + CheckLevelName(check.level) + ": " + check.text);
    }
  }
  return lines;
}

TEST(AddressPlanReadTest, CsvAndJsonLinesGiveTheSameRows) {
  const auto csv = Rows(
      "\xEF\xBB\xBF"
      "name, IP ,Id\r\n"
      "\"hall, east\",10.0.0.21,a1\r\n"
      "\r\n"
      "west, 010.0.0.$16,00A2\r\n");
  const auto jsonl = Rows(
      "{\"id\":\"a1\",\"ip\":\"10.0.0.21\",\"name\":\"hall, east\"}\n"
      "{\"ip\":\" 010.0.0.$16\",\"id\":\"00A2\"}\n",
      ReportFormat::JsonLines);
  for (const auto* rows : {&csv, &jsonl}) {
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].id, kA1);
    EXPECT_EQ((*rows)[0].address, Ip("10.0.0.21"));
    EXPECT_EQ((*rows)[1].id, kA2);
    // The address text as the window's Update takes it: leading blanks, hex pieces, zeros.
    EXPECT_EQ((*rows)[1].address, Ip("10.0.0.22"));
    EXPECT_TRUE((*rows)[1].problems.empty());
  }
  EXPECT_EQ(csv[1].line, 4);  // the blank line still counts
  EXPECT_EQ(RowName(csv[1]), "line 4 (00A2)");
}

TEST(AddressPlanReadTest, WhatCannotBeReadIsARowsProblemOrTheFilesOwn) {
  const auto rows = Rows(
      "id,ip\n"
      "00A1,10.0.0.1 \n"   // a blank after a number, as Update refuses it
      "0000,10.0.0.2\n"    // no adapter's own ID
      "\"00A3,10.0.0.3\n"  // a quote left open
      "00A4\n");           // a field missing
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].problems,
            std::vector<std::string>{
                "'10.0.0.1 ' is not an IP address (A.B.C.D, each number from 0 to 255)"});
  EXPECT_EQ(rows[1].problems,
            std::vector<std::string>{"'0000' is not an adapter ID (1-4 hex digits, not 0000)"});
  EXPECT_EQ(rows[2].problems, std::vector<std::string>{"a quote is not closed"});
  EXPECT_EQ(rows[3].problems, std::vector<std::string>{"has no \"id\" and \"ip\" fields"});
  const auto json = Rows("{\"id\":161,\"ip\":\"10.0.0.1\"}\nnot json\n", ReportFormat::JsonLines);
  ASSERT_EQ(json.size(), 2u);
  EXPECT_FALSE(json[0].problems.empty());
  EXPECT_FALSE(json[1].problems.empty());

  for (const char* text : {"", "id,address\n00A1,10.0.0.1\n", "id,ip\n\n"}) {
    const auto refused = PlanRowsFromText(text, ReportFormat::Csv, "plan.csv");
    EXPECT_TRUE(std::holds_alternative<std::string>(refused)) << text;
  }
  EXPECT_EQ(std::get<std::string>(ReadPlanFile("/nonexistent/plan.csv")),
            "/nonexistent/plan.csv: no such file");
}

TEST(AddressPlanReadTest, AColumnOrAKeyNamedTwiceIsBadInputNotOneOfThemTaken) {
  for (const char* header : {"id,ip,ip", "ID, ip ,Id", "ip,id,name,IP"}) {
    const auto refused = PlanRowsFromText(std::string(header) + "\n00A1,10.0.0.1,10.0.0.2\n",
                                          ReportFormat::Csv, "plan.csv");
    ASSERT_TRUE(std::holds_alternative<std::string>(refused)) << header;
    EXPECT_NE(std::get<std::string>(refused).find("plan.csv: its first line names the column"),
              std::string::npos)
        << std::get<std::string>(refused);
  }
  const auto rows = Rows(
      "{\"id\":\"00A1\",\"ip\":\"10.0.0.1\",\"ip\":\"10.0.0.2\"}\n"
      "{\"id\":\"00A2\",\"ip\":\"10.0.0.2\",\"note\":{\"by\":\"x\",\"by\":\"y\"}}\n"
      // The same key in two objects is no key twice.
      "{\"id\":\"00A3\",\"ip\":\"10.0.0.3\",\"note\":{\"id\":\"x\"}}\n",
      ReportFormat::JsonLines);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].problems, std::vector<std::string>{"names the key \"ip\" twice"});
  EXPECT_EQ(rows[1].problems, std::vector<std::string>{"names the key \"by\" twice"});
  EXPECT_TRUE(rows[2].problems.empty());
  EXPECT_EQ(rows[2].address, Ip("10.0.0.3"));
}

TEST(AddressPlanReadTest, ControlCharactersOfAPlanAreShownEscaped) {
  const auto rows = Rows("id,ip\n\x1B[2J,10.0.0.1\x07\n");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].problems,
            (std::vector<std::string>{
                "'\\x1B[2J' is not an adapter ID (1-4 hex digits, not 0000)",
                "'10.0.0.1\\x07' is not an IP address (A.B.C.D, each number from 0 to 255)"}));

  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain 00A1 text", "plain 00A1 text"},
      {std::string("nul\0tab\tdel\x7F", 12), "nul\\x00tab\\x09del\\x7F"},
      {"\r\n", "\\x0D\\x0A"},
      {"Сеть é 接続", "Сеть é 接続"},
      {"csi \xC2\x9B"
       "31m",
       "csi \\u009B31m"},  // C1 as UTF-8
      {"raw \x9B"
       "31m",
       "raw \\x9B31m"},  // a byte that is no UTF-8
      {"cut \xE6\x8E", "cut \\xE6\\x8E"},
      {"overlong \xC0\xAF", "overlong \\xC0\\xAF"},
  };
  for (const auto& test : cases) EXPECT_EQ(PrintableText(test.text), test.shown) << test.shown;
}

TEST(AddressPlanReadTest, RangesGoToTheAdaptersInTheOrderOfId) {
  const auto range = std::get<AddressRange>(ParseAddressRange("10.0.0.254-10.0.1.0"));
  const auto rows = RangeRows(range, {kA3, kA1, kA2});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, kA1);
  EXPECT_EQ(rows[0].address, Ip("10.0.0.254"));
  EXPECT_EQ(rows[1].address, Ip("10.0.0.255"));
  EXPECT_EQ(rows[2].address, Ip("10.0.1.0"));

  const auto shortRows = RangeRows(std::get<AddressRange>(ParseAddressRange("10.0.0.5")), {kA1});
  EXPECT_EQ(shortRows[0].address, Ip("10.0.0.5"));
  const auto tooShort =
      RangeRows(std::get<AddressRange>(ParseAddressRange("10.0.0.5-10.0.0.5")), {kA2, kA1});
  EXPECT_TRUE(tooShort[0].problems.empty());
  EXPECT_EQ(tooShort[1].problems,
            std::vector<std::string>{
                "the range 10.0.0.5-10.0.0.5 has 1 address, too few for the 2 adapters"});
  // Near the top the count must not wrap.
  const auto top =
      RangeRows(std::get<AddressRange>(ParseAddressRange("255.255.255.255")), {kA1, kA2});
  EXPECT_TRUE(top[0].problems.empty());
  EXPECT_FALSE(top[1].problems.empty());
  for (const char* bad : {"", "10.0.0.5-", "10.0.0.5-10.0.0.4", "10.0.0.256", "a-b"}) {
    EXPECT_TRUE(std::holds_alternative<std::string>(ParseAddressRange(bad))) << bad;
  }
}

TEST(AddressPlanOrderTest, GiversGoFirstAndCyclesAreFoundOnce) {
  // 0: A1 1->2 (takes A2's), 1: A2 2->3 (takes A3's), 2: A3 3->9 (free).
  const std::vector<PlanChange> chain{{kA1, Ip("10.0.0.1"), Ip("10.0.0.2")},
                                      {kA2, Ip("10.0.0.2"), Ip("10.0.0.3")},
                                      {kA3, Ip("10.0.0.3"), Ip("10.0.0.9")}};
  PlanOrder order = OrderChanges(chain);
  EXPECT_EQ(order.sequence, (std::vector<std::size_t>{2, 1, 0}));
  EXPECT_TRUE(order.cycles.empty());

  // A three-way rotation, and a change that waits on it without being part of it.
  const AdapterId b1{0x00, 0xB1};
  const std::vector<PlanChange> rotation{{kA1, Ip("10.0.0.1"), Ip("10.0.0.2")},
                                         {kA2, Ip("10.0.0.2"), Ip("10.0.0.3")},
                                         {kA3, Ip("10.0.0.3"), Ip("10.0.0.1")},
                                         {b1, Ip("10.0.0.7"), Ip("10.0.0.8")}};
  order = OrderChanges(rotation);
  EXPECT_EQ(order.sequence, (std::vector<std::size_t>{3}));
  ASSERT_EQ(order.cycles.size(), 1u);
  EXPECT_EQ(DescribeCycle(rotation, order.cycles[0]),
            "00A1 takes 10.0.0.2 from 00A2, 00A2 takes 10.0.0.3 from 00A3, 00A3 takes 10.0.0.1 "
            "from 00A1");
}

TEST(AddressPlanCheckTest, EveryFaultOfEveryRowAtOnce) {
  const std::vector<SurveyedAdapter> found{
      {kA1, Ip("10.0.0.1"), std::nullopt, std::nullopt},
      {kA2, Ip("10.0.0.2"), std::nullopt, std::nullopt},
      {kA3, Ip("10.0.0.3"), std::nullopt, std::nullopt},
      {AdapterId{0x00, 0xB9}, Ip("10.0.0.9"), std::nullopt, "10.0.0.9 and 10.0.0.19"}};
  const auto plan = CheckPlan(Rows("id,ip\n"
                                   "00A1,10.0.0.3\n"    // 00A3 keeps it
                                   "00A2,10.0.0.1\n"    // 00A1 gives it up: fine
                                   "00A2,10.0.0.1\n"    // twice, both ways
                                   "00C1,10.0.0.50\n"   // did not answer
                                   "00B9,224.0.0.1\n"   // two adapters, no adapter's address
                                   "00A3,10.0.0.3\n"),  // has it already
                              found, PlanCheckSettings{});
  const std::string unknown =
      "note: the subnet was not checked: the interface 00A2 answered on is not known (a unicast "
      "--host)";
  EXPECT_EQ(
      Checks(plan),
      (std::vector<std::string>{
          "line 2 (00A1): error: 10.0.0.3 is the address of adapter 00A3, which keeps it",
          "line 2 (00A1): note: the subnet was not checked: the interface 00A1 answered on "
          "is not known (a unicast --host)",
          "line 3 (00A2): " + unknown, "line 3 (00A2): note: after 00A1, which gives up 10.0.0.1",
          "line 4 (00A2): error: adapter 00A2 is in the plan twice (also line 3 (00A2))",
          "line 4 (00A2): error: 10.0.0.1 is planned twice (also line 3 (00A2))",
          "line 4 (00A2): " + unknown, "line 4 (00A2): note: after 00A1, which gives up 10.0.0.1",
          "line 5 (00C1): error: adapter 00C1 did not answer the status request",
          "line 6 (00B9): error: adapter 00B9 answered from 10.0.0.9 and 10.0.0.19: more "
          "than one adapter has this ID",
          "line 6 (00B9): error: 224.0.0.1 cannot be an adapter's address: 224.0.0.0/4 is "
          "multicast",
          "line 6 (00B9): note: the subnet was not checked: the interface 00B9 answered on "
          "is not known (a unicast --host)",
          // Whoever keeps an address cannot also be given it by another row.
          "line 7 (00A3): error: 10.0.0.3 is planned twice (also line 2 (00A1))",
          "line 7 (00A3): note: the subnet was not checked: the interface 00A3 answered on "
          "is not known (a unicast --host)",
          "line 7 (00A3): note: has this address already: nothing is sent"}));
}

TEST(AddressPlanCheckTest, TheSubnetIsTheOneOfTheInterfaceTheAdapterAnsweredOn) {
  platform::InterfaceAddress eth2;
  eth2.interfaceName = "eth2";
  eth2.address = *ParseDottedQuad("198.18.1.1");
  eth2.prefixLength = 24;
  struct Case {
    const char* planned;
    bool allowOther;
    std::vector<std::string> expected;  // level: text
  };
  const std::string subnet = "198.18.1.0/24, the subnet of eth2 198.18.1.1 that 00A1 answered on";
  const std::vector<Case> cases{
      {"198.18.1.20", false, {}},
      {"198.18.1.0", false, {"error: 198.18.1.0 is the network address of " + subnet}},
      {"198.18.1.255", false, {"error: 198.18.1.255 is the broadcast address of " + subnet}},
      {"198.18.0.20",
       false,
       {"error: 198.18.0.20 is outside " + subnet + " (--allow-other-subnet allows it)"}},
      {"198.18.0.20",
       true,
       {"warning: 198.18.0.20 is outside " + subnet + " (allowed by --allow-other-subnet)"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const PlanCheck& check : SubnetChecks(Ip(c.planned), "00A1", eth2, c.allowOther)) {
      got.push_back(std::string(CheckLevelName(check.level)) + ": " + check.text);
    }
    EXPECT_EQ(got, c.expected) << c.planned;
  }
  // A /31 has no network or broadcast address of its own: both are hosts.
  eth2.prefixLength = 31;
  EXPECT_TRUE(SubnetChecks(Ip("198.18.1.0"), "00A1", eth2, false).empty());
}

TEST(AddressPlanCheckTest, AnAddressOfThisPcIsRefusedWhetherOrNotItsInterfaceIsKnown) {
  const auto pcInterface = [](const char* name, const char* address) {
    platform::InterfaceAddress entry;
    entry.interfaceName = name;
    entry.address = *ParseDottedQuad(address);
    entry.prefixLength = 24;
    return entry;
  };
  const platform::InterfaceAddress eth0 = pcInterface("eth0", "198.18.0.1");
  PlanCheckSettings settings;
  settings.thisPc = {pcInterface("lo", "127.0.0.1"), eth0, pcInterface("eth2", "198.18.1.1")};
  settings.hostIsLoopback = true;  // loopback addresses pass the other checks
  const std::vector<SurveyedAdapter> found{{kA1, Ip("198.18.0.11"), eth0, std::nullopt},
                                           {kA2, Ip("198.18.0.12"), std::nullopt, std::nullopt},
                                           {kA3, Ip("127.0.0.13"), std::nullopt, std::nullopt}};
  const auto plan = CheckPlan(Rows("id,ip\n"
                                   "00A1,198.18.0.1\n"   // the interface it answered on
                                   "00A2,198.18.1.1\n"   // another one, through a unicast host
                                   "00A3,127.0.0.1\n"),  // the loopback's own
                              found, settings);
  std::vector<std::string> errors;
  for (const CheckedRow& row : plan.rows) {
    EXPECT_FALSE(row.Sound()) << RowName(row.row);
    for (const PlanCheck& check : row.checks) {
      if (check.level == CheckLevel::Error) errors.push_back(RowName(row.row) + ": " + check.text);
    }
  }
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "line 2 (00A1): 198.18.0.1 cannot be an adapter's address: it is this "
                        "PC's, on eth0",
                        "line 3 (00A2): 198.18.1.1 cannot be an adapter's address: it is this "
                        "PC's, on eth2",
                        "line 4 (00A3): 127.0.0.1 cannot be an adapter's address: it is this "
                        "PC's, on lo"}));
  // The PC's neighbours on its subnets are free to take.
  EXPECT_EQ(CheckPlan(Rows("id,ip\n00A1,198.18.0.2\n00A3,127.0.0.2\n"), found, settings)
                .Count(CheckLevel::Error),
            0);
}

}  // namespace
}  // namespace tgu::cli
