// The history as the real tgu-cli keeps it against the real tgu-sim: the records of a fleet and
// of single commands, listing them, --skip-current, two programs writing at once, a program
// killed mid-run, and histories that cannot be written.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "cli_end_to_end.h"
#include "history_end_to_end.h"
#include "isolated_data_home.h"
#include "random_bytes.h"

namespace tgu::testing {
namespace {

const std::vector<std::string> kEightIds{"00A1", "00A2", "00A3", "00A4",
                                         "00A5", "00A6", "00A7", "00A8"};

class HistoryEndToEnd : public CliEndToEnd {
 protected:
  std::string History() const { return (dir_ / "history.sqlite").string(); }
  // tgu-cli with the test's own history.
  CliRun WithHistory(std::vector<std::string> args) {
    args.insert(args.begin(), {"--history", History()});
    return Cli(std::move(args));
  }
  // The spool of this test program's children (their data folder is the program's own).
  static std::string SpoolPath() {
    return (std::filesystem::path(std::getenv(kDataHomeVariable)) / "tgu-loader" /
            "history.spool")
        .string();
  }
  static std::string SpoolText() {
    std::ifstream file(SpoolPath(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), {});
  }
  std::vector<nlohmann::json> Listed(std::vector<std::string> filters = {}) {
    std::vector<std::string> args{"--history", History(), "--json", "history"};
    args.insert(args.end(), filters.begin(), filters.end());
    ChildProcess cli(TGU_CLI_PATH, args);
    const CliRun run = Collect(cli);
    EXPECT_EQ(run.exit, 0) << run.out << run.err;
    return Events(run, "record");
  }
};

TEST_F(HistoryEndToEnd, AFleetsRunsAreRecordedAsItsReportSaysAndSkipCurrentLeavesTheCurrentOnes) {
  std::vector<std::string> sim = AdapterOptions(kEightIds);
  // 00A3 refuses its twelfth record; 00A4 falls silent after its fortieth.
  sim.insert(sim.end(), {"--error-at", "00A3=12:0040", "--silent-after", "00A4=40"});
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.95", sim));
  const std::string file = WriteFile("fw.dvf", RandomBytes(24 * 100, 95));
  const auto report = dir_ / "first.jsonl";
  CliRun run = WithHistory({"--ack-timeout", "200", "--tries", "2", "program", "--all", "--capture",
                            "--parallel", "3", "--report", report.string(), file});
  ASSERT_EQ(run.exit, 3) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "6 of 8 adapters complete")) << run.out;

  // One record for each row of the report, with the row's fields.
  const auto rows = ReadReport(report);
  const auto records = Listed();
  ASSERT_EQ(records.size(), 8u);
  std::set<std::string> recorded;
  for (const auto& record : records) {
    const std::string id = record["id"];
    recorded.insert(id);
    ASSERT_TRUE(rows.count(id)) << id;
    const auto& row = rows.at(id);
    EXPECT_EQ(record["operation"], "program");
    EXPECT_EQ(record["outcome"], row["outcome"]) << id;
    EXPECT_EQ(record["exit"], row["exit"]) << id;
    EXPECT_EQ(record["records"], row["records_sent"]) << id;
    EXPECT_EQ(record["records_total"], row["records_total"]) << id;
    EXPECT_EQ(record["retransmissions"], row["retransmissions"]) << id;
    EXPECT_EQ(record["detail"], row["detail"]) << id;
    EXPECT_EQ(record["sha256"], row["sha256"]) << id;
    EXPECT_EQ(record["ip_before"], row["ip"]) << id;
    EXPECT_EQ(record["start"], row["start"]) << id;
    EXPECT_EQ(record["end"], row["end"]) << id;
    EXPECT_EQ(record["file"], file);
    EXPECT_EQ(record["file_size"], 2400);
    EXPECT_EQ(record["program"], "tgu-cli");
    EXPECT_FALSE(record["station"].get<std::string>().empty());
  }
  EXPECT_EQ(recorded.size(), 8u);
  const auto failed = Listed({"--id", "a3"});
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["outcome"], "adapter-error");
  // Each adapter's latest, of the first adapters by ID as far as --limit goes.
  const auto latest = Listed({"--latest", "--limit", "3"});
  ASSERT_EQ(latest.size(), 3u);
  EXPECT_EQ(latest[0]["id"], "00A1");
  EXPECT_EQ(latest[2]["id"], "00A3");
  EXPECT_EQ(latest[2]["outcome"], "adapter-error");

  // Again with --skip-current: only the two that failed run; the others' rows say why not.
  const auto again = dir_ / "again.jsonl";
  run = WithHistory({"--ack-timeout", "200", "--tries", "2", "program", "--all", "--capture",
                     "--skip-current", "--report", again.string(), file});
  EXPECT_TRUE(Contains(run.out, "6 skipped as current")) << run.out;
  const auto second = ReadReport(again);
  ASSERT_EQ(second.size(), 8u);
  for (const std::string& id : kEightIds) {
    const auto& row = second.at(id);
    if (id == "00A3" || id == "00A4") {
      EXPECT_NE(row["outcome"], "skipped") << id;
    } else {
      EXPECT_EQ(row["outcome"], "skipped") << id;
      EXPECT_TRUE(row["detail"].get<std::string>().starts_with(
          "already carries " + row["sha256"].get<std::string>().substr(0, 12) + ", programmed "))
          << row["detail"];
    }
  }
  EXPECT_EQ(Listed().size(), 10u);  // the skipped ones did nothing to record
}

TEST_F(HistoryEndToEnd, SingleCommandsAreRecordedWhenTheyReachedTheirAdapter) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.96"));
  const std::string file = WriteFile("fw.dvf", RandomBytes(24 * 10, 96));
  ASSERT_EQ(WithHistory({"program", "00A1", file, "--capture"}).exit, 0);
  ASSERT_EQ(WithHistory({"set-ip", "00B2", "10.0.0.99"}).exit, 0);
  ASSERT_EQ(WithHistory({"reset", "12AB"}).exit, 0);
  // An adapter that never answered was not touched: nothing to record.
  ASSERT_EQ(WithHistory({"reset", "0ABC", "--wait", "100"}).exit, 3);

  const auto records = Listed();
  ASSERT_EQ(records.size(), 3u);
  std::map<std::string, nlohmann::json> byOperation;
  for (const auto& record : records) byOperation[record["operation"]] = record;
  EXPECT_EQ(byOperation["program"]["id"], "00A1");
  EXPECT_EQ(byOperation["program"]["outcome"], "complete");
  EXPECT_EQ(byOperation["program"]["records"], 10);
  EXPECT_EQ(byOperation["program"]["sha256"].get<std::string>().size(), 64u);
  EXPECT_EQ(byOperation["set-ip"]["ip_before"], "10.0.0.178");
  EXPECT_EQ(byOperation["set-ip"]["ip_after"], "10.0.0.99");
  EXPECT_EQ(byOperation["set-ip"]["outcome"], "confirmed");
  EXPECT_EQ(byOperation["reset"]["outcome"], "complete");

  // The result says where the record went; the listing's filters and forms.
  const CliRun json = WithHistory({"--json", "reset", "12AB"});
  const auto said = Events(json, "result");
  ASSERT_EQ(said.size(), 1u) << json.out;
  EXPECT_EQ(said[0].value("history", ""), "recorded in " + History()) << json.out;
  EXPECT_EQ(Listed({"--operation", "reset"}).size(), 2u);
  EXPECT_EQ(Listed({"--outcome", "confirmed"}).size(), 1u);
  EXPECT_EQ(Listed({"--limit", "1"}).size(), 1u);
  EXPECT_EQ(Listed({"--since", "2200-01-01"}).size(), 0u);
  ChildProcess csv(TGU_CLI_PATH, {"--history", History(), "history", "--csv"});
  const CliRun table = Collect(csv);
  ASSERT_EQ(table.exit, 0);
  const auto lines = table.OutLines();
  ASSERT_EQ(lines.size(), 5u) << table.out;  // the header and four records, nothing else
  EXPECT_TRUE(lines[0].starts_with("start,end,station,user,program,version,id,")) << lines[0];
  ChildProcess latest(TGU_CLI_PATH, {"--history", History(), "history", "--latest"});
  const CliRun latestRun = Collect(latest);
  EXPECT_TRUE(Contains(latestRun.out, "00A1  complete")) << latestRun.out;
}

// Ctrl-C in the middle of a run: alone or as a fleet of one, the result and the record say how far
// it got.
TEST_F(HistoryEndToEnd, AnInterruptedRunIsRecordedWithItsCountsAloneAsInAFleetOfOne) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.29.44", {"--ack-delay", "5"}));
  const std::string file = WriteFile("fw.dvf", RandomBytes(24 * 1000, 2944));
  for (const bool alone : {true, false}) {
    SCOPED_TRACE(alone ? "alone" : "a fleet of one");
    std::vector<std::string> args{"--history", History(), "--json", "program"};
    if (alone) {
      args.insert(args.end(), {"00A1", file, "--capture"});
    } else {
      args.insert(args.end(), {"--ids", "00A1", "--capture", file});
    }
    ChildProcess cli(TGU_CLI_PATH, Aimed(args));
    ASSERT_TRUE(cli.WaitForLine("Programming from ", 30s)) << cli.Out() << cli.Err();
    std::this_thread::sleep_for(300ms);  // some records at 5 ms each
    EXPECT_EQ(cli.Finish(SIGINT, 10s), 4) << cli.Err();
    const auto records = Listed({"--id", "00A1"});
    ASSERT_EQ(records.size(), 1u);
    const auto& record = records.front();
    EXPECT_EQ(record["outcome"], "interrupted");
    EXPECT_EQ(record["records_total"], 1000);
    EXPECT_GT(record["records"], 1);
    EXPECT_LT(record["records"], 1000);
    if (alone) {
      const std::string& out = cli.Out();
      ASSERT_TRUE(out.ends_with("\n")) << out;
      const auto result = nlohmann::json::parse(out.substr(out.rfind('\n', out.size() - 2) + 1));
      EXPECT_EQ(result["event"], "result");
      EXPECT_EQ(result["outcome"], "interrupted");
      EXPECT_EQ(result["records"], record["records"]);
      EXPECT_EQ(result["records_total"], 1000);
    }
    std::filesystem::remove(History());  // the next case's record is then the only one
  }
}

TEST_F(HistoryEndToEnd, TwoProgramsWritingAtOnceLoseNoRecord) {
  RunTwoFleetsAtOnce(dir_, History(), "127.0.0.97", "127.0.0.98");
}

// Killed with SIGKILL mid-run: the file opens, and every adapter whose end was reported is in it.
TEST_F(HistoryEndToEnd, AProgramKilledMidRunLeavesEveryEndedOperationOnRecord) {
  std::vector<std::string> sim = AdapterOptions(kEightIds);
  sim.insert(sim.end(), {"--ack-delay", "5"});
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.99", sim));
  const std::string file = WriteFile("fw.dvf", RandomBytes(24 * 100, 99));
  ChildProcess cli(TGU_CLI_PATH, Aimed({"--history", History(), "--json", "program", "--all",
                                        "--capture", "--parallel", "2", file}));
  std::set<std::string> ended;
  for (int i = 0; i < 3; ++i) {
    const auto line = cli.WaitForLine("\"event\":\"adapter-result\",\"adapter\":\"", 30s);
    ASSERT_TRUE(line) << cli.Out() << cli.Err();
    ended.insert(line->substr(0, 4));
  }
  cli.Finish(SIGKILL);
  const auto records = Listed();
  std::set<std::string> recorded;
  for (const auto& record : records) recorded.insert(record["id"]);
  for (const std::string& id : ended) EXPECT_TRUE(recorded.count(id)) << id;
  EXPECT_LT(records.size(), 8u);
}

struct Unwritable {
  const char* name;
  // Gives the --history text; the locked case holds its lock until the object goes.
  std::function<std::string(const std::filesystem::path& dir)> place;
  std::string reason;  // part of the warning
};

TEST_F(HistoryEndToEnd, EachChangeOfAnAddressPlanIsARecordAndWhatWasNeverSentIsNone) {
  ASSERT_NO_FATAL_FAILURE(
      StartSim("127.0.0.106", {"--adapter", "00A1=10.0.0.1", "--adapter", "00B2=10.0.0.2",
                               "--adapter", "12AB=10.0.0.3", "--ignore-set-ip", "12AB"}));
  // 00A1 keeps its address: nothing goes to it, and nothing is recorded of it.
  const std::string text = "id,ip\n00A1,10.0.0.1\n00B2,10.0.0.22\n12AB,10.0.0.33\n";
  const std::string plan = WriteFile("plan.csv", Bytes(text.begin(), text.end()));
  const CliRun run = WithHistory({"--quiet", "set-ip", "--plan", plan, "--wait", "500"});
  ASSERT_EQ(run.exit, 3) << run.out << run.err;
  const auto records = Listed({"--operation", "set-ip"});
  ASSERT_EQ(records.size(), 2u);
  std::map<std::string, nlohmann::json> byId;
  for (const auto& record : records) byId[record["id"]] = record;
  EXPECT_EQ(byId["00B2"]["ip_before"], "10.0.0.2");
  EXPECT_EQ(byId["00B2"]["ip_after"], "10.0.0.22");
  EXPECT_EQ(byId["00B2"]["outcome"], "confirmed");
  EXPECT_EQ(byId["12AB"]["ip_after"], "10.0.0.3");
  EXPECT_EQ(byId["12AB"]["outcome"], "not-confirmed");
  EXPECT_EQ(byId["12AB"]["exit"], 3);
}

TEST_F(HistoryEndToEnd, ASingleSetIpIsConfirmedByAskingAgainAndARefusedOneIsNoRecord) {
  // 00A1 acknowledges with the new address and keeps its own.
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.108", {"--ignore-set-ip", "00A1"}));
  CliRun run = WithHistory({"set-ip", "00A1", "10.0.0.50", "--wait", "500"});
  EXPECT_EQ(run.exit, 3) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out,
                       "tgu-cli: set-ip: adapter 00A1 reports 10.0.0.161, not 10.0.0.50 (asked "
                       "again "))
      << run.out;
  EXPECT_TRUE(Contains(run.out, "after the change was acknowledged)")) << run.out;
  run = WithHistory({"set-ip", "00B2", "255.255.255.255", "--wait", "200"});
  EXPECT_EQ(run.exit, 2) << run.out << run.err;

  const auto records = Listed();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["id"], "00A1");
  EXPECT_EQ(records[0]["ip_before"], "10.0.0.161");
  EXPECT_EQ(records[0]["ip_after"], "10.0.0.161");
  EXPECT_EQ(records[0]["outcome"], "not-confirmed");
  EXPECT_EQ(records[0]["exit"], 3);
}

// A history that cannot be written: the operation goes on as ever, and its record waits in the
// spool, with a warning that names the adapter, until its place takes it. The spool never holds
// a password.
TEST_F(HistoryEndToEnd, AHistoryThatCannotBeWrittenCostsAWarningAndTheRecordWaitsInTheSpool) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.100"));
  const std::string file = WriteFile("fw.dvf", RandomBytes(24 * 10, 100));
  sqlite3* locker = nullptr;
  std::string locked;
  const std::vector<Unwritable> cases{
      {"a folder that cannot be made",
       [](const std::filesystem::path& dir) {
         std::ofstream(dir / "plain") << "x";
         return (dir / "plain" / "sub" / "history.sqlite").string();
       },
       "cannot create the folder"},
      {"a file locked beyond the busy timeout",
       [&locker, &locked](const std::filesystem::path& dir) {
         locked = (dir / "locked.sqlite").string();
         // Created by tgu-cli's own schema first, then held by another connection.
         ChildProcess make(TGU_CLI_PATH, {"--history", locked, "history"});
         EXPECT_EQ(make.Finish(0, kRunLimit), 0) << make.Err();
         EXPECT_EQ(sqlite3_open(locked.c_str(), &locker), SQLITE_OK);
         EXPECT_EQ(sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
         return locked;
       },
       "history " + (dir_ / "locked.sqlite").string()},
#ifdef TGU_HAVE_POSTGRES
      {"a PostgreSQL server that refuses",
       [](const std::filesystem::path&) {
         return "postgresql://tgu:secret@127.0.0.1:" + std::to_string(UnusedTcpPort()) + "/tgu";
       },
       "127.0.0.1"},
#endif
  };
  for (const Unwritable& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string place = test.place(dir_);
    const CliRun run = Cli({"--history", place, "--json", "program", "00A1", file, "--capture"});
    EXPECT_EQ(run.exit, 0) << run.out << run.err;
    const auto results = Events(run, "result");
    ASSERT_EQ(results.size(), 1u) << run.out;
    EXPECT_EQ(results[0]["records"], 10);
    const std::string said = results[0].value("history", "");
    EXPECT_TRUE(said.starts_with("spooled: 1 of 1 records wait in " + SpoolPath())) << said;
    EXPECT_FALSE(Contains(run.out, "secret")) << "a password was shown";
    const auto warnings = Events(run, "warning");
    ASSERT_EQ(warnings.size(), 1u) << run.out;
    const std::string text = warnings[0]["text"];
    EXPECT_TRUE(Contains(text, "the record of adapter 00A1 waits in the spool " + SpoolPath()))
        << text;
    EXPECT_TRUE(Contains(text, test.reason)) << text;
  }
  EXPECT_FALSE(Contains(SpoolText(), "secret")) << "a password reached the disk";

  // The listing says what waits; once the lock is gone, the next program writes its record.
  ChildProcess waiting(TGU_CLI_PATH,
                       {"--history", (dir_ / "plain" / "h.sqlite").string(), "history"});
  const CliRun refused = Collect(waiting);
  EXPECT_EQ(refused.exit, 2);
  EXPECT_TRUE(Contains(refused.err, "; " + std::to_string(cases.size()) +
                                        " records wait in the spool " + SpoolPath()))
      << refused.err;
  sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(locker);
  ChildProcess listing(TGU_CLI_PATH, {"--history", locked, "--json", "history"});
  const CliRun listed = Collect(listing);
  ASSERT_EQ(listed.exit, 0) << listed.err;
  const auto records = Events(listed, "record");
  ASSERT_EQ(records.size(), 1u) << listed.out;
  EXPECT_EQ(records[0]["id"], "00A1");
  EXPECT_EQ(records[0]["records"], 10);
  const auto result = Events(listed, "result");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0]["spooled"], cases.size() - 1) << "the other places' records still wait";
}

// A station whose history file is locked by another program all along: no adapter waits for it,
// each one's record goes to the spool with a warning that names the adapter before its result,
// and the file gets every record, once, when the next program finds it free.
TEST_F(HistoryEndToEnd, AStationWithALockedHistoryKeepsEveryRecordInTheSpoolUntilTheFileIsFree) {
  const std::vector<std::string> ids{"00C1", "00C2", "00C3", "00C4", "00C5", "00C6"};
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.107", AdapterOptions(ids)));
  const std::string file = WriteFile("fw.dvf", RandomBytes(24 * 20, 107));
  ASSERT_EQ(WithHistory({"history"}).exit, 0);  // the file, made by tgu-cli's own schema
  sqlite3* locker = nullptr;
  ASSERT_EQ(sqlite3_open(History().c_str(), &locker), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  const CliRun run = WithHistory({"--json", "program", "--all", "--capture", "--parallel", "2",
                                  "--watch", "--interval", "0.1", "--count", "6", file});
  sqlite3_close(locker);
  EXPECT_EQ(run.exit, 0) << run.out << run.err;
  // Each adapter's warning comes when its record is spooled, before its result.
  std::set<std::string> warned;
  std::set<std::string> ended;
  for (const std::string& line : run.OutLines()) {
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (!event.is_object()) continue;
    if (event.value("event", "") == "warning") {
      const std::string text = event["text"];
      for (const std::string& id : ids) {
        if (Contains(text, "the record of adapter " + id + " waits in the spool"))
          warned.insert(id);
      }
    }
    if (event.value("event", "") == "adapter-result") {
      const std::string id = event["adapter"];
      EXPECT_TRUE(warned.count(id)) << id << " ended before its record's warning";
      ended.insert(id);
    }
  }
  EXPECT_EQ(warned.size(), ids.size()) << run.out;
  EXPECT_EQ(ended.size(), ids.size()) << run.out;

  std::multiset<std::string> recorded;
  for (const auto& record : Listed()) recorded.insert(record["id"]);
  for (const std::string& id : ids) EXPECT_EQ(recorded.count(id), 1u) << id;
  EXPECT_EQ(recorded.size(), ids.size());
}

#ifndef _WIN32
// The libraries the dynamic loader loaded for the whole of one tgu-cli run, by file name
// ("libpq.so.5"): glibc's loader lists every one it opens, at start and by dlopen, with LD_DEBUG.
std::set<std::string> LoadedLibraries(const std::filesystem::path& dir, CliRun& run,
                                      const std::vector<std::string>& args) {
  const std::filesystem::path log = dir / "loaded";
  std::filesystem::create_directories(log);
  std::vector<std::string> all{"LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + (log / "ld").string(),
                               TGU_CLI_PATH};
  all.insert(all.end(), args.begin(), args.end());
  ChildProcess cli("/usr/bin/env", all);
  run.exit = cli.Finish(0, kRunLimit);
  run.out = cli.Out();
  run.err = cli.Err();
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(log)) {
    std::ifstream file(entry.path());
    for (std::string line; std::getline(file, line);) {
      const auto at = line.find("file=");
      if (at == std::string::npos) continue;
      const auto name = line.substr(at + 5, line.find_first_of(" \t;", at) - at - 5);
      names.insert(std::filesystem::path(name).filename().string());
    }
  }
  std::filesystem::remove_all(log);
  return names;
}

// libpq and its TLS, Kerberos and LDAP libraries are loaded only for a PostgreSQL history, and
// libcrypto only where a digest is taken: a single run with the history off maps neither.
TEST_F(HistoryEndToEnd, LibrariesOfAHistoryAreLoadedOnlyWhenItIsUsed) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.107"));
  const std::string file = WriteFile("fw.dvf", RandomBytes(24 * 10, 107));
  struct Case {
    const char* name;
    std::string place;
    bool libpq;
    bool libcrypto;
    const char* history;  // the result's word on the history
  };
  const std::vector<Case> cases{
      {"off", "off", false, false, ""},
      {"a SQLite file", History(), false, true, "recorded in "},
      {"a PostgreSQL server that refuses",
       "postgresql://tgu@127.0.0.1:" + std::to_string(UnusedTcpPort()) + "/tgu", true, true,
       "spooled: "},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    CliRun run;
    const auto loaded = LoadedLibraries(
        dir_, run,
        Aimed({"--history", test.place, "--json", "program", "00A1", file, "--capture"}));
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    ASSERT_TRUE(loaded.count("libstdc++.so.6")) << "the loader's list was not read";
    EXPECT_EQ(loaded.count("libpq.so.5") > 0, test.libpq);
    EXPECT_EQ(loaded.count("libgnutls.so.30") > 0, test.libpq);
    EXPECT_EQ(loaded.count("libcrypto.so.3") > 0, test.libcrypto);
    const auto results = Events(run, "result");
    ASSERT_EQ(results.size(), 1u) << run.out;
    EXPECT_EQ(results[0]["records"], 10);
    EXPECT_TRUE(results[0].value("history", "").starts_with(test.history)) << results[0];
  }
}
#endif

}  // namespace
}  // namespace tgu::testing
