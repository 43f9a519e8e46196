// The real tgu-cli against the real tgu-sim, each test on its own loopback address.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "cli_end_to_end.h"
#include "random_bytes.h"
#include "scripted_adapter.h"
#include "temp_dir.h"
#include "test_sockets.h"
#include "tgu_version.h"

namespace tgu::testing {
namespace {

// Runs the built programs as child processes and judges them by what a script would see: exit
// code, standard output and standard error. A test aims tgu-cli either at the fixture's tgu-sim or
// at a ScriptedAdapter whose handler decides the replies to each request. The simulator prints its
// request and record counts when it ends, so checks of those, and of the images after a
// programming run, follow StopSim. The exit codes met here are 0 for success, 1 for an adapter's
// refusal, 2 for bad input, 3 for no answer and 4 for standard output that fails.
constexpr char kAbortLines[] =
    "ERROR - Error during Programming\n"
    "  record frame length error\n"
    "  record checksum error\n"
    "  missing Type 4 record\n"
    "  Programming Aborted\n";

TEST_F(CliEndToEnd, LocateListsEveryAdapterThatAnswered) {
  // A fatal assertion inside StartSim returns from StartSim alone. The wrapper ends the test as
  // well, which would otherwise run tgu-cli at an address and port that were never set.
  ASSERT_NO_FATAL_FAILURE(
      StartSim("127.0.0.61", {"--adapter", "a1", "--adapter", "b2=10.1.2.3", "--adapter", "12ab"}));
  const CliRun run = Cli({"locate", "--wait", "300"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  // The window's status reports, then one row per adapter in the selector's order.
  EXPECT_TRUE(Contains(run.out, "Target address: " + address_ + "\nTGU ID:              00A1\n"));
  // An adapter given without an address gets 10.0.0.x, where x is the low byte of its ID: 0xA1 is
  // 161, and 0xAB of 12AB is 171. Only 00B2 was given its own.
  EXPECT_TRUE(Contains(run.out,
                       "00A1  10.0.0.161       0000\n"
                       "00B2  10.1.2.3         0000\n"
                       "12AB  10.0.0.171       0000\n"))
      << run.out;
}

// Where the history cannot be had, asking for it is bad input and nothing is sent: the Windows
// build has no history at all, and --history off has none to list or to skip by.
TEST_F(CliEndToEnd, AHistoryThatIsNotThereIsBadInputAndNothingIsSent) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.104"));
  const std::string file = WriteFile("fw.dvf", Bytes(24, 0x11));
#ifndef TGU_HAVE_HISTORY
  const std::vector<std::vector<std::string>> cases{{"history"},
                                                    {"--history", "h.sqlite", "reset", "00A1"},
                                                    {"program", "--all", "--skip-current", file}};
  const std::string said = "history is not available in this build";
#else
  const std::vector<std::vector<std::string>> cases{
      {"--history", "off", "history"},
      {"--history", "off", "program", "--all", "--skip-current", file}};
  const std::string said = "the history is off";
#endif
  for (const auto& args : cases) {
    const CliRun run = Cli(args);
    EXPECT_EQ(run.exit, 2) << args.front() << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, said)) << run.err;
  }
  const std::string summary = StopSim();
  EXPECT_TRUE(Contains(summary, "tgu-sim stopped: 0 requests")) << summary;
}

#ifndef _WIN32
// A PostgreSQL URL that is not well formed: no piece of what the user meant as the password
// reaches standard output or standard error, in the text or the JSON form, from a command that
// records or from the listing. Nothing listens on the port: libpq's own texts are masked too.
TEST_F(CliEndToEnd, NoPieceOfAPostgresPasswordReachesAnyOutput) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.106"));
  const std::string server = "127.0.0.1:9";
  const struct {
    std::string location;
    std::vector<std::string> pieces;
  } cases[] = {
      {"postgresql://u:WRONGPW22%@" + server + "/db", {"WRONGPW22"}},
      {"postgresql://tgu:p@ss:w/rd?#%@" + server + "/hist", {"ss:w", "w/rd", "rd?#%"}},
      {"postgresql://op@corp:CORPPW33@" + server + "/db", {"CORPPW33"}},
      {"postgresql://u:IPV6PW44@[::1/db", {"IPV6PW44"}},
      {"postgresql://" + server + "/db?password=QUERYPW55%", {"QUERYPW55"}},
      {"postgresql://u:CLOSEDPW66@" + server + "/db", {"CLOSEDPW66"}},
      {"postgresq://u:TYPOPW77@" + server + "/db", {"TYPOPW77"}},
  };
  for (const auto& c : cases) {
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"reset", "00A1"}, std::vector<std::string>{"history"}}) {
      for (const bool json : {false, true}) {
        std::vector<std::string> args{"--history", c.location};
        if (json) args.push_back("--json");
        args.insert(args.end(), command.begin(), command.end());
        const CliRun run = Cli(args);
        ASSERT_TRUE(run.exit) << c.location;
        // Said, and masked: a problem of the place, or a warning about it.
        EXPECT_TRUE(Contains(run.out + run.err, "***")) << run.out << run.err;
        for (const std::string& piece : c.pieces) {
          EXPECT_FALSE(Contains(run.out + run.err, piece))
              << c.location << " " << command.front() << "\n"
              << run.out << run.err;
        }
      }
    }
  }
}

// A SQLite file of another program's is not written to: one warning says why, the record waits
// in the spool, and the reset is done and reported as it would be without a history.
TEST_F(CliEndToEnd, AnotherProgramsSqliteFileCostsOneWarningNeverTheOperation) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.107"));
  const auto other = dir_ / "other.sqlite";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE notes (body TEXT)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string before = [&] {
    std::ifstream file(other, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }();
  const CliRun run = Cli({"--history", other.string(), "--json", "reset", "00A1"});
  EXPECT_EQ(run.exit, 0) << run.out << run.err;
  int warnings = 0;
  for (const std::string& line : run.OutLines()) {
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (!event.is_object()) continue;
    if (event.value("event", "") == "warning") {
      ++warnings;
      EXPECT_TRUE(Contains(event.value("text", ""), "another program's database")) << line;
    }
    if (event.value("event", "") == "result") {
      // Kept in the spool until the place takes it: never written into the other program's file.
      EXPECT_TRUE(event.value("history", "").starts_with("spooled: 1 of 1 records")) << line;
    }
  }
  EXPECT_EQ(warnings, 1) << run.out;
  std::ifstream file(other, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), before);
}
#endif

// The doctor on this machine: its own interfaces as the system lists them (GetAdaptersAddresses
// on Windows), a request by the routes to one simulator, and what it says when nothing answers or
// the named interface is no card's.
TEST_F(CliEndToEnd, DoctorFindsTheAdapterByTheRoutesAndSaysWhenNoneAnswered) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.105"));
  CliRun run = Cli({"doctor", "--wait", "500"});
  EXPECT_EQ(run.exit, 0) << run.out << run.err;
  for (const std::string& line :
       {"ok    host: " + address_ + ", one address: the system's routes choose the interface\n",
        std::string("ok    socket: a UDP socket opens and receives a datagram sent to itself\n"),
        std::string(
            "ok    status request: by the routes: 3 adapters answered: 00A1 10.0.0.161 in "),
        std::string("ok    adapters: 3 adapters answered (3 on the routes' interface): 00A1, 00B2, "
                    "12AB\n")}) {
    EXPECT_TRUE(Contains(run.out, line)) << line << "\n" << run.out;
  }
  // The loopback is listed, and never eligible for requests to a group.
  EXPECT_TRUE(Contains(run.out, " 127.0.0.1/8: up, ")) << run.out;
  EXPECT_TRUE(Contains(run.out, "not eligible: loopback")) << run.out;

  StopSim();
  run = Cli({"--json", "doctor", "--wait", "200"});
  EXPECT_EQ(run.exit, 3) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, R"("text":"no adapter answered on any interface")")) << run.out;
#ifdef _WIN32
  EXPECT_TRUE(Contains(run.out, "Windows Defender Firewall")) << run.out;
#endif

  // 192.0.2.1 is kept for documentation: no card has it.
  run = Cli({"--interface", "192.0.2.1", "doctor"});
  EXPECT_EQ(run.exit, 2) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out,
                       "fail  interface: --interface 192.0.2.1: no network interface of this "
                       "machine has this address; hint: "))
      << run.out;
}

TEST_F(CliEndToEnd, LocateWithoutAnAnswerIsNoAnswer) {
  // Nobody listens on this port of the address.
  address_ = TestLoopback("127.0.0.60");
  // No simulator runs in this test, so the target that StartSim would fill in is set by hand.
  port_ = "9";
  const CliRun run = Cli({"--json", "locate", "--wait", "200"});
  EXPECT_EQ(run.exit, 3) << run.out << run.err;
  // With --json a failed command still ends in a result object, whose exit field repeats the
  // process's exit code.
  const auto last = nlohmann::json::parse(run.OutLines().back());
  EXPECT_EQ(last["event"], "result");
  EXPECT_EQ(last["exit"], 3);
}

TEST_F(CliEndToEnd, ProgramWithCaptureDeliversTheFileByteExact) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.62"));
  const Bytes firmware = RandomBytes(24 * 2000, 62);
  const CliRun run = Cli({"program", "00B2", WriteFile("fw.dvf", firmware), "--capture"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "Programming from "));
  EXPECT_TRUE(Contains(run.out, "Programming Complete\n"));
  EXPECT_FALSE(Contains(run.err, "warning")) << run.err;
  // Standard error is no terminal here: plain progress lines, the last one complete.
  EXPECT_TRUE(Contains(run.err, "2000/2000 records  100%")) << run.err;
  StopSim();
  EXPECT_EQ(Image("00B2"), firmware);
  EXPECT_TRUE(Image("00A1").empty());
}

TEST_F(CliEndToEnd, ShortLastRecordIsCompletedAsTheWindowDoesAfterAWarning) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.63"));
  // 77 bytes: three whole records and 5 bytes of a fourth.
  const Bytes firmware = RandomBytes(24 * 3 + 5, 63);
  const CliRun run = Cli({"program", "12AB", WriteFile("short.dvf", firmware), "--capture"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.err, "warning: ")) << run.err;
  EXPECT_TRUE(Contains(run.err, "77 bytes, not a whole number of 24-byte records"));
  // The warning must come before the first progress line, so the user reads it before records are
  // reported as sent.
  EXPECT_LT(run.err.find("warning"), run.err.find("records  "));
  StopSim();
  // Four records; the last one's tail is what the buffer held: bytes 5-23 of the third record.
  Bytes expected = firmware;
  // The third record starts at byte 48, so its bytes 5 to 23 are 53 to 71 of the file: 19 bytes,
  // which bring 77 up to 96, four whole records. They are copied from firmware because a vector
  // must not be given its own elements as the range to insert.
  expected.insert(expected.end(), firmware.begin() + 48 + 5, firmware.begin() + 72);
  EXPECT_EQ(Image("12AB"), expected);
}

TEST_F(CliEndToEnd, ErrorBitsAbortWithTheWindowsLinesAndExit1) {
  // The third record is answered with status 0842, which has three bits set, one for each of the
  // three reasons in kAbortLines.
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.64", {"--error-at", "3:0842"}));
  const CliRun run =
      Cli({"program", "00A1", WriteFile("fw.dvf", RandomBytes(24 * 10, 64)), "--capture"});
  EXPECT_EQ(run.exit, 1) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, kAbortLines)) << run.out;
  EXPECT_FALSE(Contains(run.out, "Programming Complete"));
  // Five requests are the capture, the status and three data records. The refused third one counts
  // as a request but is not stored, which leaves 2 x 24 = 48 bytes, and nothing follows it.
  EXPECT_TRUE(Contains(StopSim(), "00A1 10.0.0.161: 5 requests, 2 records, 48 bytes"));
}

TEST_F(CliEndToEnd, AnAdapterThatStopsAnsweringIsNoAnswer) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.65", {"--silent-after", "4"}));
  // Short tries keep the test quick: the fifth record is given up after about 3 x 200 ms instead
  // of 25 s with the defaults.
  const CliRun run = Cli({"--ack-timeout", "200", "--tries", "3", "program", "00A1",
                          WriteFile("fw.dvf", RandomBytes(24 * 10, 65)), "--capture"});
  EXPECT_EQ(run.exit, 3) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "FAILED - Comms Timeout Error Programming TGU\n")) << run.out;
  // The waiting record is shown with its tries, never as a frozen bar.
  EXPECT_TRUE(Contains(run.err, "record 5 of 10, try 2 of 3, next in 1 s")) << run.err;
  // Less than 200 ms remain, yet the line says 1 s: a wait shorter than a second is not shown as 0
  // s.
  EXPECT_TRUE(Contains(run.err, "record 5 of 10, try 3 of 3, gives up in 1 s")) << run.err;
  // Three transmissions of the fifth record: capture, status and 4 + 3 data records.
  EXPECT_TRUE(Contains(StopSim(), "00A1 10.0.0.161: 9 requests, 4 records"));
}

TEST_F(CliEndToEnd, BadInputSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.66"));
#ifndef _WIN32
  // Opening a FIFO waits for a writer that never comes. Windows has none in its file system.
  const auto fifo = dir_ / "fifo.dvf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A program stuck in opening the FIFO would be killed at kRunLimit without having written this
  // message, so the text alone is enough to check.
  EXPECT_TRUE(
      Contains(Cli({"program", "00A1", fifo.string()}).err, "fifo.dvf: not a regular file"));
#endif
  // The files are written while this table is built, so they exist before the first run. The
  // address with a blank after it is refused here, although set-ip accepts a blank in front.
  const std::vector<std::vector<std::string>> cases{
      {"program", "00A1", (dir_ / "missing.dvf").string()},
      {"program", "00A1", WriteFile("empty.dvf", {})},
      {"program", "00A1", dir_.string()},
      {"set-ip", "00A1", "256.1.1.1"},
      {"set-ip", "00A1", "192.168.1"},
      {"set-ip", "00A1", "1.2.3.4 "},
      {"reset", "xyz"},
      {"reset", "0000"},
      {"capture", "12345"},
      {"locate", "--wait", "soon"},
      {"frobnicate"},
      {"--interface", "192.0.2.1", "locate"},  // no interface of this machine has it
      {"--interface", "eth0", "locate"},
  };
  for (const auto& args : cases) {
    const CliRun run = Cli(args);
    EXPECT_EQ(run.exit, 2) << args.front() << " " << args.back() << "\n" << run.out << run.err;
    EXPECT_FALSE(run.err.empty());
  }
  const CliRun json = Cli({"--json", "program", "00A1", (dir_ / "missing.dvf").string()});
  // The whole output is parsed as one value, so a refusal found before the start must print the
  // result object and no other line.
  EXPECT_EQ(nlohmann::json::parse(json.out)["exit"], 2);
  // One simulator served all the runs above, so a single request from any of them would show up
  // here.
  EXPECT_TRUE(Contains(StopSim(), "tgu-sim stopped: 0 requests, 0 ignored datagrams"));
}

TEST_F(CliEndToEnd, AHostThatIsNoAddressOrDoesNotResolveIsBadInput) {
  const std::vector<std::string> hosts{"", "999.1.1.1", " 127.0.0.2", "127.0.0.2:16388",
                                       "tgu-no-such-host.invalid"};
  for (const auto& host : hosts) {
    SCOPED_TRACE("'" + host + "'");
    // The lookup of the unknown name has to fail, and without a network it does so at once and
    // asks no outside server. No simulator is started, since nothing could reach it from there.
    const auto run = CliWithoutNetwork({"--host", host, "reset", "00A1", "--wait", "100"});
    // An empty result means that the tool was not run at all, so this check has to come before run
    // is read.
    if (!run) GTEST_SKIP() << "no network namespace can be made here";
    EXPECT_EQ(run->exit, 2) << run->out << run->err;
    EXPECT_TRUE(Contains(run->err, "--host")) << run->err;
    // Found before the link was opened: no request, not even the first log line.
    EXPECT_FALSE(Contains(run->out, "Target address")) << run->out;
  }
}

TEST_F(CliEndToEnd, AnIniAddressThatIsNoAddressIsBadInput) {
  // A copy of the program reads the INI file beside it.
  const auto program = dir_ / "tgu-cli";
  std::filesystem::copy_file(TGU_CLI_PATH, program);
  std::ofstream(dir_ / "tgu-cli.INI") << "[Net]\nAddress=999.1.1.1\n";
  // The copy is passed as the program to run; the default would start the built tgu-cli, which
  // does not have this INI file beside it.
  const auto run = CliWithoutNetwork({"locate", "--wait", "100"}, program.string());
  if (!run) GTEST_SKIP() << "no network namespace can be made here";
  EXPECT_EQ(run->exit, 2) << run->out << run->err;
  // The message names the INI file's key, so the user is not sent looking for a --host option that
  // was never given.
  EXPECT_TRUE(Contains(run->err, "INI file's [Net] Address: '999.1.1.1' is not an IPv4 address"))
      << run->err;
  EXPECT_FALSE(Contains(run->out, "Target address")) << run->out;
}

TEST_F(CliEndToEnd, StandardOutputThatCannotBeWrittenIsALocalFailure) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no device that refuses every write, as /dev/full does";
#else
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.10.11"));
  const std::vector<std::vector<std::string>> cases{
      {"locate", "--wait", "100"},
      {"--json", "locate", "--wait", "100"},
      {"--quiet", "locate", "--wait", "100"},  // only the rows and the result reach the disk
      {"reset", "00A1"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    // Cli has no way to redirect the child's output, so the arguments that aim it at the simulator
    // are put together here.
    std::vector<std::string> all{"--host", address_, "--port", port_};
    all.insert(all.end(), args.begin(), args.end());
    ChildProcess cli(TGU_CLI_PATH, all, ChildStreams{.input = {}, .stdoutFile = "/dev/full"});
    // The output goes to the device, not to a pipe, so the exit code and standard error are all
    // that can be checked.
    EXPECT_EQ(cli.Finish(0, kRunLimit), 4) << cli.Err();
    EXPECT_TRUE(Contains(cli.Err(), "cannot write standard output: No space left on device"))
        << cli.Err();
  }
  // Each ended at its first log line, before any request; only the quiet one, which writes
  // nothing before its rows, sent its status request.
  EXPECT_TRUE(Contains(StopSim(), "tgu-sim stopped: 1 requests")) << sim_->Out();
#endif
}

TEST_F(CliEndToEnd, AReaderThatGoesAwayStopsTheCommandInOrder) {
#ifdef _WIN32
  GTEST_SKIP() << "the test helper cannot close a Windows child's output pipe while it runs";
#else
  // Capturing takes two seconds, long after the reader has gone.
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.10.12", {"--capture-after", "5"}));
  const auto firmware = WriteFile("fw.dvf", RandomBytes(24 * 100, 1012));
  ChildProcess cli(TGU_CLI_PATH,
                   {"--host", address_, "--port", port_, "program", "00A1", firmware, "--capture"});
  // The pipe is closed only after a line has come through it, so the tool has started and has
  // written successfully once before its reader goes away.
  ASSERT_TRUE(cli.WaitForLine("Target address: "));
  cli.CloseStdout();  // as `tgu-cli ... | head -1` does
  // Not killed by SIGPIPE: a documented exit and the reason on standard error.
  EXPECT_EQ(cli.Finish(0, kRunLimit), 4) << cli.Err();
  EXPECT_TRUE(Contains(cli.Err(), "standard output was closed")) << cli.Err();
  // No record reached the adapter.
  const std::string summary = StopSim();
  const auto line = summary.find("  00A1 10.0.0.161: ");
  ASSERT_NE(line, std::string::npos) << summary;
  // The text is taken from the first comma after the adapter's name, which skips the request
  // count: that depends on how far capturing got. The 19 characters end before the plural s of
  // bytes.
  EXPECT_EQ(summary.substr(summary.find(',', line), 19), ", 0 records, 0 byte") << summary;
#endif
}

TEST_F(CliEndToEnd, AFloodOfStrayRepliesIsWrittenAtABoundedRate) {
  constexpr int kFlood = 20000;
  constexpr std::uint16_t kStraySeq = 0x7777;  // answers no request of this run
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    ScriptedAdapter adapter(TestLoopback("127.0.10.13"), [](const Request& request) {
      // One proper answer goes ahead of the flood, so the adapter is found and the command ends
      // with exit code 0 in spite of the stray replies.
      std::vector<Bytes> replies{ScriptedReply(request, 0)};
      Request stray = request;
      // The stray differs from the proper reply in its sequence number alone, so that number is
      // the sole reason to reject it. 0x7777 is the 30583 in the expected line.
      stray.controlSeq = kStraySeq;
      replies.insert(replies.end(), kFlood, ScriptedReply(stray, 0));
      return replies;
    });
    address_ = TestLoopback("127.0.10.13");
    port_ = std::to_string(adapter.Port());
    std::vector<std::string> args{"locate", "--wait", "1500"};
    if (json) args.insert(args.begin(), "--json");
    const CliRun run = Cli(args);
    ASSERT_EQ(run.exit, 0) << run.err;

    const std::string stray = "**ERROR Out of Sequence Control PDU Seq: 30583";
    std::uint64_t written = 0;
    std::uint64_t leftOut = 0;
    for (const auto& line : run.OutLines()) {
      if (json) {
        const auto event = nlohmann::json::parse(line);
        if (event["event"] == "log" && event["text"] == stray) ++written;
        // Lines that the limit held back are reported as counts, possibly in several events, so
        // the counts are added up.
        if (event["event"] == "omitted") leftOut += event["count"].get<std::uint64_t>();
      } else {
        if (line == stray) ++written;  // each line as the window writes it
        const auto at = line.find(" more \"**ERROR\" log lines left out");
        if (line.starts_with("tgu-cli: ") && at != std::string::npos) {
          // The prefix "tgu-cli: " is 9 characters long, so the number of lines left out stands
          // between position 9 and the text found at position at.
          leftOut += std::stoull(line.substr(9, at - 9));
        }
      }
    }
    // A run of two seconds at most spans three seconds of the limit.
    EXPECT_GE(written, 1u);
    // The limit is 20 lines a second, so three seconds allow 60 of the 20000 strays.
    EXPECT_LE(written, 3u * 20u);
    EXPECT_GE(leftOut, 1u) << run.out.substr(0, 2000);
    // A stray is either written or counted, never both. The sum may fall short of the flood
    // because UDP can drop datagrams of such a burst.
    EXPECT_LE(written + leftOut, static_cast<std::uint64_t>(kFlood));
  }
}

TEST_F(CliEndToEnd, OneUnansweredRequestDoesNotFailACommand) {
  struct Case {
    std::vector<std::string> command;
    std::uint8_t unansweredOnce;  // the first request of this code gets no answer
    const char* confirmation;
  };
  const Case cases[] = {
      {{"reset", "00A1", "--wait", "2000"}, code::kStatus, "adapter 00A1 reset"},
      {{"reset", "00A1"}, code::kReset, "adapter 00A1 reset"},
      {{"set-ip", "00A1", "10.9.8.7"}, code::kSetAddress, "adapter 00A1 now has 10.9.8.7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.front() + " " + std::to_string(c.unansweredOnce));
    std::atomic<int> requests[code::kReset + 1]{};
    IpAddress ip = kScriptedIp;  // the serving thread's alone
    ScriptedAdapter adapter(
        TestLoopback("127.0.10.14"), [&](const Request& request) -> std::vector<Bytes> {
          if (request.code > code::kReset) return {};
          if (requests[request.code]++ == 0 && request.code == c.unansweredOnce) return {};
          // It keeps the new address: set-ip asks again to see it.
          if (request.code == code::kSetAddress) {
            ip = {request.payload[0], request.payload[1], request.payload[2], request.payload[3]};
          }
          return {ScriptedReply(request, 0, ip)};
        });
    address_ = TestLoopback("127.0.10.14");
    port_ = std::to_string(adapter.Port());
    std::vector<std::string> args{"--ack-timeout", "200"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    const CliRun run = Cli(args);
    EXPECT_EQ(run.exit, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, c.confirmation)) << run.out;
    EXPECT_EQ(requests[c.unansweredOnce].load(), 2);
  }
}

TEST_F(CliEndToEnd, AnUnansweredResetOrAddressChangeIsTriedAsOftenAsARecord) {
  for (const std::string command : {"reset", "set-ip"}) {
    SCOPED_TRACE(command);
    std::atomic<int> unanswered{0};
    ScriptedAdapter adapter(TestLoopback("127.0.10.15"),
                            [&](const Request& request) -> std::vector<Bytes> {
                              if (request.code == code::kStatus) return {ScriptedReply(request, 0)};
                              ++unanswered;
                              return {};
                            });
    address_ = TestLoopback("127.0.10.15");
    port_ = std::to_string(adapter.Port());
    std::vector<std::string> args{"--ack-timeout", "100", "--tries", "3", command, "00A1"};
    if (command == "set-ip") args.push_back("10.9.8.7");
    const CliRun run = Cli(args);
    EXPECT_EQ(run.exit, 3) << run.out << run.err;
    if (command == "reset") {
      EXPECT_TRUE(Contains(run.out, "did not confirm")) << run.out;
      EXPECT_TRUE(Contains(run.out, "(3 requests, 100 ms each)")) << run.out;
    } else {
      // Asked again, it still reports its old address.
      EXPECT_TRUE(Contains(run.out, "adapter 00A1 reports 10.0.0.161, not 10.9.8.7")) << run.out;
      EXPECT_TRUE(Contains(run.out, "the change was not acknowledged")) << run.out;
    }
    EXPECT_EQ(unanswered.load(), 3);
  }
}

TEST_F(CliEndToEnd, ARecordAcknowledgedForAnEarlierTransmissionIsReported) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    // The adapter is slower than --ack-timeout once: it answers the third record's first
    // transmission only when the second one arrives, and then answers both, as a paused adapter
    // that received both would.
    int records = 0;
    std::optional<Request> held;
    ScriptedAdapter adapter(TestLoopback("127.0.10.16"),
                            [&](const Request& request) -> std::vector<Bytes> {
                              if (request.code != code::kDataRecord)
                                return {ScriptedReply(request, status::kLoaderMode)};
                              ++records;
                              if (records == 3) {
                                held = request;
                                return {};
                              }
                              if (records == 4)
                                return {ScriptedReply(*held, status::kLoaderMode),
                                        ScriptedReply(request, status::kLoaderMode)};
                              return {ScriptedReply(request, status::kLoaderMode)};
                            });
    address_ = TestLoopback("127.0.10.16");
    port_ = std::to_string(adapter.Port());
    std::vector<std::string> args{"--ack-timeout", "300", "program", "00A1",
                                  WriteFile("fw.dvf", RandomBytes(24 * 6, 1016))};
    if (json) args.insert(args.begin(), "--json");
    const CliRun run = Cli(args);
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    if (!json) {
      EXPECT_TRUE(Contains(run.err,
                           "tgu-cli: warning: record 3 went out again (transmission 2) after no "
                           "acknowledgement within 300 ms"))
          << run.err;
      EXPECT_TRUE(Contains(run.err,
                           "tgu-cli: warning: record 3 was acknowledged for a "
                           "transmission before its latest one"))
          << run.err;
      EXPECT_TRUE(Contains(run.out,
                           "tgu-cli: program: 6 records programmed into 00A1: complete, but 1 "
                           "record may be stored twice, so the image in the adapter may not equal "
                           "the file\n"))
          << run.out;
      continue;
    }
    std::vector<nlohmann::json> warnings;
    for (const auto& line : run.OutLines()) {
      const auto event = nlohmann::json::parse(line);
      if (event["event"] == "warning") warnings.push_back(event);
    }
    // The retransmission first, then the late acknowledgement that confirms the extra copy.
    ASSERT_EQ(warnings.size(), 2u) << run.out;
    for (const auto& warning : warnings) {
      EXPECT_EQ(warning["record"], 3);
      EXPECT_EQ(warning["transmissions"], 2);
    }
    EXPECT_EQ(warnings[0]["confirmed"], false);
    EXPECT_EQ(warnings[1]["confirmed"], true);
    const auto result = nlohmann::json::parse(run.OutLines().back());
    EXPECT_EQ(result["records_possibly_stored_twice"], 1);
  }
}

// Eight records whose first transmission goes unanswered, in a file that ends in a part record:
// three records are named, the rest counted in one line, and the verdict says what it means for
// the image. None of it is hidden by --quiet, and --strict fails such a run.
TEST_F(CliEndToEnd, RecordsSentAgainAreNamedAFewThenCountedAndStrictFailsTheRun) {
  constexpr std::size_t kUnanswered = 8;
  const std::string file = WriteFile("fw.dvf", RandomBytes(24 * 11 + 5, 1019));
  const std::string named = "went out again (transmission 2) after no acknowledgement";
  const std::string counted =
      "tgu-cli: warning: 5 more records went out again after no acknowledgement (8 in all, the "
      "first 3 named above): each may be stored twice\n";
  const std::string partRecord =
      "tgu-cli: warning: " + file +
      " is 269 bytes, not a whole number of 24-byte records; its last record is completed with "
      "the bytes of the record before it\n";
  const std::string verdict =
      "tgu-cli: program: 12 records programmed into 00A1: complete, but 8 records may be stored "
      "twice, so the image in the adapter may not equal the file\n";
  struct Case {
    std::vector<std::string> options;  // before the command
    std::vector<std::string> programOptions;
  };
  const Case cases[] = {{{}, {}}, {{"--quiet"}, {}}, {{"--json"}, {"--strict"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "plain" : c.options.front());
    std::set<Bytes> seen;  // on the serving thread only
    ScriptedAdapter adapter(
        TestLoopback("127.0.29.41"), [&](const Request& request) -> std::vector<Bytes> {
          if (request.code != code::kDataRecord)
            return {ScriptedReply(request, status::kLoaderMode)};
          const bool first =
              seen.insert(Bytes(request.payload.begin(), request.payload.end())).second;
          // Records 2 to 9 need a second transmission.
          if (first && seen.size() >= 2 && seen.size() <= kUnanswered + 1) return {};
          return {ScriptedReply(request, status::kLoaderMode)};
        });
    address_ = TestLoopback("127.0.29.41");
    port_ = std::to_string(adapter.Port());
    std::vector<std::string> args = c.options;
    args.insert(args.end(),
                {"--ack-timeout", "100", "--progress", "none", "program", "00A1", file});
    args.insert(args.end(), c.programOptions.begin(), c.programOptions.end());
    const CliRun run = Cli(args);
    if (c.options == std::vector<std::string>{"--json"}) {
      EXPECT_EQ(run.exit, 1) << run.out << run.err;
      std::vector<nlohmann::json> warnings;
      for (const auto& line : run.OutLines()) {
        auto event = nlohmann::json::parse(line);
        if (event["event"] == "warning") warnings.push_back(std::move(event));
      }
      // The part record, three named records and the count.
      ASSERT_EQ(warnings.size(), 5u) << run.out;
      EXPECT_EQ(warnings[1]["record"], 2);
      EXPECT_EQ(warnings[3]["record"], 4);
      EXPECT_EQ(warnings[4]["left_out"], 5);
      const auto result = nlohmann::json::parse(run.OutLines().back());
      EXPECT_EQ(result["outcome"], "adapter-error");
      EXPECT_EQ(result["run_outcome"], "complete");
      EXPECT_EQ(result["records_sent_again"], kUnanswered);
      EXPECT_EQ(result["message"],
                "12 records programmed into 00A1, but 8 records may be stored twice, so the "
                "image in the adapter may not equal the file (--strict)");
      continue;
    }
    EXPECT_EQ(run.exit, 0) << run.out << run.err;
    std::size_t namedLines = 0;
    for (std::size_t at = run.err.find(named); at != std::string::npos;
         at = run.err.find(named, at + 1)) {
      ++namedLines;
    }
    EXPECT_EQ(namedLines, 3u) << run.err;
    EXPECT_TRUE(Contains(run.err, "tgu-cli: warning: record 4 " + named)) << run.err;
    EXPECT_FALSE(Contains(run.err, "record 5 " + named)) << run.err;
    EXPECT_TRUE(Contains(run.err, counted)) << run.err;
    EXPECT_TRUE(Contains(run.err, partRecord)) << run.err;
    EXPECT_TRUE(run.out.ends_with(verdict)) << run.out;
    if (c.options == std::vector<std::string>{"--quiet"}) {
      EXPECT_EQ(run.out, verdict);
    }
  }
}

// A command for one adapter shows that adapter's reports; --verbose shows every adapter's that
// answered its status request, as the window's log would.
TEST_F(CliEndToEnd, ACommandForOneAdapterReportsThatAdapterAlone) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.29.42"));
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "verbose" : "default");
    std::vector<std::string> args{"reset", "00A1"};
    if (verbose) args.insert(args.begin(), "--verbose");
    const CliRun run = Cli(args);
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    // The target line, the answer to the status request and the reset's (six lines each), the
    // result.
    std::size_t reports = 0;
    for (std::size_t at = run.out.find("TGU ID:"); at != std::string::npos;
         at = run.out.find("TGU ID:", at + 1)) {
      ++reports;
    }
    EXPECT_EQ(reports, verbose ? 4u : 2u) << run.out;
    EXPECT_EQ(Contains(run.out, "TGU ID:              00B2\n"), verbose) << run.out;
    EXPECT_EQ(Contains(run.out, "TGU ID:              12AB\n"), verbose) << run.out;
    EXPECT_EQ(run.OutLines().size(), verbose ? 26u : 14u) << run.out;
  }
  const CliRun both = Cli({"--verbose", "--quiet", "reset", "00A1"});
  EXPECT_EQ(both.exit, 2) << both.out << both.err;
}

TEST_F(CliEndToEnd, TheSimulatorsLostRepliesCountAsPossibleCopiesAndDoubledOnesDoNot) {
  // A retransmission after a lost acknowledgement may be a stored copy (the tool cannot tell a
  // lost record from a lost acknowledgement); a doubled acknowledgement of the record before is no
  // earlier transmission of the record in flight, and confirms nothing.
  ASSERT_NO_FATAL_FAILURE(
      StartSim("127.0.10.17", {"--loss", "0.1", "--dup", "0.3", "--seed", "17"}));
  const Bytes firmware = RandomBytes(24 * 60, 1017);
  // With one reply in ten lost, 20 tries make it practically impossible for a record to run out of
  // them, and the short timeout keeps the repeats quick.
  const CliRun run = Cli({"--json", "--ack-timeout", "300", "--tries", "20", "program", "00A1",
                          WriteFile("fw.dvf", firmware), "--capture"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_FALSE(Contains(run.out, "\"confirmed\":true")) << run.out;
  const auto result = nlohmann::json::parse(run.OutLines().back());
  // Only records go out again here (the capture was answered), each after a lost reply.
  EXPECT_GE(result["retransmissions"], 1) << run.out;
  // Each retransmission counts as a possible copy, so the two numbers must agree. A doubled
  // acknowledgement that was wrongly counted would make the first one larger.
  EXPECT_EQ(result["records_possibly_stored_twice"], result["retransmissions"]);
  const std::string summary = StopSim();
  EXPECT_TRUE(Contains(summary, " replies lost, ")) << summary;  // the faults did happen
  // The image is still exact, so none of the repeats left a second copy in it: the count above is
  // what the tool cannot rule out, not what happened.
  EXPECT_EQ(Image("00A1"), firmware);
}

TEST_F(CliEndToEnd, AQuotedIniAddressIsUsedWithoutItsQuotes) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.10.18"));
  // A copy of the program reads the INI file beside it.
  const auto program = dir_ / std::filesystem::path(TGU_CLI_PATH).filename();
  std::filesystem::copy_file(TGU_CLI_PATH, program);
  std::ofstream(dir_ / "tgu-cli.INI") << "[Net]\nAddress=\"" << address_ << "\"\n";
  // Cli would add --host, which names the address directly. Leaving it out makes the INI file the
  // source of the address, so success depends on the quotes being removed.
  ChildProcess cli(program.string(), {"--port", port_, "locate", "--wait", "200"});
  EXPECT_EQ(cli.Finish(0, kRunLimit), 0) << cli.Out() << cli.Err();
  EXPECT_TRUE(Contains(cli.Out(), "Target address: " + address_ + "\n")) << cli.Out();
  EXPECT_TRUE(Contains(cli.Out(), "00A1  10.0.0.161       0000\n")) << cli.Out();
}

TEST_F(CliEndToEnd, ProgramWithoutCaptureStreamsNothingToAnAdapterOutsideLoaderMode) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.67"));
  const CliRun run = Cli({"program", "00B2", WriteFile("fw.dvf", RandomBytes(240, 67))});
  EXPECT_EQ(run.exit, 1) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "not in loader mode")) << run.out;
  EXPECT_FALSE(Contains(run.out, "Programming from"));
  EXPECT_TRUE(Contains(StopSim(), "00B2 10.0.0.178: 1 requests, 0 records"));
}

TEST_F(CliEndToEnd, JsonOutputIsOneObjectPerLineWithTheResultLast) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.68"));
  const CliRun run = Cli(
      {"--json", "program", "00A1", WriteFile("fw.dvf", RandomBytes(24 * 50, 68)), "--capture"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  std::vector<nlohmann::json> events;
  for (const auto& line : run.OutLines()) {
    ASSERT_NO_THROW(events.push_back(nlohmann::json::parse(line))) << line;
  }
  ASSERT_FALSE(events.empty());
  const auto count = [&events](const std::string& kind) {
    return std::count_if(events.begin(), events.end(),
                         [&kind](const nlohmann::json& e) { return e["event"] == kind; });
  };
  EXPECT_EQ(count("adapter"), 1);  // the command's own adapter
  EXPECT_EQ(count("result"), 1);
  EXPECT_GE(count("progress"), 1);
  EXPECT_EQ(events.front()["text"], "Target address: " + address_);
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const nlohmann::json& e) {
    return e["event"] == "log" && e["text"] == "Programming Complete";
  }));
  const auto& result = events.back();
  EXPECT_EQ(result["event"], "result");
  EXPECT_EQ(result["command"], "program");
  EXPECT_EQ(result["exit"], 0);
  EXPECT_EQ(result["records"], 50);
  EXPECT_EQ(result["version"], kVersion);

  const CliRun quiet = Cli({"--json", "--quiet", "locate", "--wait", "200"});
  ASSERT_EQ(quiet.OutLines().size(), 1u) << quiet.out;
  const auto located = nlohmann::json::parse(quiet.out);
  ASSERT_EQ(located["adapters"].size(), 3u);
  EXPECT_EQ(located["adapters"][0]["id"], "00A1");
  EXPECT_EQ(located["adapters"][0]["status"], "4000");
  EXPECT_EQ(located["adapters"][0]["flags"], nlohmann::json::array({"in loader mode"}));
}

TEST_F(CliEndToEnd, CaptureSetAddressAndResetAsAProductionScript) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.69"));
  // The commands of this test share one simulator, and each builds on the state that the one
  // before it left in adapter 12AB.
  CliRun run = Cli({"capture", "12ab"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "TGU Status:          4000\n  in loader mode\n"));

  run = Cli({"set-ip", "12AB", " 10.1.2.3"});  // a leading blank is valid, as in the window
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "IP address:          10.1.2.3\n"));

  run = Cli({"reset", "12AB"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;

  run = Cli({"--quiet", "locate", "--wait", "200"});
  EXPECT_EQ(run.exit, 0);
  // The reset took the adapter out of loader mode, so its status is 0000 again, while the address
  // set before the reset is kept.
  EXPECT_TRUE(Contains(run.out, "12AB  10.1.2.3         0000\n")) << run.out;
  // --quiet drops the status reports but not the table's rows, which are the command's actual
  // result.
  EXPECT_FALSE(Contains(run.out, "TGU ID:"));
}

TEST_F(CliEndToEnd, CaptureThatNeverReachesLoaderModeTimesOut) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.70", {"--capture-after", "1000"}));
  const CliRun run = Cli({"capture", "00A1", "--timeout", "0.6"});
  EXPECT_EQ(run.exit, 3) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "did not report loader mode")) << run.out;
}

}  // namespace
}  // namespace tgu::testing
