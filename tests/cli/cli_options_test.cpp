// The command line's parsing: what is bad input, and the defaults that keep the window's timing.
#include "cli/cli_options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "cli/host_check.h"
#include "tgu_version.h"

namespace tgu::cli {
namespace {

// Runs the real parser on an in-memory argument list. The variant holds either the parsed options
// or an exit code, and the code alternative covers both bad input and a successful --help. Taking
// args by value lets the helper add a word without changing the caller's table row. Help text
// written to out is thrown away, so a test that needs it calls ParseCommandLine itself.
std::variant<CliOptions, int> Parse(std::vector<const char*> args, std::string* errText = nullptr) {
  // The parser expects the argv layout, where the first entry is the program's own name. Without
  // this line the command word would sit in that place.
  args.insert(args.begin(), "tgu-cli");
  std::ostringstream out;
  std::ostringstream err;
  auto result = ParseCommandLine(static_cast<int>(args.size()), args.data(), out, err);
  // Filled whatever the outcome, so a caller can also look at the error text of a line that
  // parsed.
  if (errText) *errText = err.str();
  return result;
}

// An ID is one to four hex digits in either case, read as a two-byte number: "a1" is padded on the
// left and becomes 00 A1, the same adapter as "00A1".
TEST(CliOptionsTest, AdapterIds) {
  EXPECT_EQ(ParseIdText("00A1"), (AdapterId{0x00, 0xA1}));
  EXPECT_EQ(ParseIdText("a1"), (AdapterId{0x00, 0xA1}));
  EXPECT_EQ(ParseIdText("12ab"), (AdapterId{0x12, 0xAB}));
  // One rule per entry: empty text, zero in a short and a full spelling, five digits, a 0x prefix,
  // a letter beyond f, and a blank before or after. Zero is refused as a value, not for its
  // length.
  for (const char* bad : {"", "0", "0000", "12345", "0x12", "g1", " a1", "a1 "}) {
    EXPECT_FALSE(ParseIdText(bad)) << bad;
  }
}

// Only the command and its two required arguments are given, so each other value checked here is a
// default.
TEST(CliOptionsTest, DefaultsKeepTheWindowsTiming) {
  const auto parsed = Parse({"program", "a1", "fw.dvf"});
  ASSERT_TRUE(std::holds_alternative<CliOptions>(parsed));
  const auto& options = std::get<CliOptions>(parsed);
  EXPECT_EQ(options.command, Command::Program);
  // The ID is stored in its four-digit upper-case form, not as typed, so later text shows "a1" and
  // "00A1" alike.
  EXPECT_EQ(options.idText, "00A1");
  EXPECT_EQ(options.port, 16388);
  // Together with the five tries below, this lets an unanswered request wait about 25 seconds in
  // all (5 x 5000 ms) before it is given up.
  EXPECT_EQ(options.ackTimeoutMs, 5000);
  EXPECT_EQ(options.tries, 5);
  EXPECT_EQ(options.waitMs, 1000);
  // Host and interface are optionals: unset means the user named none, which stays distinct from
  // an empty text. An empty --host is refused as bad input.
  EXPECT_FALSE(options.host);
  EXPECT_FALSE(options.multicastInterface);
  EXPECT_FALSE(options.capture);
}

// Mixes the command's two positional arguments with options that belong to the whole program.
// Option values such as "200" must not be taken for further positionals.
TEST(CliOptionsTest, GlobalOptionsAlsoAfterTheCommand) {
  const auto parsed = Parse({"set-ip", "b2", "$0A.0.0.1", "--json", "--host", "127.0.0.9",
                             "--ack-timeout", "200", "--tries", "3", "--interface", "10.1.1.1"});
  ASSERT_TRUE(std::holds_alternative<CliOptions>(parsed));
  const auto& options = std::get<CliOptions>(parsed);
  EXPECT_TRUE(options.json);
  EXPECT_EQ(options.host, "127.0.0.9");
  EXPECT_EQ(options.multicastInterface, "10.1.1.1");  // checked against the machine at start-up
  EXPECT_EQ(options.ackTimeoutMs, 200);
  EXPECT_EQ(options.tries, 3);
  // The address is kept exactly as typed. The $0A notation passes the parser's check but is not
  // rewritten as 10 here.
  EXPECT_EQ(options.address, "$0A.0.0.1");
}

// Both outcomes arrive as the int alternative, so the number alone tells a refusal from a request
// for help.
TEST(CliOptionsTest, BadInputIsExit2AndHelpIsExit0) {
  // Each row breaks one thing, from no command at all, through a stray or absent argument, to a
  // value out of range. The rows with nan and inf cover options that take fractions as well as
  // ones that take whole numbers.
  const std::vector<std::vector<const char*>> bad{
      {},
      {"locate", "extra"},
      {"capture"},
      {"capture", "zz"},
      {"program", "a1"},
      {"set-ip", "a1", "1.2.3"},
      {"set-ip", "a1", "-1.0.0.0"},
      {"--port", "0", "locate"},
      {"--tries", "0", "locate"},
      // nan passes every comparison of a range check
      {"capture", "a1", "--timeout", "nan"},
      {"capture", "a1", "--timeout", "inf"},
      {"capture", "a1", "--timeout", "1e999"},
      {"program", "a1", "fw.dvf", "--capture-timeout", "NaN"},
      {"program", "a1", "fw.dvf", "--capture-timeout", "-nan"},
      {"--ack-timeout", "nan", "locate"},
      {"locate", "--wait", "inf"},
      // a host that is no address and no name, rather than a name lookup at the first send
      {"--host", "", "locate"},
      {"--host", "999.1.1.1", "locate"},
      {"--host", " 127.0.0.2", "locate"},
      {"--host", "127.0.0.2:16388", "locate"},
  };
  for (const auto& args : bad) {
    std::string err;
    const auto parsed = Parse(args, &err);
    // This has to be an ASSERT: std::get<int> below would throw if the row had parsed. The empty
    // row needs the guard because front() on an empty vector is undefined.
    ASSERT_TRUE(std::holds_alternative<int>(parsed)) << (args.empty() ? "" : args.front());
    EXPECT_EQ(std::get<int>(parsed), kExitBadInput);
    // An exit code alone is not enough; the user must also be told something on standard error.
    EXPECT_FALSE(err.empty());
  }
  const auto help = Parse({"--help"});
  ASSERT_TRUE(std::holds_alternative<int>(help));
  EXPECT_EQ(std::get<int>(help), 0);
}

// Whole-number options take digits only, so a sign, a blank, a hex or binary prefix, an exponent
// and a fraction are each refused. Options in seconds also take a decimal point, but still no
// exponent or prefix.
TEST(CliOptionsTest, CountsAndTimesAreDecimalDigitsWhateverTheOption) {
  // Each row pairs a command line with text that standard error must contain. The text names the
  // option and quotes the value as typed, so a user can find the faulty word in a long command.
  const struct {
    std::vector<const char*> args;
    const char* message;
  } bad[] = {
      {{"program", "--all", "fw.dvf", "--canary", "0x10"},
       "--canary: '0x10' is not a whole number (decimal digits only)"},
      {{"history", "--limit", "0x10"}, "--limit: '0x10' is not a whole number"},
      {{"locate", "--wait", "1e3"}, "--wait: '1e3' is not a whole number"},
      {{"--port", "+5", "locate"}, "--port: '+5' is not a whole number"},
      {{"--tries", " 3", "locate"}, "--tries: ' 3' is not a whole number"},
      {{"--ack-timeout", "0b11", "locate"}, "--ack-timeout: '0b11' is not a whole number"},
      {{"set-ip", "--range", "10.0.0.1", "--all", "--parallel", "2.0"},
       "--parallel: '2.0' is not a whole number"},
      {{"program", "--all", "fw.dvf", "--count", "99999999999999999999"},
       "--count: '99999999999999999999' is out of range (1 to 1000000)"},
      {{"program", "--all", "fw.dvf", "--max-failures", "0"},
       "--max-failures: '0' is out of range (1 to 1000000)"},
      {{"program", "--all", "fw.dvf", "--deadline", "1e3"},
       "--deadline: '1e3' is not a number of seconds"},
      {{"capture", "a1", "--timeout", "0x10"}, "--timeout: '0x10' is not a number of seconds"},
      {{"capture", "a1", "--timeout", "."}, "--timeout: '.' is not a number of seconds"},
      {{"program", "--all", "fw.dvf", "--watch", "--interval", "0.01"},
       "--interval: '0.01' is out of range (0.05 to 86400)"},
  };
  for (const auto& test : bad) {
    std::string err;
    const auto parsed = Parse(test.args, &err);
    ASSERT_TRUE(std::holds_alternative<int>(parsed)) << test.message;
    EXPECT_EQ(std::get<int>(parsed), kExitBadInput);
    // A substring search, so a row may give just the start of the message. The first row spells
    // out the hint about decimal digits and the later ones leave it off.
    EXPECT_NE(err.find(test.message), std::string::npos) << err;
  }

  // Leading zeros are decimal, not octal.
  auto parsed = Parse({"program", "--all", "fw.dvf", "--canary", "010", "--wait", "0",
                       "--capture-timeout", ".5", "--max-failures", "0008"});
  ASSERT_TRUE(std::holds_alternative<CliOptions>(parsed));
  // Read as octal, "010" would give 8.
  EXPECT_EQ(std::get<CliOptions>(parsed).canary, 10);
  // Zero is a valid wait, unlike zero for --port, --tries or --max-failures.
  EXPECT_EQ(std::get<CliOptions>(parsed).waitMs, 0);
  // The digit before the point may be left out, though a lone "." is refused. Comparing doubles
  // with == is exact here because 0.5 has an exact binary form.
  EXPECT_EQ(std::get<CliOptions>(parsed).captureTimeoutS, 0.5);
  // 8 is no octal digit, so an octal reading of "0008" would stop at the zeros and give 0.
  EXPECT_EQ(std::get<CliOptions>(parsed).maxFailures, 8);
  parsed = Parse({"--port", "016388", "history", "--limit", "0100"});
  ASSERT_TRUE(std::holds_alternative<CliOptions>(parsed));
  EXPECT_EQ(std::get<CliOptions>(parsed).port, 16388);
  EXPECT_EQ(std::get<CliOptions>(parsed).historyLimit, 100);
}

// A date can fail in separate ways, each with its own message: wrong shape, a day the calendar
// lacks, an hour past 23, or a real date beyond the supported range. February 2024 has 29 days, so
// the 30th fails even in a leap year.
TEST(CliOptionsTest, HistoryOptionsSayWhatIsWrongWithADate) {
  const struct {
    const char* since;
    const char* message;
  } bad[] = {
      {"3000-01-01",
       "'3000-01-01' is outside the times the history can hold (1677-09-23 to 2262-04-10)"},
      {"1600-01-01", "'1600-01-01' is outside the times the history can hold"},
      {"2024-02-30", "'2024-02-30' is no date of the calendar"},
      {"2024-02-01T24:00:00", "'2024-02-01T24:00:00' is no time of the day"},
      {"yesterday", "'yesterday' is not a UTC time (YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS)"},
  };
  for (const auto& test : bad) {
    std::string err;
    const auto parsed = Parse({"history", "--since", test.since}, &err);
    ASSERT_TRUE(std::holds_alternative<int>(parsed)) << test.since;
    EXPECT_EQ(std::get<int>(parsed), kExitBadInput);
    EXPECT_NE(err.find(test.message), std::string::npos) << err;
  }
  // The valid counterpart: the listing's own options combine with --json placed after the command.
  const auto parsed = Parse({"history", "--latest", "--limit", "1", "--json"});
  ASSERT_TRUE(std::holds_alternative<CliOptions>(parsed));
  EXPECT_EQ(std::get<CliOptions>(parsed).historyLimit, 1);
  EXPECT_TRUE(std::get<CliOptions>(parsed).json);
}

TEST(CliOptionsTest, TheExitCodesAreInTheMainHelpAndEachCommandsPointsThere) {
  // Parse discards standard output, where the help goes, so this lambda calls the parser directly
  // and returns that text.
  const auto help = [](std::vector<const char*> args) {
    args.insert(args.begin(), "tgu-cli");
    std::ostringstream out;
    std::ostringstream err;
    const auto parsed = ParseCommandLine(static_cast<int>(args.size()), args.data(), out, err);
    // EXPECT and not ASSERT, because a fatal assertion returns void and cannot be used in a lambda
    // that returns a string. The && keeps std::get from throwing when options came back.
    EXPECT_TRUE(std::holds_alternative<int>(parsed) && std::get<int>(parsed) == 0);
    return out.str();
  };
  const std::string main = help({"--help"});
  EXPECT_NE(main.find("Exit codes:"), std::string::npos) << main;
  for (const char* command :
       {"locate", "capture", "program", "set-ip", "reset", "history", "doctor"}) {
    const std::string text = help({command, "--help"});
    // The search is case-sensitive. The pointer checked next says "exit codes:" with a small e, so
    // it does not count as the heading "Exit codes:".
    EXPECT_EQ(text.find("Exit codes:"), std::string::npos) << command;
    EXPECT_NE(text.find("and the exit codes: tgu-cli --help"), std::string::npos) << text;
  }
  // An option of the whole program is also listed in the help of a single command.
  EXPECT_NE(help({"history", "--help"}).find("--json"), std::string::npos);
}

TEST(CliOptionsTest, AddressPlanOptionsGoTogetherAndASingleSetIpTakesTheChecksOptions) {
  auto parsed = Parse({"set-ip", "--ids", "b2,a1", "--range", "10.0.0.21-10.0.0.40", "--dry-run"});
  ASSERT_TRUE(std::holds_alternative<CliOptions>(parsed));
  // A copy, not a reference, because parsed is assigned again further down and would change the
  // object under a reference.
  auto options = std::get<CliOptions>(parsed);
  EXPECT_TRUE(options.AddressPlan());
  EXPECT_EQ(options.planRange, "10.0.0.21-10.0.0.40");
  // The IDs keep the order in which they were typed, B2 before A1; they are not sorted.
  EXPECT_EQ(options.planIds, (std::vector<AdapterId>{{0x00, 0xB2}, {0x00, 0xA1}}));
  EXPECT_TRUE(options.dryRun);
  // Several adapters are named, yet this is no fleet run. For set-ip the list goes into planIds,
  // and Fleet() stays false.
  EXPECT_FALSE(options.Fleet());

  parsed = Parse({"set-ip", "a1", "10.0.0.5"});
  ASSERT_TRUE(std::holds_alternative<CliOptions>(parsed));
  options = std::get<CliOptions>(parsed);
  EXPECT_FALSE(options.AddressPlan());
  EXPECT_EQ(options.idText, "00A1");
  EXPECT_EQ(options.address, "10.0.0.5");
  EXPECT_FALSE(options.dryRun);

  // A plan of one: its checks can be looked at, and the subnet check eased, as a plan's.
  parsed = Parse({"set-ip", "a1", "10.0.0.5", "--dry-run", "--allow-other-subnet"});
  ASSERT_TRUE(std::holds_alternative<CliOptions>(parsed));
  options = std::get<CliOptions>(parsed);
  // Neither --dry-run nor --allow-other-subnet turns a single ID and address into an address plan.
  EXPECT_FALSE(options.AddressPlan());
  EXPECT_TRUE(options.dryRun);
  EXPECT_TRUE(options.allowOtherSubnet);

  // These lines fail for how options are combined, or for an option that lacks its partner: a
  // single set-ip takes no --parallel or --report, --plan and --range exclude each other, and
  // --range needs exactly one of --ids and --all. The row with "zz" checks only that the message
  // starts with the option's name.
  const std::vector<std::pair<std::vector<const char*>, std::string>> refused{
      {{"set-ip", "a1"}, "ADDRESS is required"},
      {{"set-ip", "--parallel", "2", "a1", "10.0.0.5"}, "--parallel needs --plan or --range"},
      {{"set-ip", "a1", "10.0.0.5", "--report", "r.csv"}, "--report needs --plan or --range"},
      {{"set-ip", "--plan", "p.csv", "a1", "10.0.0.5"}, "no ID or ADDRESS with --plan or --range"},
      {{"set-ip", "--plan", "p.csv", "--range", "10.0.0.1"},
       "--plan and --range exclude each other"},
      {{"set-ip", "--plan", "p.csv", "--all"}, "--ids and --all need --range"},
      {{"set-ip", "--range", "10.0.0.1"}, "--range needs either --ids or --all"},
      {{"set-ip", "--range", "10.0.0.1", "--all", "--ids", "a1"},
       "--range needs either --ids or --all"},
      {{"set-ip", "--range", "10.0.0.1", "--ids", "a1,zz"}, "--ids: "},
      {{"set-ip", "--plan", "p.csv", "--dry-run", "--report", "r.csv"},
       "--dry-run changes nothing, so it writes no --report"},
      {{"set-ip", "--plan", "p.csv", "--overwrite"}, "--overwrite needs --report"},
  };
  for (const auto& [args, message] : refused) {
    std::string err;
    const auto result = Parse(args, &err);
    ASSERT_TRUE(std::holds_alternative<int>(result)) << message;
    EXPECT_EQ(std::get<int>(result), kExitBadInput) << message;
    EXPECT_NE(err.find(message), std::string::npos) << message << "\n" << err;
  }
}

// The rows carry their own program name because they go straight to the parser. --version is
// honoured both with no command and after one, and ends with exit code 0.
TEST(CliOptionsTest, VersionNeedsNoCommand) {
  const std::vector<std::vector<const char*>> cases{{"tgu-cli", "--version"},
                                                    {"tgu-cli", "locate", "--version"}};
  for (const auto& argv : cases) {
    // Fresh streams for each case, so one case's output cannot satisfy the next one's check.
    std::ostringstream out;
    std::ostringstream err;
    const auto parsed = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
    ASSERT_TRUE(std::holds_alternative<int>(parsed)) << argv.size();
    EXPECT_EQ(std::get<int>(parsed), 0);
    // Where SQLite is built into the program, its version follows on a line of its own.
    EXPECT_EQ(out.str().substr(0, out.str().find('\n') + 1),
              std::string("tgu-cli ") + kVersion + "\n");
#ifdef TGU_SQLITE_BUILT_IN
    // The leading newline in the searched text makes sure the SQLite version starts a line of its
    // own.
    EXPECT_NE(out.str().find("\nSQLite 3."), std::string::npos) << out.str();
#endif
  }
}

TEST(CliOptionsTest, HostSyntax) {
  for (const char* good : {"127.0.0.2", "230.10.10.11", "LocalHost", "adapters", "adapters.lan",
                           "adapters.lan.", "tgu_lab-2.example.com", "10.0.0.5a"}) {
    EXPECT_EQ(HostSyntaxProblem(good), std::nullopt) << good;
  }
  // One trailing dot is fine on a name, as in "adapters.lan.", but not on an address. Empty
  // labels, blanks, ports, slashes and bracketed IPv6 addresses are refused.
  for (const char* bad :
       {"", "999.1.1.1", "1.2.3", "1.2.3.4.5", "127.0.0.2.", " 127.0.0.2", "127.0.0.2 ",
        "127.0.0.2:16388", "adapters..lan", ".adapters", "ad apters", "adapters/lan", "[::1]"}) {
    EXPECT_NE(HostSyntaxProblem(bad), std::nullopt) << "'" << bad << "'";
  }
  // A DNS label may have at most 63 characters, so 64 is the first length that fails. The whole
  // message is compared here.
  EXPECT_EQ(HostSyntaxProblem(std::string(64, 'a')),
            "'" + std::string(64, 'a') + "' is not an IPv4 address or a host name");
}

// A fleet run picks its adapters by --all, --ids or --failed-from, and any of these takes the
// place of the ID argument.
TEST(FleetOptionsTest, TheWaysToNameAdapters) {
  auto parsed = Parse({"program", "--all", "fw.dvf", "--parallel", "3", "--unicast", "--report",
                       "r.csv", "--capture"});
  ASSERT_TRUE(std::holds_alternative<CliOptions>(parsed));
  auto options = std::get<CliOptions>(parsed);
  EXPECT_TRUE(options.Fleet());
  EXPECT_TRUE(options.all);
  // With --all there is no ID, so the lone positional is the file. In "program a1 fw.dvf" the
  // first positional is the ID instead.
  EXPECT_EQ(options.file, "fw.dvf");
  EXPECT_EQ(options.parallel, 3);
  EXPECT_TRUE(options.unicast);
  EXPECT_EQ(options.report, "r.csv");
  // Overwriting a report has to be asked for; naming the report alone does not allow it.
  EXPECT_FALSE(options.overwriteReport);
  EXPECT_TRUE(options.capture);

  parsed = Parse({"program", "--all", "fw.dvf", "--report", "r.csv", "--overwrite"});
  ASSERT_TRUE(std::holds_alternative<CliOptions>(parsed));
  EXPECT_TRUE(std::get<CliOptions>(parsed).overwriteReport);

  parsed = Parse({"program", "--ids", "a1,00B2,12ab", "fw.dvf"});
  ASSERT_TRUE(std::holds_alternative<CliOptions>(parsed));
  options = std::get<CliOptions>(parsed);
  EXPECT_EQ(options.ids, (std::vector<AdapterId>{{0x00, 0xA1}, {0x00, 0xB2}, {0x12, 0xAB}}));
  // Compared with the constant and not with a number, so a changed default does not break this
  // test.
  EXPECT_EQ(options.parallel, CliOptions::kDefaultParallel);

  parsed = Parse({"program", "--failed-from", "r.csv", "fw.dvf"});
  ASSERT_TRUE(std::holds_alternative<CliOptions>(parsed));
  EXPECT_EQ(std::get<CliOptions>(parsed).failedFrom, "r.csv");

  // A single adapter's run reads as it always did.
  parsed = Parse({"program", "a1", "fw.dvf"});
  ASSERT_TRUE(std::holds_alternative<CliOptions>(parsed));
  EXPECT_FALSE(std::get<CliOptions>(parsed).Fleet());
  EXPECT_EQ(std::get<CliOptions>(parsed).idText, "00A1");
}

// Duplicates are found after the IDs are normalised: "a1,A1" is one adapter, 00A1, named twice. An
// empty entry between two commas is an error, not skipped.
TEST(FleetOptionsTest, BadSelectionsAreExit2) {
  const struct {
    std::vector<const char*> args;
    const char* message;
  } cases[] = {
      {{"program", "--ids", "a1,A1", "fw.dvf"}, "adapter 00A1 is named twice"},
      {{"program", "--ids", "a1,,b2", "fw.dvf"}, "'' is not an adapter ID"},
      {{"program", "--ids", "a1,xyz", "fw.dvf"}, "'xyz' is not an adapter ID"},
      {{"program", "--all", "a1", "fw.dvf"}, "no ID with --all"},
      {{"program", "--all", "--ids", "a1", "fw.dvf"}, "exclude each other"},
      {{"program", "--all"}, "FILE"},
      {{"program", "a1", "fw.dvf", "--parallel", "2"}, "need --all, --ids or --failed-from"},
      {{"program", "a1", "fw.dvf", "--report", "r.csv"}, "need --all, --ids or --failed-from"},
      // An empty name is no file, not the option left out.
      {{"program", "--all", "fw.dvf", "--report", ""}, "--report: names no file"},
      {{"program", "--failed-from", "", "fw.dvf"}, "--failed-from: names no file"},
      {{"program", "--all", "fw.dvf", "--overwrite"}, "--overwrite: needs --report"},
      {{"program", "--all", "fw.dvf", "--parallel", "0"}, "--parallel"},
      {{"program", "a1", "fw.dvf", "--expect", "2"}, "need --all, --ids or --failed-from"},
      {{"program", "--all", "fw.dvf", "--expect", "0"}, "--expect"},
      {{"program", "zz", "fw.dvf"}, "'zz' is not an adapter ID"},
      {{"program", "a1"}, "FILE"},
      {{"program"}, "ID"},
  };
  for (const auto& test : cases) {
    std::string err;
    const auto parsed = Parse(test.args, &err);
    ASSERT_TRUE(std::holds_alternative<int>(parsed)) << test.args[1];
    EXPECT_EQ(std::get<int>(parsed), kExitBadInput);
    // Some rows search only for an option's name or the word FILE, so those messages may be
    // reworded freely; the longer texts are fixed.
    EXPECT_NE(err.find(test.message), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace tgu::cli

namespace tgu::cli {
namespace {

// Watching and staging are independent: the first line uses both, the last one stages a run over
// --ids without watching.
TEST(StationOptionsTest, AStationAndAStagedRollOut) {
  auto parsed = Parse({"program", "--all", "fw.dvf", "--watch", "--interval", "0.5", "--gone-after",
                       "3", "--count", "30", "--max-failures", "2", "--bell", "--canary", "1",
                       "--deadline", "40"});
  ASSERT_TRUE(std::holds_alternative<CliOptions>(parsed));
  auto options = std::get<CliOptions>(parsed);
  EXPECT_TRUE(options.watch);
  EXPECT_DOUBLE_EQ(options.intervalS, 0.5);
  EXPECT_DOUBLE_EQ(options.goneAfterS, 3);
  EXPECT_EQ(options.count, 30);
  EXPECT_EQ(options.maxFailures, 2);
  EXPECT_TRUE(options.bell);
  EXPECT_EQ(options.canary, 1);
  EXPECT_EQ(options.deadlineS, 40.0);

  // The defaults: a request a second, gone after five, no end but Ctrl-C, no stage.
  parsed = Parse({"program", "--all", "fw.dvf", "--watch"});
  ASSERT_TRUE(std::holds_alternative<CliOptions>(parsed));
  options = std::get<CliOptions>(parsed);
  EXPECT_DOUBLE_EQ(options.intervalS, 1);
  EXPECT_DOUBLE_EQ(options.goneAfterS, 5);
  // Zero stands for no limit and comes only from the default, since typing --count 0 or
  // --max-failures 0 is refused.
  EXPECT_EQ(options.count, 0);
  EXPECT_EQ(options.maxFailures, 0);
  EXPECT_EQ(options.canary, 0);
  // No deadline is an empty optional, not zero seconds; --deadline 0 is refused as well.
  EXPECT_FALSE(options.deadlineS);

  // A staged roll-out without a station.
  parsed = Parse({"program", "--ids", "a1,b2", "fw.dvf", "--canary", "1", "--deadline", "0.5"});
  ASSERT_TRUE(std::holds_alternative<CliOptions>(parsed));
  EXPECT_FALSE(std::get<CliOptions>(parsed).watch);
}

// The watch-only options need --watch, which itself needs --all. The gone-after time must be
// strictly longer than the interval: --interval 5 fails against the default of 5 seconds, as equal
// is not enough.
TEST(StationOptionsTest, BadStationOptionsAreExit2) {
  const struct {
    std::vector<const char*> args;
    const char* message;
  } cases[] = {
      {{"program", "--ids", "a1", "fw.dvf", "--watch"}, "--watch needs --all"},
      {{"program", "a1", "fw.dvf", "--watch"}, "--watch needs --all"},
      {{"program", "--all", "fw.dvf", "--count", "3"}, "need --watch"},
      {{"program", "--all", "fw.dvf", "--interval", "2"}, "need --watch"},
      {{"program", "--all", "fw.dvf", "--bell"}, "need --watch"},
      {{"program", "a1", "fw.dvf", "--canary", "1"}, "need --all, --ids or --failed-from"},
      {{"program", "a1", "fw.dvf", "--deadline", "3"}, "need --all, --ids or --failed-from"},
      {{"program", "--all", "fw.dvf", "--watch", "--expect", "2"}, "--expect does not go"},
      // Otherwise every adapter would seem to go between two requests.
      {{"program", "--all", "fw.dvf", "--watch", "--interval", "5"}, "longer than --interval"},
      {{"program", "--all", "fw.dvf", "--watch", "--interval", "0"}, "--interval"},
      {{"program", "--all", "fw.dvf", "--watch", "--count", "0"}, "--count"},
      {{"program", "--all", "fw.dvf", "--max-failures", "0"}, "--max-failures"},
      {{"program", "--all", "fw.dvf", "--canary", "-1"}, "--canary"},
      {{"program", "--all", "fw.dvf", "--deadline", "0"}, "--deadline"},
      {{"program", "--all", "fw.dvf", "--deadline", "nan"}, "--deadline"},
  };
  for (const auto& test : cases) {
    std::string err;
    const auto parsed = Parse(test.args, &err);
    ASSERT_TRUE(std::holds_alternative<int>(parsed)) << test.message;
    EXPECT_EQ(std::get<int>(parsed), kExitBadInput);
    EXPECT_NE(err.find(test.message), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace tgu::cli
