// tgu-cli programming many adapters of one real tgu-sim at once: the report, programming again
// from it, an adapter that does not answer, Ctrl-C, locate beyond the window's seventeen, and the
// report files it refuses.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli_end_to_end.h"
#include "history_end_to_end.h"
#include "random_bytes.h"

namespace tgu::testing {
namespace {

// The first fleet test uses this list both to set up the simulator and to look up its report rows.
// That test names 00A3 and 00A4 literally as its faulty adapters, so both must stay in the list.
const std::vector<std::string> kEightIds{"00A1", "00A2", "00A3", "00A4",
                                         "00A5", "00A6", "00A7", "00A8"};

// Adds reading of files and of stored images to the command-line fixture. An image is looked for
// under dir_ as images/<ID>.bin, so ClearImages and HasImage must keep naming the same directory.
class FleetEndToEnd : public CliEndToEnd {
 protected:
  // Opens in binary so that CR LF and firmware bytes come back unchanged. A file that cannot be
  // opened gives empty Bytes, so a comparison with non-empty content also fails when the file is
  // gone.
  static Bytes ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
  }
  // Empties the directory but leaves it in place, so an image found afterwards can only have been
  // written after this call. Call it while no simulator is running.
  void ClearImages() {
    std::filesystem::remove_all(dir_ / "images");
    std::filesystem::create_directories(dir_ / "images");
  }
  bool HasImage(const std::string& id) const {
    return std::filesystem::exists(dir_ / "images" / (id + ".bin"));
  }
};

TEST_F(FleetEndToEnd, ReportSaysWhichFailedAndWhyAndARedoTouchesOnlyThose) {
  std::vector<std::string> sim = AdapterOptions(kEightIds);
  // 00A3 refuses its twelfth record; 00A4 falls silent after its fortieth.
  sim.insert(sim.end(), {"--error-at", "00A3=12:0040", "--silent-after", "00A4=40"});
  // A fatal failure inside StartSim only returns from StartSim; the macro makes it end the test
  // too. The tests in this file use different loopback addresses, so two of them running side by
  // side would not meet on one.
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.91", sim));
  // 24 bytes make one record, so this is 300 records, the records_sent expected of the healthy
  // adapters. The faults at records 12 and 41 both lie well inside it.
  const Bytes firmware = RandomBytes(24 * 300, 91);
  const std::string file = WriteFile("fw.dvf", firmware);
  const auto report = dir_ / "first.jsonl";

  // Two tries of 200 ms let the silent adapter fail quickly. With three at a time for eight
  // adapters, some must wait for a free place, so the run also shows that a failed adapter gives
  // up its place to the next.
  CliRun run = Cli({"--ack-timeout", "200", "--tries", "2", "program", "--all", "--capture",
                    "--parallel", "3", "--report", report.string(), file});
  EXPECT_EQ(run.exit, 3) << run.out << run.err;  // the worst of adapter error (1), no answer (3)
  // Every adapter's outcome and the verdict are results, with the log lines on standard output; a
  // log of the run kept in a file holds them all.
  EXPECT_TRUE(Contains(run.out, "tgu-cli: program: 6 of 8 adapters complete; not complete: "))
      << run.out;
  EXPECT_TRUE(
      Contains(run.out, "tgu-cli: 00A3: program: programming aborted at record 12 (exit 1)"))
      << run.out;
  EXPECT_TRUE(Contains(run.out, "tgu-cli: 00A4: program: no acknowledgement of record 41 (exit 3)"))
      << run.out;
  // The other half of the check above: the per-adapter verdicts must not turn up on standard
  // error, where a log of standard output would miss them.
  EXPECT_FALSE(Contains(run.err, "(exit ")) << run.err;
  // Each adapter's lines carry its ID.
  EXPECT_TRUE(Contains(run.out,
                       "00A3: ERROR - Error during Programming\n"
                       "00A3:   record checksum error\n"
                       "00A3:   Programming Aborted\n"))
      << run.out;
  EXPECT_TRUE(Contains(run.out, "00A4: FAILED - Comms Timeout Error Programming TGU\n"));

  auto rows = ReadReport(report);
  // The count is checked before the lookups because rows[id] would add an empty row for an ID the
  // report lacks. With eight rows and eight IDs, a wrong ID in the report shows up as a failed
  // outcome below.
  ASSERT_EQ(rows.size(), 8u) << run.out;
  for (const std::string& id : kEightIds) {
    const auto& row = rows[id];
    if (id == "00A3") {
      EXPECT_EQ(row["outcome"], "adapter-error");
      EXPECT_EQ(row["exit"], 1);
      // The refused record counts as sent: eleven were accepted and the twelfth was answered with
      // the error.
      EXPECT_EQ(row["records_sent"], 12);
      EXPECT_EQ(row["detail"],
                "programming aborted at record 12: in loader mode, record checksum error");
    } else if (id == "00A4") {
      EXPECT_EQ(row["outcome"], "no-answer");
      EXPECT_EQ(row["exit"], 3);
      // Forty records were acknowledged and the 41st was sent without an answer. Its second try is
      // counted in retransmissions and not here, so --tries 2 gives 41 and 1 rather than 42.
      EXPECT_EQ(row["records_sent"], 41);
      EXPECT_EQ(row["retransmissions"], 1);
      EXPECT_EQ(row["detail"], "no acknowledgement of record 41");
    } else {
      EXPECT_EQ(row["outcome"], "complete") << id;
      EXPECT_EQ(row["exit"], 0) << id;
      EXPECT_EQ(row["records_sent"], 300) << id;
      EXPECT_EQ(row["detail"], "") << id;
    }
    EXPECT_EQ(row["file"], file);
    // A SHA-256 digest is 32 bytes, written as 64 hex digits.
    EXPECT_EQ(row["sha256"].get<std::string>().size(), 64u);
    EXPECT_GE(row["seconds"].get<double>(), 0.0);
    // The timestamps are compared as text, which works because their fixed-width form, year first,
    // sorts in order of time. Equal values are allowed, since a run may start and end within one
    // millisecond.
    EXPECT_LE(row["start"].get<std::string>(), row["end"].get<std::string>());
  }
  // The simulator is stopped before its images are read, so none of them can still be changing.
  StopSim();
  for (const std::string& id : kEightIds) {
    if (id != "00A3" && id != "00A4") {
      EXPECT_EQ(Image(id), firmware) << id;
    }
  }

  // The same adapters, healthy now: only the two that did not complete are programmed.
  ClearImages();
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.91", AdapterOptions(kEightIds)));
  // The first report is JSON Lines and this one CSV. As both are later given to --failed-from, the
  // test takes both formats through the command.
  const auto again = dir_ / "again.csv";
  run = Cli({"program", "--failed-from", report.string(), "--capture", "--batch", "WO 91",
             "--report", again.string(), file});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  std::ifstream csv(again);
  std::vector<std::string> lines;
  for (std::string line; std::getline(csv, line);) {
    // Rows end in CR LF; a text-mode stream on Windows has taken the CR already.
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(line);
  }
  // The header and two rows. The count must hold before the lines are indexed below.
  ASSERT_EQ(lines.size(), 3u);
  // The order in which the two adapters finish is not fixed, so the rows are sorted before they
  // are compared. Starting at begin() + 1 keeps the header in first place.
  std::sort(lines.begin() + 1, lines.end());
  EXPECT_TRUE(lines[1].starts_with("00A3,")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("00A4,")) << lines[2];
  // The interface is empty (these adapters answer through a unicast host); the batch comes last.
  EXPECT_TRUE(lines[1].ends_with(",complete,,0,,WO 91")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(",complete,,0,,WO 91")) << lines[2];
  StopSim();
  EXPECT_EQ(Image("00A3"), firmware);
  EXPECT_EQ(Image("00A4"), firmware);
  // ClearImages ran before the second simulator was started, so a missing image proves that a
  // healthy adapter was not programmed again.
  for (const std::string& id : kEightIds) {
    if (id != "00A3" && id != "00A4") {
      EXPECT_FALSE(HasImage(id)) << id;
    }
  }

  // A report whose every adapter completed leaves nothing to do.
  run = Cli({"program", "--failed-from", again.string(), file});
  // The simulator has already been stopped, so this success also shows that the command needed no
  // adapter to find that there is nothing to do.
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "completed: nothing to program")) << run.out;
}

TEST_F(FleetEndToEnd, AnAdapterThatDoesNotAnswerGetsItsRowAndTheOthersGoOn) {
  // 00FF is asked for below but not simulated. It stands between the two that exist, so a run that
  // gave up at the first missing adapter would leave 00B2 without a row.
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.92", AdapterOptions({"00A1", "00B2"})));
  const Bytes firmware = RandomBytes(24 * 50, 92);
  const auto report = dir_ / "report.jsonl";
  const CliRun run = Cli({"--json", "program", "--ids", "00A1,00FF,00B2", "--capture", "--wait",
                          "300", "--report", report.string(), WriteFile("fw.dvf", firmware)});
  EXPECT_EQ(run.exit, 3) << run.out << run.err;
  const auto rows = ReadReport(report);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.at("00A1")["outcome"], "complete");
  EXPECT_EQ(rows.at("00B2")["outcome"], "complete");
  EXPECT_EQ(rows.at("00FF")["outcome"], "no-answer");
  // An adapter that never answered has no known address, so the field is there but empty. The 300
  // in the detail below is the value given to --wait.
  EXPECT_EQ(rows.at("00FF")["ip"], "");
  EXPECT_EQ(rows.at("00FF")["detail"], "adapter 00FF did not answer within 300 ms");

  // Every event of an adapter's run says whose it is; the last line is the fleet's result.
  const auto lines = run.OutLines();
  ASSERT_FALSE(lines.empty());
  int adapterResults = 0;
  // A latch: events without an adapter may come before the first one that names an adapter, but
  // not after it. Once set it stays set, so a single unlabelled line in the middle of the runs
  // fails the test.
  bool afterSurvey = false;
  // Writing i + 1 < size leaves out the last line, which is the result of the whole fleet and is
  // checked on its own below. Subtracting from the unsigned size would wrap for an empty list.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const auto event = nlohmann::json::parse(lines[i]);
    if (event.contains("adapter")) afterSurvey = true;
    if (afterSurvey) {
      EXPECT_TRUE(event.contains("adapter")) << lines[i];
    }
    if (event["event"] == "adapter-result") ++adapterResults;
  }
  // Three and not two: 00FF gets its result event although it was never programmed.
  EXPECT_EQ(adapterResults, 3);
  const auto result = nlohmann::json::parse(lines.back());
  EXPECT_EQ(result["event"], "result");
  EXPECT_EQ(result["adapters"], 3);
  EXPECT_EQ(result["complete"], 2);
  EXPECT_EQ(result["outcomes"]["no-answer"], 1);
  StopSim();
  EXPECT_EQ(Image("00A1"), firmware);
  EXPECT_EQ(Image("00B2"), firmware);
}

// Each adapter's result says its outcome as its row does (the controller's own word beside it),
// and --strict fails a run that may have stored a record twice; without it the row is complete
// and says so.
TEST_F(FleetEndToEnd, EveryResultSpeaksTheReportsWordsAndStrictFailsAPossiblyDoubledImage) {
  std::vector<std::string> sim = AdapterOptions({"00A1", "00A2", "00A3", "00A4"});
  // One fault for each way of ending: 00A2 answers record 3 with an error, 00A3 stops answering
  // after record 2, and 00A4 stores record 2 but its acknowledgement is lost. The sender cannot
  // tell a lost record from a lost acknowledgement, so it sends record 2 again, and that record
  // may then be stored twice.
  sim.insert(sim.end(),
             {"--error-at", "00A2=3:1000", "--silent-after", "00A3=2", "--drop-ack", "00A4=2"});
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.29.43", sim));
  const std::string file = WriteFile("fw.dvf", RandomBytes(24 * 20, 2943));
  const auto report = dir_ / "strict.jsonl";
  CliRun run = Cli({"--json", "--ack-timeout", "200", "--tries", "2", "program", "--all",
                    "--capture", "--strict", "--report", report.string(), file});
  // 00A2 and 00A4 end with 1 and 00A3 with 3; the run takes the highest.
  EXPECT_EQ(run.exit, 3) << run.out << run.err;
  const auto rows = ReadReport(report);
  ASSERT_EQ(rows.size(), 4u) << run.out;
  std::map<std::string, nlohmann::json> results;
  for (const auto& line : run.OutLines()) {
    const auto event = nlohmann::json::parse(line);
    // Keyed by adapter, since the order of the results is not fixed. The fleet's closing event has
    // another name and is left out.
    if (event["event"] == "adapter-result") results[event["adapter"]] = event;
  }
  // Without this count the loop below would pass on an empty map.
  ASSERT_EQ(results.size(), 4u) << run.out;
  for (const auto& [id, result] : results) EXPECT_EQ(result["outcome"], rows.at(id)["outcome"]);
  EXPECT_EQ(rows.at("00A1")["outcome"], "complete");
  EXPECT_EQ(rows.at("00A2")["outcome"], "adapter-error");
  // The report's word is the broader one: both this loader-mode error and the possible double
  // storing in 00A4 are adapter-error. The run_outcome keeps the finer distinction.
  EXPECT_EQ(results["00A2"]["run_outcome"], "not-in-loader-mode");
  EXPECT_EQ(rows.at("00A3")["outcome"], "no-answer");
  EXPECT_EQ(results["00A3"]["run_outcome"], "timeout");
  // All 20 records went through. It is --strict alone that turns this adapter's possible repeat
  // into a failure, as the same case without the option shows at the end of the test.
  EXPECT_EQ(rows.at("00A4")["outcome"], "adapter-error");
  EXPECT_EQ(rows.at("00A4")["exit"], 1);
  EXPECT_EQ(rows.at("00A4")["detail"],
            "20 records programmed into 00A4, but 1 record may be stored twice, so the image in "
            "the adapter may not equal the file (--strict)");

  // Alone, and in the same words.
  run = Cli({"--json", "--ack-timeout", "200", "--tries", "2", "program", "00A3", file});
  EXPECT_EQ(run.exit, 3) << run.out << run.err;
  const auto single = nlohmann::json::parse(run.OutLines().back());
  EXPECT_EQ(single["outcome"], "no-answer");
  EXPECT_EQ(single["run_outcome"], "timeout");

  // A fresh image, without --strict: complete, and the row says what may be doubled.
  ASSERT_EQ(Cli({"reset", "00A4"}).exit, 0);
  const auto again = dir_ / "again.jsonl";
  run = Cli({"--ack-timeout", "200", "program", "--ids", "00A4", "--capture", "--report",
             again.string(), file});
  EXPECT_EQ(run.exit, 0) << run.out << run.err;
  // The row is copied out of the temporary that ReadReport returns; a reference would dangle after
  // this statement.
  const auto row = ReadReport(again).at("00A4");
  EXPECT_EQ(row["outcome"], "complete");
  EXPECT_EQ(row["detail"],
            "1 record may be stored twice, so the image in the adapter may not equal the file");
}

TEST_F(FleetEndToEnd, CtrlCEndsEveryRunAtOnceAndTheReportHasEveryRow) {
  // 00A3 and 00A4 store a record in 5 ms: 1000 records take them seconds.
  std::vector<std::string> sim = AdapterOptions({"00A1", "00A2", "00A3", "00A4"});
  // 1000 records at 5 ms are at least 5 s for each of these two, so the signal sent below cannot
  // arrive after they are done.
  sim.insert(sim.end(), {"--ack-delay", "00A3=5", "--ack-delay", "00A4=5"});
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.93", sim));
  const auto report = dir_ / "report.csv";
  // Started as a child process so that the test can go on and interrupt it while it runs. With
  // --parallel 1 the adapters are programmed one after another, so 00A4 has not begun when 00A3 is
  // interrupted and must still get its row.
  ChildProcess cli(TGU_CLI_PATH, Aimed({"program", "--ids", "00A1,00A2,00A3,00A4", "--capture",
                                        "--parallel", "1", "--report", report.string(),
                                        WriteFile("fw.dvf", RandomBytes(24 * 1000, 93))}));
  // The two quick adapters are done when their rows are there (a header and two rows).
  const auto rowsWritten = [&report] {
    // Counts line ends. A report that does not exist yet counts as 0, so the polling below may
    // begin before the command has created it.
    std::ifstream file(report);
    return static_cast<int>(std::count(std::istreambuf_iterator<char>(file), {}, '\n'));
  };
  // Polls for up to 200 times 50 ms, 10 s in all, and goes on as soon as the third line is there.
  for (int i = 0; i < 200 && rowsWritten() < 3; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(rowsWritten(), 3) << "the quick adapters did not finish";
  // Rows for the first two do not mean that 00A3 has started. Waiting for this line makes the
  // signal arrive in the middle of programming.
  ASSERT_TRUE(cli.WaitForLine("00A3: Programming from ")) << cli.Out();

  const auto interrupted = std::chrono::steady_clock::now();
  // The 5 s are the limit for waiting; the time asserted below is stricter, so a slow exit is
  // reported as slow and not as a hang.
  const auto exit = cli.Finish(SIGINT, 5s);
  const auto took = std::chrono::steady_clock::now() - interrupted;
  EXPECT_EQ(exit, 4) << cli.Out() << cli.Err();
  // Within a second, with room for a loaded machine.
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(Contains(cli.Err(), "interrupted")) << cli.Err();

  std::ifstream file(report);
  std::map<std::string, std::string> outcome;
  std::string line;
  std::getline(file, line);  // the header
  while (std::getline(file, line)) {
    if (line.ends_with('\r')) line.pop_back();
    // Fifteen columns, the interface empty for a unicast host, the batch empty without one.
    ASSERT_EQ(std::count(line.begin(), line.end(), ','), 14) << line;
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
    // Column 0 is the ID and column 10 the outcome. A plain split at commas is enough because the
    // count above has ruled out a comma inside a quoted field.
    outcome[fields[0]] = fields[10];
  }
  // Comparing the whole map catches an adapter without a row as well as an unexpected one.
  EXPECT_EQ(outcome, (std::map<std::string, std::string>{{"00A1", "complete"},
                                                         {"00A2", "complete"},
                                                         {"00A3", "interrupted"},
                                                         {"00A4", "interrupted"}}));
}

TEST_F(FleetEndToEnd, LocateListsMoreAdaptersThanTheWindowHoldsAndAllOfThemCanBeProgrammed) {
  std::vector<std::string> ids;
  for (int i = 1; i <= 20; ++i) {
    char id[8];
    // IDs run from 0101 to 0114, since 0x100 + 20 is 0x114. They are made in ascending order, and
    // the check of the locate rows relies on that.
    std::snprintf(id, sizeof id, "%04X", 0x100 + i);
    ids.push_back(id);
  }
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.94", AdapterOptions(ids)));
  CliRun run = Cli({"--quiet", "locate", "--wait", "300"});
  ASSERT_EQ(run.exit, 0) << run.err;
  // One row per adapter, then the result.
  const auto lines = run.OutLines();
  ASSERT_EQ(lines.size(), 21u) << run.out;
  // Rows are expected in order of ID, whatever order the answers came in.
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_TRUE(lines[i].starts_with(ids[i]));

  const Bytes firmware = RandomBytes(24 * 20, 94);
  // As many at once as there are adapters, so none waits for another to finish.
  run = Cli({"--quiet", "program", "--all", "--capture", "--parallel", "20",
             WriteFile("fw.dvf", firmware)});
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "20 of 20 adapters complete")) << run.out;
  StopSim();
  for (const std::string& id : ids) EXPECT_EQ(Image(id), firmware) << id;
}

TEST_F(FleetEndToEnd, AFileProblemIsFoundBeforeAnythingIsSent) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.95"));
  const auto report = dir_ / "report.csv";
  const CliRun run =
      Cli({"program", "--all", "--report", report.string(), (dir_ / "missing.dvf").string()});
  EXPECT_EQ(run.exit, 2) << run.err;
  // The firmware file is checked before the report is opened, so a failed start leaves no empty
  // report that would block the next attempt.
  EXPECT_FALSE(std::filesystem::exists(report));
  // The simulator counts what reached it, and its closing summary is the proof that nothing was
  // sent.
  const std::string summary = StopSim();
  EXPECT_TRUE(Contains(summary, "tgu-sim stopped: 0 requests")) << summary;
}

TEST_F(FleetEndToEnd, AReportThatCannotBeTakenAsAskedIsBadInputAndNothingIsSent) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.96"));
  const Bytes firmware = RandomBytes(24 * 10, 96);
  const std::string file = WriteFile("fw.dvf", firmware);
  // A well-formed report with one unfinished adapter, so the case that uses it can be refused only
  // for writing over its own input.
  const std::string earlierText = "id,outcome\r\n00A1,no-answer\r\n";
  const std::string earlier =
      WriteFile("earlier.csv", Bytes(earlierText.begin(), earlierText.end()));
  // A hard link is the same file under an unrelated name; comparing paths, even normalized ones,
  // would not find it.
  std::filesystem::create_hard_link(file, dir_ / "linked.dvf");
  std::filesystem::create_directories(dir_ / "folder");
  // Larger than a report can be, without writing its bytes.
  std::ofstream(dir_ / "huge.csv").close();
  std::filesystem::resize_file(dir_ / "huge.csv", 64 * 1024 * 1024 + 1);

  const struct {
    std::vector<std::string> options;
    std::string problem;
  } cases[] = {
      // The firmware file under its own name, another spelling of it, a hard link to it.
      {{"--all", "--overwrite", "--report", file}, "is the firmware file"},
      {{"--all", "--overwrite", "--report", (dir_ / "." / "fw.dvf").string()},
       "is the firmware file"},
      {{"--all", "--overwrite", "--report", (dir_ / "linked.dvf").string()},
       "is the firmware file"},
      {{"--failed-from", earlier, "--overwrite", "--report", (dir_ / "." / "earlier.csv").string()},
       "is the --failed-from report"},
      {{"--all", "--report", (dir_ / "folder").string()}, "is a directory"},
      {{"--all", "--report", ""}, "--report: names no file"},
      {{"--failed-from", (dir_ / "huge.csv").string()},
       "more than 64 MiB, where a report has one short row per adapter"},
#ifndef _WIN32
      // A FIFO waits for its other end, and /dev/zero never ends.
      {{"--all", "--report", (dir_ / "fifo.csv").string()}, "fifo.csv: not a regular file"},
      {{"--failed-from", (dir_ / "fifo.csv").string()}, "fifo.csv: not a regular file"},
      {{"--failed-from", "/dev/zero"}, "/dev/zero: not a regular file"},
      {{"--all", "--overwrite", "--report", "/dev/null"}, "/dev/null: not a regular file"},
#endif
  };
#ifndef _WIN32
  // The table above holds only path strings, so the FIFO may be made after it, but it has to exist
  // before the loop runs.
  ASSERT_EQ(mkfifo((dir_ / "fifo.csv").c_str(), 0600), 0);
#endif
  for (const auto& test : cases) {
    std::vector<std::string> args{"program"};
    args.insert(args.end(), test.options.begin(), test.options.end());
    args.push_back(file);
    const CliRun run = Cli(args);
    EXPECT_EQ(run.exit, 2) << test.problem << "\n" << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, test.problem)) << run.err;
  }
  const std::string summary = StopSim();
  EXPECT_TRUE(Contains(summary, "tgu-sim stopped: 0 requests")) << summary;
  // Several cases gave --overwrite with the firmware file as the report. Opening it for writing
  // would already have emptied it, so its bytes are compared and not just the exit code.
  EXPECT_EQ(ReadBytes(file), firmware);
  EXPECT_EQ(ReadBytes(earlier), Bytes(earlierText.begin(), earlierText.end()));
}

TEST_F(FleetEndToEnd, AnExistingReportIsReplacedOnlyWithOverwrite) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.98", AdapterOptions({"00A1"})));
  const std::string file = WriteFile("fw.dvf", RandomBytes(24 * 10, 97));
  const auto report = dir_ / "report.jsonl";
  const std::string earlier = "{\"id\":\"00B2\",\"outcome\":\"no-answer\"}\n";
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // command looks at it.
  std::ofstream(report, std::ios::binary) << earlier;

  CliRun run = Cli({"program", "--all", "--capture", "--report", report.string(), file});
  EXPECT_EQ(run.exit, 2) << run.out << run.err;
  EXPECT_TRUE(Contains(run.err, "report.jsonl: exists; give --overwrite to replace it")) << run.err;
  // A refusal must come before the file is opened for writing, or the earlier rows would be lost
  // along with the run.
  EXPECT_EQ(ReadBytes(report.string()), Bytes(earlier.begin(), earlier.end()));

  run = Cli({"program", "--all", "--capture", "--report", report.string(), "--overwrite", file});
  EXPECT_EQ(run.exit, 0) << run.out << run.err;
  const auto rows = ReadReport(report);
  // One row, that of 00A1: the earlier row for 00B2 was replaced and not added to.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.begin()->second["outcome"], "complete");
}

}  // namespace
}  // namespace tgu::testing
