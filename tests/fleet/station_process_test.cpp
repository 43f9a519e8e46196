// A station and staged roll-outs with the real tgu-cli and tgu-sim: adapters arriving one after
// another and leaving, Ctrl-C, a failing canary, --max-failures, --deadline, and the station's
// screen as a terminal shows it.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "cli_end_to_end.h"
#include "history_end_to_end.h"
#include "random_bytes.h"

namespace tgu::testing {
namespace {

// Formats consecutive numbers as four upper-case hex digits, so the IDs count in hex: Ids(0x0B01,
// 30) runs from 0B01 to 0B1E, and Ids(0x0F01, 10) ends at 0F0A. Tests that name a member or the
// last of a range rely on this.
std::vector<std::string> Ids(int first, int count) {
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "%04X", first + i);
    ids.push_back(id);
  }
  return ids;
}

// Every row of a JSON-lines report, in the order written: an adapter may have more than one.
std::vector<nlohmann::json> ReportRows(const std::filesystem::path& path) {
  std::vector<nlohmann::json> rows;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    // Parsing with exceptions off turns a blank or half-written line into a value that is not an
    // object, and it is skipped. Damage therefore shows as a missing row, so callers compare the
    // number or the list of rows as well as their contents.
    auto row = nlohmann::json::parse(line, nullptr, false);
    if (row.is_object()) rows.push_back(std::move(row));
  }
  return rows;
}

// tgu-sim --verbose's lines for requests to this adapter alone (not to every adapter).
int RequestsTo(const std::string& simOut, const std::string& id) {
  int count = 0;
  // The spaces and the arrow around the ID make it match as a whole word of the line. The count
  // means something only if the simulator ran with --verbose; without those lines it is 0 for any
  // ID.
  const std::string marker = " to " + id + " ->";
  for (std::size_t at = simOut.find(marker); at != std::string::npos;
       at = simOut.find(marker, at + 1)) {
    ++count;
  }
  return count;
}

// Two decimals are enough for the 0.1 s steps used here: adapter 29 of a row starting at 0.3 gives
// "3.20". Steps under 0.01 s would round to the same text.
std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}

using StationEndToEnd = CliEndToEnd;

// The arrivals spread from 0.3 s to 3.2 s, so adapters are found while earlier ones are being
// programmed or already done. The report, the station events and the simulator's images are then
// checked against one another for the same thirty IDs.
TEST_F(StationEndToEnd, ThirtyArrivingAdaptersAreEachProgrammedOnceAndCountEndsTheStation) {
  const auto ids = Ids(0x0B01, 30);
  std::vector<std::string> sim = AdapterOptions(ids);
  // One arrives every 100 ms; two of them refuse their third record.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    sim.insert(sim.end(),
               {"--appear-after", ids[i] + "=" + Seconds(0.3 + 0.1 * static_cast<double>(i))});
  }
  // These are the 5th and the 17th to arrive, at 0.7 s and 1.9 s, so the station has to carry on
  // past a failure twice.
  sim.insert(sim.end(), {"--error-at", "0B05=3:0040", "--error-at", "0B11=3:0040"});
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.22.1", sim));
  // A record carries 24 bytes, so the sizes here are written as 24 times the number of records:
  // this image is 10 records, or 240 bytes.
  const Bytes firmware = RandomBytes(24 * 10, 221);
  const auto report = dir_ / "station.jsonl";

  const CliRun run =
      Cli({"--json", "--ack-timeout", "200", "--tries", "2", "program", "--all", "--capture",
           "--watch", "--interval", "0.1", "--gone-after", "2", "--count", "30", "--report",
           report.string(), WriteFile("fw.dvf", firmware)});
  EXPECT_EQ(run.exit, 1) << run.err;
  const auto results = Events(run, "result");
  // This has to be a fatal check, because the next line indexes the first element.
  ASSERT_EQ(results.size(), 1u) << run.out;
  EXPECT_EQ(results[0]["message"],
            "28 of 30 adapters complete; not complete: 0B05 (adapter-error), 0B11 "
            "(adapter-error)");

  const auto rows = ReportRows(report);
  ASSERT_EQ(rows.size(), 30u);
  std::set<std::string> programmed;
  for (const auto& row : rows) {
    const std::string id = row["id"];
    // Thirty rows together with thirty successful inserts mean that no ID is missing and none is
    // there twice; either check alone would leave one of the two open.
    EXPECT_TRUE(programmed.insert(id).second) << id << " programmed twice";
    if (id == "0B05" || id == "0B11") {
      EXPECT_EQ(row["outcome"], "adapter-error") << id;
      // The refused record counts as sent: two accepted and the third one refused make 3.
      EXPECT_EQ(row["records_sent"], 3) << id;
    } else {
      EXPECT_EQ(row["outcome"], "complete") << id;
    }
  }
  // Each appeared once and none went.
  std::map<std::string, int> appeared;
  for (const auto& event : Events(run, "station")) {
    // A programmed adapter stays on its fixture until the station ends. If the station took it for
    // gone, the "gone" event would fail here, even if the adapter was not programmed again.
    EXPECT_EQ(event["change"], "appeared") << event.dump();
    ++appeared[event["adapter"].get<std::string>()];
  }
  EXPECT_EQ(appeared.size(), 30u);
  for (const auto& [id, times] : appeared) EXPECT_EQ(times, 1) << id;

  // The simulator writes the image of an adapter that is still present when it ends, so it has to
  // be stopped before the images are read.
  StopSim();
  for (const std::string& id : ids) {
    if (id != "0B05" && id != "0B11") {
      EXPECT_EQ(Image(id), firmware) << id;
    }
  }
}

// 0C01 is away from 1 s to 2 s, longer than the 0.4 s of --gone-after, so its absence alone makes
// it gone. The count of 3 is made up of 0C01, 0C02 and 0C01 again, and the station cannot reach it
// unless the return is taken as a new unit.
TEST_F(StationEndToEnd, AnAdapterThatLeavesAndComesBackIsProgrammedAgain) {
  std::vector<std::string> sim = AdapterOptions({"0C01", "0C02"});
  sim.insert(sim.end(), {"--leave-after", "0C01=1", "--appear-after", "0C01=2"});
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.22.2", sim));
  const Bytes firmware = RandomBytes(24 * 10, 222);
  const auto report = dir_ / "station.jsonl";
  const CliRun run = Cli({"--json", "--ack-timeout", "200", "program", "--all", "--capture",
                          "--watch", "--interval", "0.1", "--gone-after", "0.4", "--count", "3",
                          "--report", report.string(), WriteFile("fw.dvf", firmware)});
  EXPECT_EQ(run.exit, 0) << run.err;

  std::vector<std::string> order;
  // The rows are read as a list because 0C01 has two of them; a lookup by ID could not show both.
  for (const auto& row : ReportRows(report)) {
    EXPECT_EQ(row["outcome"], "complete") << row.dump();
    order.push_back(row["id"]);
  }
  // Which of the two adapters finishes first is not fixed, so the IDs are sorted and only how
  // often each occurs is compared.
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<std::string>{"0C01", "0C01", "0C02"}));
  std::vector<std::string> changes;
  for (const auto& event : Events(run, "station")) {
    if (event["adapter"] == "0C01") changes.push_back(event["change"]);
  }
  // Here the order does matter: the "gone" must lie between the two appearances.
  EXPECT_EQ(changes, (std::vector<std::string>{"appeared", "gone", "appeared"}));

  // The first unit's image was written when it left, the second one's at the end.
  const std::string simOut = StopSim();
  // Counting the simulator's lines shows that both units with this ID received all 240 bytes,
  // which the single image compared below cannot show.
  std::size_t written = 0;
  for (std::size_t at = simOut.find("image 0C01: 240 bytes"); at != std::string::npos;
       at = simOut.find("image 0C01: 240 bytes", at + 1)) {
    ++written;
  }
  EXPECT_EQ(written, 2u) << simOut;
  EXPECT_EQ(Image("0C01"), firmware);
  EXPECT_EQ(Image("0C02"), firmware);
}

// With --parallel 1 the three adapters are in three different states at the interrupt: 0D01 done,
// 0D02 running and 0D03 waiting. There is no --count, so the signal is what ends this station.
TEST_F(StationEndToEnd, CtrlCMidStationWritesARowForEveryAdapterThatAppeared) {
  // 0D02 and 0D03 take 5 ms a record: 400 records keep them busy for seconds.
  std::vector<std::string> sim = AdapterOptions({"0D01", "0D02", "0D03"});
  sim.insert(sim.end(), {"--ack-delay", "0D02=5", "--ack-delay", "0D03=5"});
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.22.3", sim));
  const auto report = dir_ / "station.jsonl";
  ChildProcess cli(TGU_CLI_PATH, Aimed({"program", "--all", "--capture", "--watch", "--interval",
                                        "0.1", "--parallel", "1", "--report", report.string(),
                                        WriteFile("fw.dvf", RandomBytes(24 * 400, 223))}));
  // Waiting for this line puts the signal inside 0D02's run. Sent earlier, it could find 0D01
  // unfinished and the expected outcomes would not hold.
  ASSERT_TRUE(cli.WaitForLine("0D02: Programming from ")) << cli.Out() << cli.Err();

  const auto interrupted = std::chrono::steady_clock::now();
  const auto exit = cli.Finish(SIGINT, 5s);
  // Finish is given 5 s so that a slow stop still yields its exit code and output, while this
  // tighter limit is the one that judges how promptly the command stops.
  EXPECT_LT(std::chrono::steady_clock::now() - interrupted, 2s);
  EXPECT_EQ(exit, 4) << cli.Err();
  EXPECT_TRUE(Contains(cli.Out(), "stopped: 1 of 3 adapters complete")) << cli.Out();
  std::map<std::string, std::string> outcome;
  std::map<std::string, std::string> detail;
  for (const auto& row : ReportRows(report)) {
    outcome[row["id"]] = row["outcome"];
    detail[row["id"]] = row["detail"];
  }
  // Comparing the whole map also catches an adapter without a row and a row for an ID that was not
  // simulated.
  EXPECT_EQ(outcome, (std::map<std::string, std::string>{
                         {"0D01", "complete"}, {"0D02", "interrupted"}, {"0D03", "interrupted"}}));
  // 0D02 and 0D03 share the outcome "interrupted"; the detail is what tells an adapter that was
  // still waiting from one stopped in the middle of its run.
  EXPECT_EQ(detail["0D03"], "interrupted before it started");
}

// The same roll-out is run twice on the same address, once with 0E02 refusing its third record and
// once without. Each pass stops its simulator before the next one starts, and writes its own
// report so that the rows read belong to one run.
TEST_F(StationEndToEnd, AFailingCanaryKeepsEveryRequestFromTheOthers) {
  const std::vector<std::string> ids{"0E01", "0E02", "0E03", "0E04"};
  const Bytes firmware = RandomBytes(24 * 10, 224);
  const std::string file = WriteFile("fw.dvf", firmware);
  const struct {
    bool canaryFails;
    int exit;
  } cases[] = {{true, 1}, {false, 0}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.canaryFails ? "a canary fails" : "the canaries complete");
    std::vector<std::string> sim = AdapterOptions(ids);
    sim.push_back("--verbose");
    if (test.canaryFails) sim.insert(sim.end(), {"--error-at", "0E02=3:0040"});
    ASSERT_NO_FATAL_FAILURE(StartSim("127.0.22.4", sim));
    const auto report = dir_ / (test.canaryFails ? "failed.jsonl" : "passed.jsonl");
    // 0E03 first: the canaries are the first in ID order, not in the order named.
    const CliRun run = Cli({"--ack-timeout", "200", "program", "--ids", "0E03,0E02,0E04,0E01",
                            "--capture", "--canary", "2", "--report", report.string(), file});
    EXPECT_EQ(run.exit, test.exit) << run.err;
    const auto rows = ReadReport(report);
    ASSERT_EQ(rows.size(), 4u);
    const std::string simOut = StopSim();
    // A count above zero for an adapter that was programmed proves that the simulator's lines are
    // there and the marker matches; without it the zeros expected below would prove nothing.
    EXPECT_GT(RequestsTo(simOut, "0E01"), 0);
    if (test.canaryFails) {
      EXPECT_EQ(rows.at("0E01")["outcome"], "complete");
      EXPECT_EQ(rows.at("0E02")["outcome"], "adapter-error");
      for (const char* id : {"0E03", "0E04"}) {
        EXPECT_EQ(rows.at(id)["outcome"], "not-started") << id;
        EXPECT_EQ(rows.at(id)["detail"], "canary failed: 0E02 (adapter-error)") << id;
        // An adapter that was held back carries the exit code of the failure that held it back,
        // and an empty start time because it had no run.
        EXPECT_EQ(rows.at(id)["exit"], 1) << id;
        EXPECT_EQ(rows.at(id)["start"], "") << id;
        // Nothing at all went to them after the status request that every adapter hears.
        EXPECT_EQ(RequestsTo(simOut, id), 0) << id;
      }
    } else {
      for (const std::string& id : ids) EXPECT_EQ(rows.at(id)["outcome"], "complete") << id;
      // The rest began only after both canaries ended.
      const std::string canariesEnd = std::max(rows.at("0E01")["end"].get<std::string>(),
                                               rows.at("0E02")["end"].get<std::string>());
      for (const char* id : {"0E03", "0E04"}) {
        // Equal times are accepted, because a start may fall in the same tick of the report's
        // clock as the canary's end.
        EXPECT_GE(rows.at(id)["start"].get<std::string>(), canariesEnd) << id;
      }
      for (const std::string& id : ids) EXPECT_EQ(Image(id), firmware) << id;
    }
  }
}

// The canary's 30 records at 40 ms each take at least 1.2 s, and the other two adapters appear at
// 0.4 s, so they are known to the station and have to wait.
TEST_F(StationEndToEnd, AStationsCanaryIsTheFirstToAppearAndTheOthersWaitForIt) {
  const Bytes firmware = RandomBytes(24 * 30, 228);
  const std::string file = WriteFile("fw.dvf", firmware);
  const struct {
    bool canaryFails;
    int exit;
  } cases[] = {{true, 1}, {false, 0}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.canaryFails ? "the canary fails" : "the canary completes");
    // 0E13 is there first, so it is the canary although its ID is the highest; it takes 40 ms a
    // record, and the others appear while it runs.
    std::vector<std::string> sim = AdapterOptions({"0E11", "0E12", "0E13"});
    sim.insert(sim.end(), {"--ack-delay", "0E13=40", "--appear-after", "0E11=0.4", "--appear-after",
                           "0E12=0.4"});
    // Only the failing canary's case counts requests: a Windows test reads the simulator's lines
    // only at its end, and a full pipe would stall the simulator of a whole station run.
    if (test.canaryFails) sim.insert(sim.end(), {"--verbose", "--error-at", "0E13=20:0040"});
    ASSERT_NO_FATAL_FAILURE(StartSim("127.0.22.8", sim));
    const auto report = dir_ / (test.canaryFails ? "failed.jsonl" : "passed.jsonl");
    const CliRun run =
        Cli({"--ack-timeout", "500", "program", "--all", "--capture", "--watch", "--interval",
             "0.1", "--count", "3", "--canary", "1", "--report", report.string(), file});
    EXPECT_EQ(run.exit, test.exit) << run.err;
    const auto rows = ReadReport(report);
    ASSERT_EQ(rows.size(), 3u);
    // Stopping the simulator gives both its remaining output, for the request counts, and the
    // images read in the other case.
    const std::string simOut = StopSim();
    if (test.canaryFails) {
      EXPECT_EQ(rows.at("0E13")["outcome"], "adapter-error");
      for (const char* id : {"0E11", "0E12"}) {
        EXPECT_EQ(rows.at(id)["outcome"], "not-started") << id;
        EXPECT_EQ(rows.at(id)["detail"], "canary failed: 0E13 (adapter-error)") << id;
        EXPECT_EQ(rows.at(id)["exit"], 1) << id;
        EXPECT_EQ(RequestsTo(simOut, id), 0) << id;
      }
    } else {
      for (const char* id : {"0E11", "0E12", "0E13"}) {
        EXPECT_EQ(rows.at(id)["outcome"], "complete") << id;
        EXPECT_EQ(Image(id), firmware) << id;
      }
      for (const char* id : {"0E11", "0E12"}) {
        EXPECT_GE(rows.at(id)["start"].get<std::string>(),
                  rows.at("0E13")["end"].get<std::string>())
            << id;
      }
    }
  }
}

// Three adapters would refuse a record, one more than --max-failures allows, and the last in
// order, 0F0A, must not be reached. With two runs at a time the exact number of failures depends
// on timing, so it is checked as a range.
TEST_F(StationEndToEnd, MaxFailuresStopsTheStartsAndTheRunningOnesFinish) {
  const auto ids = Ids(0x0F01, 10);
  std::vector<std::string> sim = AdapterOptions(ids);
  sim.insert(sim.end(), {"--verbose", "--error-at", "0F02=3:0040", "--error-at", "0F03=3:0040",
                         "--error-at", "0F07=3:0040"});
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.22.5", sim));
  const auto report = dir_ / "report.jsonl";
  constexpr int kParallel = 2;
  const CliRun run = Cli({"--ack-timeout", "200", "program", "--all", "--capture", "--parallel",
                          std::to_string(kParallel), "--max-failures", "2", "--report",
                          report.string(), WriteFile("fw.dvf", RandomBytes(24 * 30, 225))});
  EXPECT_EQ(run.exit, 1) << run.err;
  const auto rows = ReadReport(report);
  ASSERT_EQ(rows.size(), 10u);
  const std::string simOut = StopSim();
  int failed = 0;
  int notStarted = 0;
  for (const auto& [id, row] : rows) {
    const std::string outcome = row["outcome"];
    if (outcome == "adapter-error") {
      ++failed;
    } else if (outcome == "not-started") {
      ++notStarted;
      EXPECT_EQ(row["detail"], "stopped after 2 failures") << id;
      // The row says that the adapter was not started, and the simulator's side confirms that
      // nothing was addressed to it.
      EXPECT_EQ(RequestsTo(simOut, id), 0) << id;
    } else {
      EXPECT_EQ(outcome, "complete") << id;
    }
  }
  // Two failures, and at most the runs already going when the second came.
  EXPECT_GE(failed, 2);
  // The second failure frees its own slot, so at most kParallel - 1 other runs are still going and
  // may fail too: 2 + 2 - 1 = 3.
  EXPECT_LE(failed, 2 + kParallel - 1);
  EXPECT_GE(notStarted, 1);
  EXPECT_EQ(rows.at("0F0A")["outcome"], "not-started");
}

// 0A12 answers two records and then falls silent, so its run can end only by the deadline or by
// using up its tries: 20 tries of 300 ms are 6 s, against a deadline of 0.8 s.
TEST_F(StationEndToEnd, DeadlineEndsASilentAdaptersRunOnTimeWhileTheOthersComplete) {
  std::vector<std::string> sim = AdapterOptions({"0A11", "0A12", "0A13"});
  sim.insert(sim.end(), {"--silent-after", "0A12=2"});
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.22.6", sim));
  const Bytes firmware = RandomBytes(24 * 20, 226);
  const auto report = dir_ / "report.jsonl";
  // Without the deadline 0A12's third record would be tried for six seconds.
  const auto start = std::chrono::steady_clock::now();
  const CliRun run =
      Cli({"--ack-timeout", "300", "--tries", "20", "program", "--all", "--capture", "--deadline",
           "0.8", "--report", report.string(), WriteFile("fw.dvf", firmware)});
  // The limit lies between the two possible endings: well above 0.8 s to leave room for a slow
  // machine, and below the 6 s that the tries would take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_EQ(run.exit, 3) << run.err;
  const auto rows = ReadReport(report);
  ASSERT_EQ(rows.size(), 3u);
  const auto& late = rows.at("0A12");
  EXPECT_EQ(late["outcome"], "deadline");
  EXPECT_EQ(late["exit"], 3);
  // Records are counted, not transmissions: the third one is sent again after each 300 ms without
  // an answer, and the number stays 3.
  EXPECT_EQ(late["records_sent"], 3);
  EXPECT_EQ(late["detail"], "not done within the deadline of 0.8 s, at record 3 of 20");
  EXPECT_GE(late["seconds"].get<double>(), 0.8);
  // The lower bound shows that the run was not given up early; the upper one leaves 1.2 s for a
  // loaded machine.
  EXPECT_LT(late["seconds"].get<double>(), 2.0);
  EXPECT_EQ(rows.at("0A11")["outcome"], "complete");
  EXPECT_EQ(rows.at("0A13")["outcome"], "complete");
  StopSim();
  EXPECT_EQ(Image("0A11"), firmware);
  EXPECT_EQ(Image("0A13"), firmware);
}

// --count 2 takes the first two; the two that appear while those run get rows that say why they
// were not programmed, nothing but the status request reaches them, and the exit says so.
TEST_F(StationEndToEnd, AdaptersThatAppearPastCountHaveRowsAndTheExitSaysTheyWereNotProgrammed) {
  std::vector<std::string> sim = AdapterOptions({"0A31", "0A32", "0A33", "0A34"});
  // 40 records at 20 ms each keep the first two busy for at least 0.8 s, so the two that appear at
  // 0.4 s do so while the station is still running.
  sim.insert(sim.end(), {"--ack-delay", "0A31=20", "--ack-delay", "0A32=20", "--appear-after",
                         "0A33=0.4", "--appear-after", "0A34=0.4"});
#ifndef _WIN32
  // A Windows test reads the simulator's lines only at its end: a full pipe would stall it.
  sim.push_back("--verbose");
#endif
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.22.9", sim));
  const auto report = dir_ / "station.jsonl";
  const CliRun run = Cli({"--json", "--ack-timeout", "500", "program", "--all", "--capture",
                          "--watch", "--interval", "0.1", "--count", "2", "--report",
                          report.string(), WriteFile("fw.dvf", RandomBytes(24 * 40, 229))});
  EXPECT_EQ(run.exit, 4) << run.err;
  const auto results = Events(run, "result");
  ASSERT_EQ(results.size(), 1u) << run.out;
  // Searching backwards from position 0 tests whether the message starts with this text; what
  // follows the semicolon is left open.
  EXPECT_EQ(results[0]["message"].get<std::string>().rfind("2 of 4 adapters complete; ", 0), 0u)
      << results[0];
  // The late adapters are announced like the first two: four events for four adapters, so none of
  // them was reported gone either.
  EXPECT_EQ(Events(run, "station").size(), 4u) << run.out;
  const auto rows = ReadReport(report);
  ASSERT_EQ(rows.size(), 4u);
  const std::string simOut = StopSim();
  for (const char* id : {"0A31", "0A32"}) EXPECT_EQ(rows.at(id)["outcome"], "complete") << id;
  for (const char* id : {"0A33", "0A34"}) {
    EXPECT_EQ(rows.at(id)["outcome"], "not-started") << id;
    EXPECT_EQ(rows.at(id)["detail"], "the station ended after --count 2") << id;
    EXPECT_EQ(rows.at(id)["exit"], 4) << id;
#ifndef _WIN32
    EXPECT_EQ(RequestsTo(simOut, id), 0) << id;
#endif
  }
}

// A report deleted, or replaced by another file, during a station: the next row finds it at
// once, the command ends in a local failure that says so, and the file in its place is left as
// it is.
TEST_F(StationEndToEnd, AReportDeletedOrReplacedDuringTheStationIsALocalFailure) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows lets nobody delete or replace a file that is open, as the report is";
#endif
  const Bytes firmware = RandomBytes(24 * 10, 230);
  // Each pass has its own file name, so the file left behind by one cannot be mistaken for the
  // report of the other.
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "deleted");
    std::vector<std::string> sim = AdapterOptions({"0A41", "0A42"});
    // The late arrival leaves time to see the first row and change the file before the second row
    // is due.
    sim.insert(sim.end(), {"--appear-after", "0A42=1.5"});
    ASSERT_NO_FATAL_FAILURE(StartSim("127.0.22.10", sim));
    const auto report = dir_ / (replace ? "replaced.csv" : "deleted.csv");
    ChildProcess cli(
        TGU_CLI_PATH,
        Aimed({"--ack-timeout", "500", "program", "--all", "--capture", "--watch", "--interval",
               "0.1", "--count", "2", "--report", report.string(), WriteFile("fw.dvf", firmware)}));
    // The first adapter's row is in the file; the second one comes after the change.
    bool firstRow = false;
    // The file is opened anew on each try, up to 100 times 20 ms or 2 s, and the loop ends as soon
    // as the row is seen.
    for (int i = 0; i < 100 && !firstRow; ++i) {
      std::this_thread::sleep_for(20ms);
      std::ifstream file(report);
      firstRow =
          std::string(std::istreambuf_iterator<char>(file), {}).find("0A41,") != std::string::npos;
    }
    ASSERT_TRUE(firstRow) << cli.Err();
    const std::string theirs = "id,theirs\r\n";
    if (replace) {
      WriteFile("theirs.csv", Bytes(theirs.begin(), theirs.end()));
      // The other file is written under its own name and then renamed over the report. Writing to
      // the report's path directly would change the contents of the file the station has open
      // instead of putting another in its place.
      std::filesystem::rename(dir_ / "theirs.csv", report);
    } else {
      std::filesystem::remove(report);
    }
    const CliRun run = Collect(cli);
    StopSim();
    // Both adapters complete, as the message below says, and still the exit is 4: the lost report
    // alone decides it.
    EXPECT_EQ(run.exit, 4) << run.err;
    const std::string problem = report.string() + ": cannot be written: " +
                                (replace ? "it was replaced by another file while the command ran"
                                         : "it was deleted while the command ran");
    EXPECT_TRUE(Contains(run.err, problem)) << run.err;
    EXPECT_TRUE(Contains(run.out, "2 of 2 adapters complete; the report is incomplete: " + problem))
        << run.out;
    if (replace) {
      // Binary mode keeps the CR LF as it is, so the comparison covers every byte. A row added by
      // the station would make the file longer and fail here.
      std::ifstream file(report, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), theirs);
    } else {
      // The station must not create the report again either, since a new file would hold the
      // second row without the first.
      EXPECT_FALSE(std::filesystem::exists(report));
    }
  }
}

// Within --gone-after a unit is taken off the fixture and another with its ID, fresh from
// power-on, put in its place: it is programmed as a new unit. The one beside it, programmed and
// left in loader mode on the fixture, is programmed once.
TEST_F(StationEndToEnd, AUnitReplacedWithinGoneAfterIsANewUnitAndOneThatStaysIsNot) {
  std::vector<std::string> sim = AdapterOptions({"0C11", "0C12"});
  // The gap of 0.3 s is far below the 5 s of --gone-after, so elapsed time cannot be what makes
  // 0C11 gone. If the change went unnoticed, there would be no third unit to reach --count 3.
  sim.insert(sim.end(), {"--leave-after", "0C11=1", "--appear-after", "0C11=1.3"});
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.22.11", sim));
  const Bytes firmware = RandomBytes(24 * 10, 231);
  const auto report = dir_ / "station.jsonl";
  const CliRun run = Cli({"--json", "--ack-timeout", "500", "program", "--all", "--capture",
                          "--watch", "--interval", "0.1", "--gone-after", "5", "--count", "3",
                          "--report", report.string(), WriteFile("fw.dvf", firmware)});
  EXPECT_EQ(run.exit, 0) << run.err;
  std::vector<std::string> order;
  for (const auto& row : ReportRows(report)) {
    EXPECT_EQ(row["outcome"], "complete") << row.dump();
    order.push_back(row["id"]);
  }
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<std::string>{"0C11", "0C11", "0C12"}));
  std::map<std::string, std::vector<std::string>> changes;
  for (const auto& event : Events(run, "station")) {
    // Grouping by adapter keeps the order within each one and leaves open how the events of the
    // two interleave.
    changes[event["adapter"]].push_back(event["change"]);
  }
  EXPECT_EQ(changes["0C11"], (std::vector<std::string>{"appeared", "gone", "appeared"}));
  EXPECT_EQ(changes["0C12"], std::vector<std::string>{"appeared"});
  StopSim();
  EXPECT_EQ(Image("0C11"), firmware);
  EXPECT_EQ(Image("0C12"), firmware);
}

#ifndef _WIN32
// The station runs inside a detached tmux session, which gives it a real terminal, and the test
// reads back what the pane shows once the command has ended.
TEST_F(StationEndToEnd, TheScreenOnATerminalShowsPassAndFailAndTheTotals) {
  const std::string tmux = "/usr/bin/tmux";
  if (!std::filesystem::exists(tmux)) GTEST_SKIP() << "tmux is not installed";
  std::vector<std::string> sim = AdapterOptions({"0A21", "0A22", "0A23"});
  sim.insert(sim.end(), {"--error-at", "0A22=3:0040", "--appear-after", "0A23=0.8"});
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.22.7", sim));
  std::string command = TGU_CLI_PATH;
  for (const std::string& arg :
       Aimed({"--ack-timeout", "200", "--quiet", "--history", "off", "program", "--all",
              "--capture", "--watch", "--interval", "0.1", "--count", "3",
              WriteFile("fw.dvf", RandomBytes(24 * 10, 227))})) {
    // The quotes keep each argument whole in the shell that tmux starts; this holds as long as no
    // argument contains a single quote itself.
    command += " '" + arg + "'";
  }
  // The echoed line tells the polling loop that the station has ended and carries its exit code.
  // The sleep keeps the session open, which would otherwise close with the command and take its
  // screen along.
  command += "; echo station-exit $?; sleep 60";
  // A server of the test's own, gone with the test.
  const std::string server = "tgu-station-test-" + std::to_string(getpid());
  const auto runTmux = [&](std::vector<std::string> args) {
    // The server name has to come before the tmux command, so it is put at the front, and each
    // call reaches the same server.
    args.insert(args.begin(), {"-L", server});
    ChildProcess process(tmux, args);
    process.Finish(0, 10s);
    return process.Out();
  };
  // A detached session has no terminal to take its size from, so the size is given: 100 columns by
  // 30 rows.
  runTmux({"new-session", "-d", "-s", "station", "-x", "100", "-y", "30", command});
  std::string pane;
  // Polls up to 150 times, 100 ms apart, so for 15 s and the time of the calls. On a timeout the
  // last screen is kept and shown by the checks below.
  for (int i = 0; i < 150 && !Contains(pane, "station-exit"); ++i) {
    std::this_thread::sleep_for(100ms);
    pane = runTmux({"capture-pane", "-p", "-t", "station"});
  }
  // The server is ended before the checks, so it and the sleeping shell are gone whatever they
  // find.
  runTmux({"kill-server"});
  EXPECT_TRUE(Contains(pane, "station-exit 1")) << pane;
  EXPECT_TRUE(Contains(pane, "PASS 0A21  ")) << pane;
  EXPECT_TRUE(Contains(pane, "FAIL 0A22  programming aborted at record 3")) << pane;
  EXPECT_TRUE(Contains(pane, "PASS 0A23  ")) << pane;
  EXPECT_TRUE(Contains(pane, "station: 2 passed, 1 failed, 0 running, ")) << pane;
  EXPECT_TRUE(Contains(pane, " per hour")) << pane;
  // The block drawn in place leaves no stale copies of itself behind.
  EXPECT_EQ(pane.find("station: "), pane.rfind("station: ")) << pane;
}
#endif

}  // namespace
}  // namespace tgu::testing
