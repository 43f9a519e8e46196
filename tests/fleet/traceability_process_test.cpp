// A production line's traceability with the real tgu-cli against the real tgu-sim: images that
// are not approved, the batch in the records and the report, a log file per unit (also of a unit
// killed mid-run), and the history's summaries, filters and local times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "cli_end_to_end.h"
#include "history/history_time.h"
#include "history/sha256.h"
#include "history_end_to_end.h"
#include "random_bytes.h"
#include "scoped_env.h"

namespace tgu::testing {
namespace {

// Splits at each newline and drops one trailing carriage return, so CRLF reports and LF logs
// compare alike. Empty lines inside the text are kept, a newline at the very end adds no empty
// line, and empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Binary mode leaves line ends as they are on disk; Lines() deals with them. A file that cannot be
// opened reads as empty text, which is why callers check that they got lines.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), {});
}

// RFC 4180 fields of one line, enough for the history's CSV (no line breaks inside fields).
std::vector<std::string> CsvFields(const std::string& line) {
  // Starting with one empty field means `fields.back()` is valid from the first character on, and
  // an empty line gives one empty field.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Has to be tested before the single quote below: inside quotes a doubled quote is one literal
    // quote, and the second is skipped. So `"WO-9 ""rev B"""` opens, takes `WO-9 `, a quote, `rev
    // B`, a quote, and the last character closes it.
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      // Only a comma outside quotes ends a field; one inside falls through and is kept as text. A
      // comma at the end of the line leaves an empty last field.
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// A CSV with a header as one map per row.
std::vector<std::map<std::string, std::string>> CsvRows(const std::string& text) {
  const auto lines = Lines(text);
  std::vector<std::map<std::string, std::string>> rows;
  if (lines.empty()) return rows;
  const auto header = CsvFields(lines[0]);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto fields = CsvFields(lines[i]);
    std::map<std::string, std::string> row;
    // Stops at the shorter of header and row. A column the row lacks gets no key, so a test's
    // `at()` on it throws instead of reading an empty value.
    for (std::size_t f = 0; f < header.size() && f < fields.size(); ++f) row[header[f]] = fields[f];
    rows.push_back(std::move(row));
  }
  return rows;
}

// Adds one history database per test and a configuration folder of the test's own to the
// end-to-end fixture. Runs through WithHistory() append to the database and ListHistory() reads it
// back, so a test's records add up over its runs.
class TraceabilityEndToEnd : public CliEndToEnd {
 protected:
  std::string History() const { return (dir_ / "history.sqlite").string(); }
  CliRun WithHistory(std::vector<std::string> args) {
    // The option goes in front of the subcommand, so callers pass their arguments starting with
    // `program`.
    args.insert(args.begin(), {"--history", History()});
    return Cli(std::move(args));
  }
  // Starts tgu-cli itself instead of going through Cli(), as the history is read from the file
  // alone; it is also called after the simulator has been stopped.
  CliRun ListHistory(std::vector<std::string> args) {
    args.insert(args.begin(), {"--history", History(), "history"});
    ChildProcess cli(TGU_CLI_PATH, args);
    return Collect(cli);
  }
  // The INI file tgu-cli finds in the user's configuration folder (none lies beside it).
  void WriteIni(const std::string& text) {
    const auto folder = dir_ / "config" / "tgu-loader";
    std::filesystem::create_directories(folder);
    // Opening the file truncates it, so each call replaces the earlier settings and empty text
    // removes them. The temporary stream closes at the end of the statement, before any tgu-cli
    // starts.
    std::ofstream(folder / "tgu-cli.INI", std::ios::binary) << text;
  }
  // Set before the test body runs and inherited by the child processes, which keeps the
  // developer's own INI file out of the tests.
  ScopedEnv config_{"XDG_CONFIG_HOME", (temp_.Path() / "config").string()};
};

TEST_F(TraceabilityEndToEnd, AnImageThatIsNotApprovedIsRefusedWithNothingSent) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.34.1", AdapterOptions({"00A1", "00A2"})));
  const std::string file = WriteFile("fw.dvf", RandomBytes(24 * 20, 341));
  const std::string actual = *history::FileSha256Hex(file);
  // As long as a real SHA-256 in hex, so the refusal is about the value and not about a malformed
  // digest.
  const std::string other(64, 'e');
  const struct {
    const char* name;
    const char* ini;  // [Station] ImageSha256, or none
    std::vector<std::string> args;
    std::vector<std::string> named;  // in the message
  } cases[] = {
      {"one adapter", nullptr, {"program", "00A1", file, "--image-sha256", other}, {actual, other}},
      {"a fleet", nullptr, {"program", "--all", file, "--image-sha256", other}, {actual, other}},
      {"a station",
       nullptr,
       {"program", "--all", "--watch", "--count", "1", file, "--image-sha256", other},
       {actual, other}},
      {"the INI file's lock", "x", {"program", "--all", "--capture", file}, {actual, other}},
      // The file's own digest typed: the lock is not widened.
      {"widening the lock", "x", {"program", "00A1", file, "--image-sha256", actual}, {actual}},
  };
  for (const auto& test : cases) {
    // `ini` only switches the lock on: its text is not written, and the INI file then approves
    // `other` alone. The cases without it write an empty file, so no lock carries over from the
    // case before.
    WriteIni(test.ini ? "[Station]\nImageSha256=" + other + "\n" : "");
    const CliRun run = WithHistory(test.args);
    EXPECT_EQ(run.exit, 2) << test.name << run.out << run.err;
    for (const auto& digest : test.named) {
      // Both streams are searched, so the check does not depend on where the message is printed.
      EXPECT_TRUE(Contains(run.out + run.err, digest)) << test.name << run.out << run.err;
    }
  }
  // One simulator served all the cases, so this single count of zero requests covers every refusal
  // above.
  EXPECT_TRUE(Contains(StopSim(), "tgu-sim stopped: 0 requests, 0 ignored datagrams"));
  // A refused image leaves no record in the history either.
  ASSERT_TRUE(ListHistory({"--json"}).out.find("\"record\"") == std::string::npos);

  // Approved by the INI file (with another image), and narrowed to it on the command line.
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.34.2", AdapterOptions({"00A1", "00A2"})));
  // The lock lists two digests here, and naming one of them on the command line is accepted. No
  // --batch is given below, so the batch in the report has to come from this file.
  WriteIni("[Station]\nImageSha256=" + other + ", " + actual + "\nBatch=WO-INI\n");
  const auto report = dir_ / "report.csv";
  const CliRun run = WithHistory({"program", "--all", "--capture", "--image-sha256", actual,
                                  "--report", report.string(), file});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  for (const auto& row : CsvRows(ReadText(report))) EXPECT_EQ(row.at("batch"), "WO-INI");
}

TEST_F(TraceabilityEndToEnd, EachUnitOfAFleetHasItsOwnLogAndItsRecordNamesItAndTheBatch) {
  std::vector<std::string> sim = AdapterOptions({"00C1", "00C2", "00C3", "00C4"});
  // Only 00C3 fails; the other three complete, and that one failure makes the whole run exit with
  // 1.
  sim.insert(sim.end(), {"--error-at", "00C3=5:0040"});
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.34.3", sim));
  const std::string file = WriteFile("fw.dvf", RandomBytes(24 * 20, 343));
  const auto logs = dir_ / "logs";
  // The spaces and quotes in the batch have to survive the command line, the database and the JSON
  // output, and still match as a filter.
  const CliRun run = WithHistory({"--json", "program", "--all", "--capture", "--batch",
                                  "WO-9 \"rev B\"", "--log-dir", logs.string(), file});
  ASSERT_EQ(run.exit, 1) << run.out << run.err;

  // Each adapter's log lines as tgu-cli gave them, and its result.
  std::map<std::string, std::vector<std::string>> logged;
  std::map<std::string, nlohmann::json> results;
  for (const auto& event : Events(run, "log")) {
    // Log events without an adapter belong to the run as a whole and are not expected in any
    // unit's file.
    if (event.contains("adapter")) logged[event["adapter"]].push_back(event["text"]);
  }
  for (const auto& event : Events(run, "adapter-result")) results[event["adapter"]] = event;

  // ID, UTC start to the millisecond, and the outcome. `running`, the name of an unfinished log,
  // would fit this pattern too; the outcome check in the loop rules it out.
  const std::regex name("(00C[1-4])-[0-9]{8}T[0-9]{6}\\.[0-9]{3}Z-([a-z-]+)\\.log");
  std::map<std::string, std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(logs)) {
    std::smatch match;
    const std::string leaf = entry.path().filename().string();
    ASSERT_TRUE(std::regex_match(leaf, match, name)) << leaf;
    const std::string id = match[1];
    EXPECT_EQ(match[2], id == "00C3" ? "adapter-error" : "complete") << leaf;
    files[id] = entry.path();
  }
  ASSERT_EQ(files.size(), 4u);
  for (const auto& [id, path] : files) {
    auto lines = Lines(ReadText(path));
    ASSERT_FALSE(lines.empty()) << id;
    // The last line is the unit's result, not a log event, so it is taken off before the rest is
    // compared.
    const std::string result = lines.back();
    lines.pop_back();
    EXPECT_EQ(lines, logged[id]) << id;
    // `logged[id]` creates an empty list for an unknown ID, and two empty lists would compare
    // equal; this makes sure that there was something to compare.
    EXPECT_FALSE(lines.empty()) << id;
    const std::string outcome = results[id]["outcome"];
    EXPECT_TRUE(result.starts_with("program: " + outcome + " (exit " +
                                   std::to_string(results[id]["exit"].get<int>()) + ")"))
        << result;
    EXPECT_EQ(results[id]["log"], path.string()) << id;
  }

  // The records carry the batch and their log; the batch filters them.
  const CliRun listed = ListHistory({"--json", "--batch", "WO-9 \"rev B\""});
  ASSERT_EQ(listed.exit, 0) << listed.err;
  const auto records = Events(listed, "record");
  ASSERT_EQ(records.size(), 4u);
  for (const auto& record : records) {
    EXPECT_EQ(record["batch"], "WO-9 \"rev B\"");
    EXPECT_EQ(record["log_file"], files[record["id"]].string());
  }
  EXPECT_EQ(Events(ListHistory({"--json", "--batch", "WO-10"}), "record").size(), 0u);
}

TEST_F(TraceabilityEndToEnd, AUnitKilledMidRunLeavesItsLogWithWhatWasDone) {
  // The delayed acknowledgements and an image of 400 blocks, against 20 in the tests above, keep
  // the run going long enough to be killed in the middle.
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.34.4", {"--adapter", "00D1", "--ack-delay", "50"}));
  const std::string file = WriteFile("fw.dvf", RandomBytes(24 * 400, 344));
  const auto logs = dir_ / "logs";
  ChildProcess cli(TGU_CLI_PATH, Aimed({"--history", History(), "program", "00D1", "--capture",
                                        "--log-dir", logs.string(), file}));
  // Until the log holds the capture and a few records' lines.
  std::filesystem::path log;
  std::vector<std::string> lines;
  // Polls every 50 ms for at most 200 rounds, about 10 s, and stops as soon as four lines are
  // there.
  for (int i = 0; i < 200 && lines.size() < 4; ++i) {
    std::this_thread::sleep_for(50ms);
    std::error_code error;
    // The folder may not exist yet. With the error code the iterator then equals the end instead
    // of throwing, `log` stays empty and the next round tries again.
    for (const auto& entry : std::filesystem::directory_iterator(logs, error)) log = entry.path();
    if (!log.empty()) lines = Lines(ReadText(log));
  }
  ASSERT_GE(lines.size(), 4u) << cli.Out() << cli.Err();
  // SIGKILL cannot be caught, so tgu-cli gets no chance to flush or rename: only what had already
  // reached the file remains, still under its `-running` name.
  cli.Finish(SIGKILL);
  ASSERT_TRUE(log.filename().string().ends_with("-running.log")) << log;
  ASSERT_TRUE(std::filesystem::exists(log));
  // Every line logged before the kill is there, in the order tgu-cli wrote it.
  const auto kept = Lines(ReadText(log));
  const auto written = Lines(cli.Out());
  // The run went on between the last poll and the kill, so the file may have grown since.
  ASSERT_GE(kept.size(), lines.size());
  // Also guards the comparison below, which takes no end for `written` and would read past it if
  // the log were longer.
  ASSERT_LE(kept.size(), written.size());
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), written.begin())) << ReadText(log);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(logs), {}), 1);
}

// Seconds from start to end of a CSV row of the history, to the millisecond.
double RowSeconds(const std::map<std::string, std::string>& row) {
  const auto start = history::ParseUtcTime(row.at("start"));
  const auto end = history::ParseUtcTime(row.at("end"));
  // Cast to whole milliseconds first, then divided as a double: 10:00:00.250 to 10:00:01.500 is
  // 1250 ms, giving 1.25.
  return static_cast<double>(
             std::chrono::duration_cast<std::chrono::milliseconds>(*end - *start).count()) /
         1000.0;
}

std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

TEST_F(TraceabilityEndToEnd, SummariesAgreeWithTheRecordsAndTimesAreShownInTheLocalZone) {
  // Two hours ahead of UTC, no summer time: what the listing shows is known.
  const ScopedEnv zone("TZ", "XST-2");
  std::vector<std::string> sim =
      AdapterOptions({"00E1", "00E2", "00E3", "00E4", "00E5", "00E6", "00E7"});
  // 00E2 and 00E6 report errors and 00E3 falls silent, so both batches mix completed and failed
  // units.
  sim.insert(sim.end(), {"--error-at", "00E2=3:0040", "--silent-after", "00E3=4", "--error-at",
                         "00E6=2:0040", "--ack-delay", "00E4=3"});
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.34.5", sim));
  const std::string file = WriteFile("fw.dvf", RandomBytes(24 * 30, 345));
  // The short timeout and two tries let the silent 00E3 fail quickly. With a silent unit among
  // them the run exits with 3; the second batch, with only an adapter error, exits with 1.
  CliRun run = WithHistory({"--quiet", "--ack-timeout", "200", "--tries", "2", "program", "--ids",
                            "00E1,00E2,00E3,00E4", "--capture", "--batch", "WO-A", file});
  ASSERT_EQ(run.exit, 3) << run.out << run.err;
  // Between the two batches: the first one's records started before it.
  std::this_thread::sleep_for(20ms);
  const std::string between = history::FormatUtcTime(std::chrono::system_clock::now());
  std::this_thread::sleep_for(20ms);
  run = WithHistory(
      {"--quiet", "program", "--ids", "00E5,00E6,00E7", "--capture", "--batch", "WO-B", file});
  ASSERT_EQ(run.exit, 1) << run.out << run.err;
  // Programs 00E5 a second time without a batch, which gives the summary its `(none)` group and
  // this ID two records.
  run = WithHistory({"--quiet", "program", "00E5", file});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;

  const CliRun csv = ListHistory({"--csv"});
  ASSERT_EQ(csv.exit, 0) << csv.err;
  const auto rows = CsvRows(csv.out);
  // Four units, then three, then one.
  ASSERT_EQ(rows.size(), 8u) << csv.out;

  // The test's own counts from the records, by batch and by local day.
  struct Counts {
    int units = 0;
    int complete = 0;
    std::map<std::string, int> failed;
    std::vector<double> seconds;
  };
  std::map<std::string, Counts> byBatch;
  std::map<std::string, Counts> byDay;
  for (const auto& row : rows) {
    const auto start = *history::ParseUtcTime(row.at("start"));
    // Shifting the instant by the zone's two hours and formatting it as UTC gives the local date:
    // a start at 23:30 UTC counts for the next day.
    const std::string day = history::FormatUtcTime(start + std::chrono::hours(2)).substr(0, 10);
    // Every row is counted twice, once in its batch and once in its day, so both groupings come
    // from the same records.
    for (Counts* counts :
         {&byBatch[row.at("batch").empty() ? "(none)" : row.at("batch")], &byDay[day]}) {
      ++counts->units;
      if (row.at("outcome") == "complete") {
        ++counts->complete;
      } else {
        ++counts->failed[row.at("outcome")];
      }
      counts->seconds.push_back(RowSeconds(row));
    }
  }
  const auto check = [](const std::map<std::string, Counts>& expected, const CliRun& summary,
                        const std::string& by) {
    ASSERT_EQ(summary.exit, 0) << summary.err;
    const auto groups = CsvRows(summary.out);
    ASSERT_EQ(groups.size(), expected.size()) << summary.out;
    for (const auto& group : groups) {
      const std::string key = group.at(by);
      ASSERT_TRUE(expected.count(key)) << key;
      // A copy, as the durations are sorted below and `expected` is const.
      Counts counts = expected.at(key);
      EXPECT_EQ(group.at("units"), std::to_string(counts.units)) << key;
      EXPECT_EQ(group.at("complete"), std::to_string(counts.complete)) << key;
      int failed = 0;
      for (const char* outcome : {"adapter-error", "no-answer", "local-failure", "interrupted",
                                  "deadline", "conflict", "other"}) {
        const int count = counts.failed.count(outcome) ? counts.failed.at(outcome) : 0;
        EXPECT_EQ(group.at(outcome), std::to_string(count)) << key << " " << outcome;
        failed += std::stoi(group.at(outcome));
      }
      // `failed` is summed from the summary's own columns, so an outcome that none of them counts
      // would show up here as a missing unit.
      EXPECT_EQ(failed + counts.complete, counts.units) << key;
      // WO-A completes 2 of 4 and shows 50.0; WO-B completes 2 of 3 and shows 66.7.
      EXPECT_EQ(group.at("yield_percent"), Fixed(100.0 * counts.complete / counts.units, 1));
      auto& seconds = counts.seconds;
      std::sort(seconds.begin(), seconds.end());
      const std::size_t n = seconds.size();
      // An even count takes the mean of the two middle values: for four, indexes 1 and 2. An odd
      // count takes the middle one: for three, index 1.
      const double median = n % 2 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2;
      // Nearest rank, counted from 1: four units give ceil(3.8) = 4, so index 3, the slowest. A
      // single unit gives rank 1, index 0.
      const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(n)));
      EXPECT_EQ(group.at("median_seconds"), Fixed(median, 3)) << key;
      EXPECT_EQ(group.at("p95_seconds"), Fixed(seconds[rank - 1], 3)) << key;
    }
  };
  check(byBatch, ListHistory({"--summary", "--by", "batch", "--csv"}), "batch");
  check(byDay, ListHistory({"--summary", "--by", "day", "--csv"}), "day");
  // Fixed numbers, since the counts above come from the same database as the summary and would
  // agree with it even if a record were missing or wrong.
  EXPECT_EQ(byBatch["WO-A"].units, 4);
  EXPECT_EQ(byBatch["WO-A"].complete, 2);

  // --until: only the first batch started before the time between them.
  const auto until = Events(ListHistory({"--json", "--until", between.substr(0, 23)}), "record");
  ASSERT_EQ(until.size(), 4u);
  for (const auto& record : until) EXPECT_EQ(record["batch"], "WO-A");

  // The table shows local times with the offset, or UTC with --utc, and the file's name only.
  const CliRun table = ListHistory({"--id", "00E5", "--batch", "WO-B"});
  const CliRun utc = ListHistory({"--id", "00E5", "--batch", "WO-B", "--utc"});
  const auto record = Events(ListHistory({"--json", "--id", "00E5", "--batch", "WO-B"}), "record");
  ASSERT_EQ(record.size(), 1u);
  const auto start = *history::ParseUtcTime(record[0]["start"].get<std::string>());
  const auto shown = [](std::chrono::system_clock::time_point time, const char* offset) {
    // Keeps date and time to the second and puts a space in place of the `T`. A start at 08:00:05
    // UTC is expected as `10:00:05 +0200` in the table and `08:00:05 UTC` with --utc.
    std::string text = history::FormatUtcTime(time).substr(0, 19);
    text[10] = ' ';
    return text + " " + offset;
  };
  const auto tableLines = Lines(table.out);
  ASSERT_GE(tableLines.size(), 2u) << table.out;
  EXPECT_TRUE(tableLines[1].starts_with(shown(start + std::chrono::hours(2), "+0200")))
      << tableLines[1];
  EXPECT_TRUE(Contains(tableLines[1], " fw.dvf ")) << tableLines[1];
  EXPECT_FALSE(Contains(tableLines[1], dir_.string())) << tableLines[1];
  EXPECT_TRUE(Lines(utc.out).at(1).starts_with(shown(start, "UTC"))) << utc.out;
  // The path stays in the record.
  EXPECT_EQ(record[0]["file"], file);
}

}  // namespace
}  // namespace tgu::testing
