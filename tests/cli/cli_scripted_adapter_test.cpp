// The real tgu-cli against an adapter that the test scripts reply by reply, for answers the
// simulator never gives: also adapters that share an ID, report odd addresses or ID 0000, and
// answers that come late or not at all, as a fleet's survey meets them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "child_process.h"
#include "protocol/status_reply.h"
#include "random_bytes.h"
#include "registry/adapter_table.h"
#include "scripted_adapter.h"
#include "temp_dir.h"
#include "test_sockets.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace tgu::testing {
namespace {

using namespace std::chrono_literals;

// An erase reply to a data record is reported, but the run goes on under its supervisor: the
// record is retransmitted and, unanswered, fails as a timeout instead of waiting for ever.
TEST(CliScriptedAdapter, AnEraseReplyToARecordLeavesTheRunSupervised) {
  const std::pair<std::uint8_t, const char*> cases[] = {
      {code::kEraseDevice, "Device Erased"},
      {code::kEraseProgramMemory, "PGM Memory Only Erased"},
      {code::kEraseEeprom, "EEPROM Erased"}};
  const std::filesystem::path file =
      std::filesystem::path(::testing::TempDir()) / "scripted-erase.dvf";
  std::ofstream(file, std::ios::binary) << std::string(24 * 6, '\x11');

  for (const auto& [type, line] : cases) {
    SCOPED_TRACE(line);
    std::atomic<int> records{0};
    std::atomic<int> afterErase{0};
    const std::uint8_t eraseType = type;
    const std::string address = TestLoopback("127.0.10.40");
    ScriptedAdapter adapter(address, [&](const Request& request) -> std::vector<Bytes> {
      if (request.code == code::kStatus) return {ScriptedReply(request, status::kLoaderMode)};
      if (request.code != code::kDataRecord) return {};
      const int record = ++records;
      if (record > 3) ++afterErase;
      if (record > 3) return {};
      Bytes reply = ScriptedReply(request, status::kLoaderMode);
      if (record == 3) reply.at(reply::kTypeOffset) = eraseType;
      return {reply};
    });
    ChildProcess cli(TGU_CLI_PATH, {"--host", address, "--port", std::to_string(adapter.Port()),
                                    "--ack-timeout", "100", "--tries", "5", "--progress", "none",
                                    "program", "00A1", file.string()});
    const auto exit = cli.Finish(0, 20s);
    ASSERT_TRUE(exit.has_value()) << "tgu-cli did not end\n" << cli.Out() << cli.Err();
    EXPECT_EQ(*exit, 3) << cli.Out() << cli.Err();
    EXPECT_EQ(afterErase.load(), 4);  // the third record's four retransmissions
    EXPECT_NE(cli.Out().find(line), std::string::npos) << cli.Out();
    EXPECT_NE(cli.Out().find("FAILED - Comms Timeout Error Programming TGU"), std::string::npos)
        << cli.Out();
  }
}

// Adapters of a fleet played by one scripted adapter: each answers as its own ID and address.
Bytes ReplyAs(const Request& request, AdapterId id, const IpAddress& ip,
              std::uint16_t statusWord = status::kLoaderMode) {
  Bytes reply = ScriptedReply(request, statusWord, ip);
  reply.at(reply::kAdapterIdOffset) = id.high;
  reply.at(reply::kAdapterIdOffset + 1) = id.low;
  return reply;
}

struct Ran {
  std::optional<int> exit;
  std::string out;
  std::string err;
};

Ran RunCli(const std::string& address, std::uint16_t port, std::vector<std::string> args) {
  std::vector<std::string> all{"--host",     address, "--port", std::to_string(port),
                               "--progress", "none"};
  all.insert(all.end(), args.begin(), args.end());
  ChildProcess cli(TGU_CLI_PATH, all);
  Ran ran;
  ran.exit = cli.Finish(0, 30s);
  ran.out = cli.Out();
  ran.err = cli.Err();
  return ran;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The JSON lines of a report, by ID.
std::map<std::string, nlohmann::json> ReportRows(const std::filesystem::path& path) {
  std::map<std::string, nlohmann::json> rows;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    auto row = nlohmann::json::parse(line, nullptr, false);
    if (row.is_object()) rows[row["id"].get<std::string>()] = row;
  }
  return rows;
}

constexpr AdapterId kShared{0x00, 0xA1};
constexpr AdapterId kOther{0x00, 0xB2};
constexpr IpAddress kOtherIp{10, 0, 0, 170};

// An adapter whose replies leave from another port than the one it listens on is heard: the
// sender's address is what counts, and requests still go to the port it listens on.
TEST(CliScriptedAdapter, AnAdapterAnsweringFromAnotherPortIsHeard) {
  const std::filesystem::path file =
      std::filesystem::path(::testing::TempDir()) / "scripted-other-port.dvf";
  const Bytes firmware = RandomBytes(24 * 4, 28);
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(firmware.data()),
             static_cast<std::streamsize>(firmware.size()));
  std::mutex imageMutex;
  Bytes image;
  const std::string address = TestLoopback("127.0.10.43");
  ScriptedAdapter adapter(
      address,
      [&](const Request& request) -> std::vector<Bytes> {
        if (request.code == code::kDataRecord) {
          const std::lock_guard lock(imageMutex);
          image.insert(image.end(), request.payload.begin(), request.payload.end());
        }
        return {ScriptedReply(request, status::kLoaderMode)};
      },
      {}, ScriptedAdapter::AnswerFrom::AnotherPort);

  const Ran located = RunCli(address, adapter.Port(), {"locate", "--wait", "300"});
  ASSERT_TRUE(located.exit.has_value()) << "tgu-cli did not end\n" << located.out << located.err;
  EXPECT_EQ(*located.exit, 0) << located.out << located.err;
  EXPECT_TRUE(Has(located.out, "00A1")) << located.out;

  const Ran programmed =
      RunCli(address, adapter.Port(), {"--ack-timeout", "1000", "program", "00A1", file.string()});
  ASSERT_TRUE(programmed.exit.has_value()) << programmed.out << programmed.err;
  EXPECT_EQ(*programmed.exit, 0) << programmed.out << programmed.err;
  const std::lock_guard lock(imageMutex);
  EXPECT_EQ(image, firmware);
}

// The adapter answers a reset or a new address as ID 0000: the selection moves to 0000, which
// every adapter takes as its own, so the request is not sent again; the command ends as refused.
TEST(CliScriptedAdapter, ARequestNeverGoesAgainToAnAdapterThatAnsweredAs0000) {
  struct Case {
    const char* command;
    std::vector<std::string> args;
    std::uint8_t code;
    const char* refusal;
  };
  const Case cases[] = {
      {"reset",
       {"reset", "00A1"},
       code::kReset,
       "adapter 00A1 answered as 0000: the selected adapter 0000 cannot be reset on its own"},
      {"set-ip",
       {"set-ip", "00A1", "10.0.0.9"},
       code::kSetAddress,
       "adapter 00A1 answered as 0000: the selected adapter 0000 cannot be given a new address "
       "on its own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::atomic<int> requests{0};
    const std::uint8_t requestCode = c.code;
    const std::string address = TestLoopback("127.0.10.44");
    ScriptedAdapter adapter(address, [&](const Request& request) -> std::vector<Bytes> {
      if (request.code == code::kStatus) return {ScriptedReply(request, 0)};
      if (request.code != requestCode) return {};
      ++requests;
      return {ReplyAs(request, AdapterId{}, kScriptedIp, 0)};
    });
    std::vector<std::string> args{"--json", "--ack-timeout", "200", "--tries", "3"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Ran ran = RunCli(address, adapter.Port(), args);
    ASSERT_TRUE(ran.exit.has_value()) << "tgu-cli did not end\n" << ran.out << ran.err;
    EXPECT_EQ(*ran.exit, 2) << ran.out << ran.err;
    EXPECT_EQ(requests.load(), 1);
    EXPECT_TRUE(Has(ran.out, c.refusal)) << ran.out;
  }
}

class ScriptedFleet : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of this run's own: another checkout's suite running at the same time, or a
    // report left by an earlier run, must not meet this one.
    ASSERT_FALSE(temp_.Path().empty());
    dir_ = temp_.Path();
    firmware_ = (dir_ / "fw.dvf").string();
    std::ofstream(firmware_, std::ios::binary) << std::string(24 * 3, '\x22');
  }

  // Every request that is not a status request, as (target, code, ControlSeq, payload).
  struct Seen {
    AdapterId target;
    std::uint8_t code;
    std::uint16_t controlSeq;
    Bytes payload;
    friend bool operator==(const Seen&, const Seen&) = default;
  };
  void Note(const Request& request) {
    const std::lock_guard lock(mutex_);
    seen_.push_back(Seen{request.target, request.code, request.controlSeq,
                         Bytes(request.payload.begin(), request.payload.end())});
  }
  std::vector<Seen> TakeSeen() {
    const std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
  }
  bool Addressed(AdapterId id) {
    const std::lock_guard lock(mutex_);
    return std::any_of(seen_.begin(), seen_.end(),
                       [&](const Seen& seen) { return seen.target == id; });
  }
  // An adapter in loader mode that acknowledges whatever is addressed to it, from its own address.
  std::vector<Bytes> Acknowledge(const Request& request) {
    return Acknowledge(request, request.target == kOther ? kOtherIp : kScriptedIp);
  }
  std::vector<Bytes> Acknowledge(const Request& request, const IpAddress& ip) {
    Note(request);
    return {ReplyAs(request, request.target, ip)};
  }

  TempDir temp_{"scripted-fleet"};
  std::filesystem::path dir_;
  std::string firmware_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

TEST_F(ScriptedFleet, AnIdAnsweringFromTwoAddressesIsWarnedAboutAndNotProgrammed) {
  const std::string address = TestLoopback("127.0.12.1");
  ScriptedAdapter adapter(address, [&](const Request& request) -> std::vector<Bytes> {
    if (request.code != code::kStatus || !request.target.IsNone()) return Acknowledge(request);
    return {ReplyAs(request, kShared, {10, 0, 0, 161}), ReplyAs(request, kShared, {10, 0, 0, 162}),
            ReplyAs(request, kOther, {10, 0, 0, 170})};
  });
  const std::string warning =
      "adapter 00A1 answered from 10.0.0.161 and 10.0.0.162: more than one adapter has this ID";

  Ran run = RunCli(address, adapter.Port(), {"locate", "--wait", "300"});
  EXPECT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_TRUE(Has(run.err, "warning: " + warning)) << run.err;
  run = RunCli(address, adapter.Port(), {"--json", "locate", "--wait", "300"});
  std::istringstream lines(run.out);
  bool warned = false;
  for (std::string line; std::getline(lines, line);) {
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_object() && event["event"] == "warning") {
      warned = event["text"] == warning && event["id"] == "00A1" &&
               event["addresses"] == nlohmann::json{"10.0.0.161", "10.0.0.162"};
    }
  }
  EXPECT_TRUE(warned) << run.out;

  const auto report = dir_ / "report.jsonl";
  run = RunCli(address, adapter.Port(),
               {"program", "--all", "--wait", "300", "--report", report.string(), firmware_});
  EXPECT_EQ(run.exit, 1) << run.out << run.err;
  EXPECT_TRUE(Has(run.err, "warning: " + warning)) << run.err;
  EXPECT_TRUE(Has(run.out, "1 of 2 adapters complete; not complete: 00A1 (conflict)")) << run.out;
  auto rows = ReportRows(report);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows["00A1"]["outcome"], "conflict");
  EXPECT_EQ(rows["00A1"]["exit"], 1);
  EXPECT_EQ(rows["00A1"]["detail"],
            "adapter 00A1 answered from 10.0.0.161 and 10.0.0.162: more than one adapter has "
            "this ID; not programmed");
  EXPECT_EQ(rows["00B2"]["outcome"], "complete");
  EXPECT_FALSE(Addressed(kShared));
  EXPECT_TRUE(Addressed(kOther));
}

// A second unit with the ID of the adapter being programmed, already in loader mode at another
// address, joins in: requests to the ID reach both, so no acknowledgement can be told apart. The
// run stops at once, naming both addresses, whether the run itself hears the second unit or a
// station's survey does; and a single run that hears both before it begins programs neither.
TEST_F(ScriptedFleet, ASecondAdapterWithTheIdStopsTheRunAsAConflict) {
  constexpr int kRecords = 40;
  constexpr int kJoinsAt = 5;  // records sent when the second unit is first heard
  std::ofstream(firmware_, std::ios::binary) << std::string(24 * kRecords, '\x33');
  constexpr IpAddress kSecondIp{10, 0, 0, 162};
  const std::string conflict =
      "adapter 00A1 answered from 10.0.0.161 and 10.0.0.162: more than one adapter has this ID; ";
  const auto report = dir_ / "report.jsonl";
  const std::vector<std::string> station{"program",       "--all",   "--watch", "--interval",
                                         "0.1",           "--count", "1",       "--report",
                                         report.string(), firmware_};
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool acknowledges;  // the second unit acknowledges records (else it answers status requests)
    int joinsAt;
    std::string detail;  // after the conflict
    bool rows;
  } cases[] = {
      {"one adapter's run",
       {"program", "00A1", firmware_},
       true,
       kJoinsAt,
       "programming stopped at record 5 of 40",
       false},
      {"one adapter, both there before the run",
       {"program", "00A1", firmware_},
       false,
       0,
       "not programmed",
       false},
      {"a fleet",
       {"program", "--all", "--wait", "300", "--report", report.string(), firmware_},
       true,
       kJoinsAt,
       "programming stopped at record 5 of 40",
       true},
      {"a station", station, true, kJoinsAt, "programming stopped at record 5 of 40", true},
      // Not heard by the run at all: the station's survey tells it.
      {"a station's survey", station, false, kJoinsAt, "programming stopped at record ", true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    std::filesystem::remove(report);
    std::atomic<int> records{0};
    const std::string address = TestLoopback("127.0.12.6");
    ScriptedAdapter adapter(address, [&](const Request& request) -> std::vector<Bytes> {
      const bool joined = records.load() >= test.joinsAt;
      if (request.code == code::kStatus && request.target.IsNone()) {
        std::vector<Bytes> replies{ReplyAs(request, kShared, kScriptedIp)};
        if (joined && !test.acknowledges) replies.push_back(ReplyAs(request, kShared, kSecondIp));
        return replies;
      }
      if (request.code != code::kDataRecord) return Acknowledge(request);
      ++records;
      // Slow enough for the survey to ask a few times during the run.
      if (!test.acknowledges) std::this_thread::sleep_for(10ms);
      // The second unit's acknowledgement first: the first unit's would send the next record.
      if (records.load() >= test.joinsAt && test.acknowledges) {
        return {ReplyAs(request, kShared, kSecondIp), ReplyAs(request, kShared, kScriptedIp)};
      }
      return {ReplyAs(request, kShared, kScriptedIp)};
    });
    const Ran run = RunCli(address, adapter.Port(), test.args);
    EXPECT_EQ(run.exit, 1) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, conflict + test.detail)) << run.out;
    EXPECT_TRUE(Has(run.err,
                    "warning: adapter 00A1 answered from 10.0.0.161 and 10.0.0.162: more than one "
                    "adapter has this ID"))
        << run.err;
    if (test.acknowledges) {
      EXPECT_EQ(records.load(), test.joinsAt);
    } else {
      EXPECT_LT(records.load(), kRecords);
    }
    if (!test.rows) continue;
    auto rows = ReportRows(report);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows["00A1"]["outcome"], "conflict");
    EXPECT_EQ(rows["00A1"]["exit"], 1);
    EXPECT_EQ(rows["00A1"]["detail"].get<std::string>().rfind(conflict + test.detail, 0), 0u)
        << rows["00A1"];
    EXPECT_EQ(rows["00A1"]["records_sent"], records.load());
  }
}

TEST_F(ScriptedFleet, UnicastSendsOnlyToAUsableAddressOfOneAdapter) {
  const std::string address = TestLoopback("127.0.12.2");
  IpAddress own{};
  unsigned octets[4] = {};
  ASSERT_EQ(
      std::sscanf(address.c_str(), "%u.%u.%u.%u", &octets[0], &octets[1], &octets[2], &octets[3]),
      4);
  for (std::size_t i = 0; i < 4; ++i) own[i] = static_cast<std::uint8_t>(octets[i]);
  const std::vector<std::pair<AdapterId, IpAddress>> adapters{{{0x00, 0xC1}, {0, 0, 0, 0}},
                                                              {{0x00, 0xC2}, {224, 1, 2, 3}},
                                                              {{0x00, 0xC3}, {255, 255, 255, 255}},
                                                              {{0x00, 0xC4}, {240, 0, 0, 1}},
                                                              {{0x00, 0xC5}, own}};
  ScriptedAdapter adapter(address, [&](const Request& request) -> std::vector<Bytes> {
    if (request.code != code::kStatus || !request.target.IsNone()) return Acknowledge(request, own);
    std::vector<Bytes> replies;
    for (const auto& [id, ip] : adapters) replies.push_back(ReplyAs(request, id, ip));
    return replies;
  });
  const auto report = dir_ / "report.jsonl";
  const Ran run = RunCli(
      address, adapter.Port(),
      {"program", "--all", "--unicast", "--wait", "300", "--report", report.string(), firmware_});
  EXPECT_EQ(run.exit, 4) << run.out << run.err;
  auto rows = ReportRows(report);
  ASSERT_EQ(rows.size(), 5u) << run.out << run.err;
  const std::pair<const char*, const char*> refused[] = {
      {"00C1",
       "adapter 00C1 reports 0.0.0.0, not a usable unicast address (0.0.0.0/8 means "
       "this PC or this network); not programmed"},
      {"00C2",
       "adapter 00C2 reports 224.1.2.3, not a usable unicast address (224.0.0.0/4 is "
       "multicast); not programmed"},
      {"00C3",
       "adapter 00C3 reports 255.255.255.255, not a usable unicast address "
       "(255.255.255.255 is broadcast); not programmed"},
      {"00C4",
       "adapter 00C4 reports 240.0.0.1, not a usable unicast address (240.0.0.0/4 is "
       "reserved); not programmed"}};
  for (const auto& [id, detail] : refused) {
    EXPECT_EQ(rows[id]["outcome"], "local-failure") << id;
    EXPECT_EQ(rows[id]["exit"], 4) << id;
    EXPECT_EQ(rows[id]["detail"], detail) << id;
  }
  // The one at a usable address (loopback, as --host is) was programmed there.
  EXPECT_EQ(rows["00C5"]["outcome"], "complete") << run.out << run.err;
  for (const auto& [id, ip] : adapters) EXPECT_EQ(Addressed(id), ip == own) << FormatIdText(id);
}

TEST_F(ScriptedFleet, AnAdapterReportingId0000IsListedButNeverATarget) {
  const std::string address = TestLoopback("127.0.12.3");
  ScriptedAdapter adapter(address, [&](const Request& request) -> std::vector<Bytes> {
    if (request.code != code::kStatus || !request.target.IsNone()) return Acknowledge(request);
    return {ReplyAs(request, AdapterId{}, {10, 0, 0, 99}),
            ReplyAs(request, kShared, {10, 0, 0, 161})};
  });
  Ran run = RunCli(address, adapter.Port(), {"locate", "--wait", "300"});
  EXPECT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_TRUE(Has(run.out, "0000  10.0.0.99 ")) << run.out;
  EXPECT_TRUE(Has(run.out, "00A1  10.0.0.161 ")) << run.out;
  EXPECT_TRUE(Has(run.out, "tgu-cli: locate: 2 adapters answered")) << run.out;

  run = RunCli(address, adapter.Port(), {"program", "--all", "--wait", "300", firmware_});
  EXPECT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_TRUE(Has(run.err, "warning: the adapter at 10.0.0.99 answered as ID 0000")) << run.err;
  EXPECT_TRUE(Has(run.out, "tgu-cli: program: 1 of 1 adapter complete")) << run.out;
  for (const Seen& seen : TakeSeen()) EXPECT_FALSE(seen.target.IsNone());
}

// 00A1 never gets the first copy of the status request; 00B2 answers it only after the second
// copy went out, when the controller no longer takes it as in sequence.
TEST_F(ScriptedFleet, TheSurveyRepeatsItsRequestAndTakesAnswersToAnyCopy) {
  const std::string address = TestLoopback("127.0.12.4");
  std::atomic<int> copies{0};
  std::atomic<std::uint16_t> firstSeq{0};
  ScriptedAdapter adapter(address, [&](const Request& request) -> std::vector<Bytes> {
    if (request.code != code::kStatus || !request.target.IsNone()) return Acknowledge(request);
    const int copy = ++copies;
    if (copy == 1) {
      firstSeq = request.controlSeq;
      return {};
    }
    Request first = request;
    first.controlSeq = firstSeq;
    if (copy == 2)
      return {ReplyAs(first, kOther, {10, 0, 0, 170}), ReplyAs(request, kShared, kScriptedIp)};
    return {ReplyAs(request, kShared, kScriptedIp)};
  });

  Ran run = RunCli(address, adapter.Port(), {"program", "--all", "--expect", "3", firmware_});
  EXPECT_EQ(run.exit, 3) << run.out << run.err;
  EXPECT_TRUE(Has(run.out,
                  "2 adapters found within 1000 ms, fewer than the 3 expected: 00A1, "
                  "00B2; nothing was programmed"))
      << run.out;
  EXPECT_TRUE(TakeSeen().empty());
  EXPECT_GE(copies.load(), 3);  // after 250 ms and 750 ms

  copies = 0;
  run = RunCli(address, adapter.Port(), {"program", "--all", "--expect", "2", firmware_});
  EXPECT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_TRUE(Has(run.out, "tgu-cli: program: 2 of 2 adapters complete")) << run.out;
  EXPECT_FALSE(Has(run.out, "Out of Sequence")) << run.out;
  EXPECT_TRUE(Addressed(kOther));
}

TEST_F(ScriptedFleet, AnAdapterSeesTheSameFramesAndLinesInAFleetAsAlone) {
  const std::string address = TestLoopback("127.0.12.5");
  ScriptedAdapter adapter(address, [&](const Request& request) -> std::vector<Bytes> {
    if (request.code != code::kStatus || !request.target.IsNone()) return Acknowledge(request);
    return {ReplyAs(request, kShared, kScriptedIp)};
  });
  const auto seqLines = [](const std::string& out, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) {
      if (line.rfind(prefix + "Control PDU Seq #:", 0) == 0)
        lines.push_back(line.substr(prefix.size()));
    }
    return lines;
  };

  const Ran alone = RunCli(address, adapter.Port(), {"program", "00A1", "--capture", firmware_});
  ASSERT_EQ(alone.exit, 0) << alone.out << alone.err;
  const std::vector<Seen> aloneFrames = TakeSeen();
  const Ran fleet =
      RunCli(address, adapter.Port(), {"program", "--ids", "00A1", "--capture", firmware_});
  ASSERT_EQ(fleet.exit, 0) << fleet.out << fleet.err;
  const std::vector<Seen> fleetFrames = TakeSeen();

  ASSERT_EQ(aloneFrames.size(), 4u);  // the capture and three records
  EXPECT_TRUE(fleetFrames == aloneFrames);
  EXPECT_EQ(fleetFrames.front().controlSeq, 1);
  EXPECT_EQ(seqLines(fleet.out, "00A1: "), seqLines(alone.out, "")) << alone.out << fleet.out;
}

// A second adapter answers in sequence, already in loader mode: during the capture, or in place of
// a record's acknowledgement. Every request still goes to the adapter named on the command line,
// the result speaks of that one alone, and so does the log unless --verbose asks for every report.
TEST(CliScriptedAdapter, AnotherAdaptersReplyTakesNeitherTheCaptureNorTheRun) {
  constexpr int kRecords = 6;
  const std::filesystem::path file =
      std::filesystem::path(::testing::TempDir()) / "scripted-foreign.dvf";
  std::ofstream(file, std::ios::binary) << std::string(24 * kRecords, '\x22');
  const auto fromOther = [&](const Request& request) {
    Bytes reply = ScriptedReply(request, status::kLoaderMode, IpAddress{10, 0, 0, 178});
    reply.at(reply::kAdapterIdOffset) = kOther.high;
    reply.at(reply::kAdapterIdOffset + 1) = kOther.low;
    return reply;
  };

  for (const std::uint8_t answeredByOther : {code::kCapture, code::kDataRecord}) {
    SCOPED_TRACE(answeredByOther == code::kCapture ? "during the capture" : "during the run");
    std::atomic<int> captures{0};
    std::atomic<int> records{0};
    std::atomic<int> elsewhere{0};  // requests addressed to any adapter but 00A1
    const std::string address = TestLoopback("127.0.10.41");
    ScriptedAdapter adapter(address, [&](const Request& request) -> std::vector<Bytes> {
      if (request.code == code::kStatus) return {ScriptedReply(request, 0)};
      if (request.target != ScriptedAdapter::kId) {
        // Whatever reaches the other adapter, it acknowledges as a willing loader would.
        ++elsewhere;
        return {fromOther(request)};
      }
      if (request.code == code::kCapture) {
        // The first capture request gets the other adapter's answer alone.
        if (++captures == 1 && answeredByOther == code::kCapture) return {fromOther(request)};
        return {ScriptedReply(request, status::kLoaderMode)};
      }
      if (request.code != code::kDataRecord) return {};
      // The second record: the other adapter's answer first, then the acknowledgement.
      if (++records == 2 && answeredByOther == code::kDataRecord) {
        return {fromOther(request), ScriptedReply(request, status::kLoaderMode)};
      }
      return {ScriptedReply(request, status::kLoaderMode)};
    });
    const bool verbose = answeredByOther == code::kDataRecord;
    std::vector<std::string> args{"--host", address, "--port", std::to_string(adapter.Port())};
    if (verbose) args.push_back("--verbose");
    args.insert(args.end(), {"--progress", "none", "program", "00A1", file.string(), "--capture",
                             "--capture-timeout", "10"});
    ChildProcess cli(TGU_CLI_PATH, args);
    const auto exit = cli.Finish(0, 30s);
    ASSERT_TRUE(exit.has_value()) << "tgu-cli did not end\n" << cli.Out() << cli.Err();
    EXPECT_EQ(*exit, 0) << cli.Out() << cli.Err();
    EXPECT_EQ(elsewhere.load(), 0) << cli.Out();
    EXPECT_EQ(records.load(), kRecords);
    EXPECT_EQ(cli.Out().find("TGU ID:              00B2") != std::string::npos, verbose)
        << cli.Out();
    EXPECT_NE(cli.Out().find(std::to_string(kRecords) + " records programmed into 00A1"),
              std::string::npos)
        << cli.Out() << cli.Err();
  }
}

// An adapter that stores every transmission but whose acknowledgements go missing: each
// transmission after the first is one more stored copy, and the result counts each of them; the
// record is named once, whatever its tries.
TEST(CliScriptedAdapter, EveryRetransmissionCountsAsOnePossibleExtraCopy) {
  constexpr int kRecords = 4;
  constexpr int kUnansweredRecord = 2;
  const Bytes firmware = RandomBytes(24 * kRecords, 43);
  const std::filesystem::path file =
      std::filesystem::path(::testing::TempDir()) / "scripted-copies.dvf";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(firmware.data()),
             static_cast<std::streamsize>(firmware.size()));
  for (const int unanswered : {1, 3}) {
    SCOPED_TRACE(unanswered);
    std::mutex imageMutex;
    Bytes image;
    int records = 0;  // transmissions of records, on the serving thread only
    int ofTheRecord = 0;
    const std::string address = TestLoopback("127.0.10.43");
    ScriptedAdapter adapter(address, [&](const Request& request) -> std::vector<Bytes> {
      if (request.code == code::kDataRecord) {
        {
          const std::lock_guard lock(imageMutex);
          image.insert(image.end(), request.payload.begin(), request.payload.end());
        }
        ++records;
        if (records >= kUnansweredRecord && ofTheRecord < unanswered) {
          ++ofTheRecord;
          return {};  // stored, but its acknowledgement is lost
        }
      }
      return {ScriptedReply(request, status::kLoaderMode)};
    });
    ChildProcess cli(TGU_CLI_PATH, {"--host", address, "--port", std::to_string(adapter.Port()),
                                    "--json", "--ack-timeout", "100", "--tries", "5", "--progress",
                                    "none", "program", "00A1", file.string()});
    const auto exit = cli.Finish(0, 20s);
    ASSERT_TRUE(exit.has_value()) << "tgu-cli did not end\n" << cli.Out() << cli.Err();
    ASSERT_EQ(*exit, 0) << cli.Out() << cli.Err();
    std::istringstream lines(cli.Out());
    std::string last;
    int warnings = 0;
    for (std::string line; std::getline(lines, line);) {
      last = line;
      if (line.find(R"("event":"warning")") != std::string::npos) ++warnings;
    }
    const auto result = nlohmann::json::parse(last);
    const std::lock_guard lock(imageMutex);
    EXPECT_EQ(image.size(), firmware.size() + 24u * static_cast<std::size_t>(unanswered));
    EXPECT_EQ(result["records_possibly_stored_twice"], unanswered) << last;
    EXPECT_EQ(result["records_sent_again"], 1) << last;
    EXPECT_EQ(warnings, 1) << cli.Out();
  }
}

#ifndef _WIN32
// Whether the process has stopped on a signal, as /proc shows it; waits a bounded while.
bool WaitUntilStopped(int pid) {
  for (int poll = 0; poll < 200; ++poll) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto end = text.rfind(") ");
    if (end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'T') return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}
#endif

// While tgu-cli waits for a record's acknowledgement, a sender on another address fills its
// socket's receive buffer: tgu-cli is stopped, flooded, sent the acknowledgement, and let go on.
// Only a socket the system ties to the adapter keeps that acknowledgement; a lost one would make
// the record go out again, and the adapter, which has no record numbers, would store it twice.
TEST(CliScriptedAdapter, AFloodFromAnotherAddressCostsNoAcknowledgementAndNoStoredCopy) {
#ifdef _WIN32
  GTEST_SKIP() << "tgu-cli is held still with a POSIX stop signal";
#else
  constexpr int kRecords = 6;
  constexpr int kFloodedRecord = 3;
  const Bytes firmware = RandomBytes(24 * kRecords, 42);
  const std::filesystem::path file =
      std::filesystem::path(::testing::TempDir()) / "scripted-flood.dvf";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(firmware.data()),
             static_cast<std::streamsize>(firmware.size()));

  test::UdpPeer stranger("127.0.10.42");
  std::atomic<int> pid{-1};
  std::atomic<bool> stopped{false};
  std::mutex imageMutex;
  Bytes image;
  int records = 0;  // on the serving thread only
  const std::string address = "127.0.10.41";
  std::atomic<ScriptedAdapter*> self{nullptr};
  ScriptedAdapter adapter(
      address,
      [&](const Request& request) -> std::vector<Bytes> {
        if (request.code == code::kDataRecord) {
          {
            const std::lock_guard lock(imageMutex);
            image.insert(image.end(), request.payload.begin(), request.payload.end());
          }
          if (++records == kFloodedRecord && pid.load() > 0) {
            kill(pid.load(), SIGSTOP);
            stopped = WaitUntilStopped(pid.load());
            stranger.Flood(self.load()->ToolPort(), address);
          }
        }
        return {ScriptedReply(request, status::kLoaderMode)};
      },
      [&](const Request&) {
        if (records == kFloodedRecord && pid.load() > 0) kill(pid.load(), SIGCONT);
      });
  self = &adapter;
  // An acknowledgement timeout far longer than the stop: only a lost acknowledgement brings a
  // retransmission.
  ChildProcess cli(TGU_CLI_PATH, {"--host", address, "--port", std::to_string(adapter.Port()),
                                  "--json", "--ack-timeout", "2000", "--progress", "none",
                                  "program", "00A1", file.string()});
  pid = cli.Pid();
  const auto exit = cli.Finish(0, 30s);
  ASSERT_TRUE(exit.has_value()) << "tgu-cli did not end\n" << cli.Out() << cli.Err();
  ASSERT_EQ(*exit, 0) << cli.Out() << cli.Err();
  EXPECT_TRUE(stopped.load()) << "tgu-cli was never held still: the flood proved nothing";
  std::istringstream lines(cli.Out());
  std::string last;
  for (std::string line; std::getline(lines, line);) last = line;
  const auto result = nlohmann::json::parse(last);
  const std::lock_guard lock(imageMutex);
  // Whatever was stored more than once is owned up to...
  const std::size_t extraCopies = (image.size() - firmware.size()) / 24;
  EXPECT_LE(extraCopies, result["records_possibly_stored_twice"].get<std::size_t>()) << last;
  // ...and with the flood kept out, nothing was.
  EXPECT_EQ(image, firmware);
#endif
}

}  // namespace
}  // namespace tgu::testing
