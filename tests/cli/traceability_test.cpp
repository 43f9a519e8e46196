// A production line's checks before anything is sent: the batch's text, the approved images and
// the INI file's lock on them, and the command line's options for them and for the history.
#include "session/traceability.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "cli/cli_options.h"

namespace tgu::cli {
namespace {

// Two well-formed digests of 64 lower-case hex digits. The tests also pass them in upper case and
// expect these spellings back.
const std::string kDigestA(64, 'a');
const std::string kDigestB = std::string(63, 'b') + "c";

// Walks the edges of a valid batch: exactly 64 characters pass and 65 do not, while empty text,
// control characters and broken UTF-8 each get a complaint of their own.
TEST(TraceabilityTest, ABatchIsUpTo64PrintableCharactersOfUtf8) {
  const struct {
    std::string text;
    const char* problem;  // part of it; empty: accepted
  } cases[] = {
      {"WO-4711", ""},
      {"Auftrag 12/ä, \"lot\" 3", ""},
      {std::string(64, 'x'), ""},
      // 64 characters of two bytes each: characters count, not bytes.
      {[] {
         // Builds 128 bytes that hold 64 characters, so a limit that counted bytes would refuse
         // this text.
         std::string text;
         for (int i = 0; i < 64; ++i) text += "\xC3\xA9";
         return text;
       }(),
       ""},
      {std::string(65, 'x'), "longer than 64 characters"},
      {"", "empty"},
      {"WO\t1", "control character"},
      {"WO\x1b[2J", "control character"},
      {"WO\x7f", "control character"},
      {"WO\xC2\x85", "control character"},  // U+0085, a C1 control
      {"WO\xC3", "not UTF-8"},
      {"WO\xC0\xAF", "not UTF-8"},      // an overlong '/'
      {"WO\xED\xA0\x80", "not UTF-8"},  // a surrogate
      {"WO\xFF", "not UTF-8"},
  };
  for (const auto& test : cases) {
    const auto problem = BatchProblem(test.text);
    if (*test.problem == '\0') {
      EXPECT_FALSE(problem) << test.text << ": " << *problem;
    } else {
      // An assertion, not an expectation, because the next line dereferences the problem.
      ASSERT_TRUE(problem) << test.text;
      EXPECT_NE(problem->find(test.problem), std::string::npos) << *problem;
    }
  }
}

// Runs the typed digests and the INI file's list through ApplyStationSettings, then uses options
// locked in this way to check the refusal of an image, and last the choice between two batches.
TEST(TraceabilityTest, TheIniFileLocksTheApprovedImagesAndTheCommandLineMayOnlyNarrowThem) {
  // The second digest is 62 times B followed by BC, which is kDigestB in upper case. The expected
  // lists hold the lower-case form, so the INI file's digests must be normalised before they are
  // compared with typed ones.
  const std::string both = kDigestA + ", " + std::string(64, 'B').replace(62, 2, "BC");
  const struct {
    const char* name;
    std::vector<std::string> typed;
    std::optional<std::string> ini;
    std::vector<std::string> approved;  // afterwards
    const char* problem;                // part of it; empty: none
  } cases[] = {
      {"typed only", {kDigestA}, std::nullopt, {kDigestA}, ""},
      {"the INI's", {}, both, {kDigestA, kDigestB}, ""},
      {"narrowed", {kDigestB}, both, {kDigestB}, ""},
      {"widened", {std::string(64, 'd')}, kDigestA, {}, "is not among the images"},
      {"malformed INI", {}, "abc", {}, "'abc' is no SHA-256"},
      {"empty list", {}, " , ", {}, "names no SHA-256"},
  };
  // Every case starts from fresh options, because ApplyStationSettings changes the ones it is
  // given.
  for (const auto& test : cases) {
    RunOptions options;
    options.imageSha256 = test.typed;
    const auto problem = ApplyStationSettings(options, test.ini, std::nullopt);
    if (*test.problem == '\0') {
      EXPECT_FALSE(problem) << test.name << ": " << *problem;
      EXPECT_EQ(options.imageSha256, test.approved) << test.name;
      // The lock follows from the INI file having a list at all. Typed digests alone leave it off,
      // and narrowing the INI file's list to kDigestB keeps it on.
      EXPECT_EQ(options.imageSha256Locked, test.ini.has_value()) << test.name;
    } else {
      ASSERT_TRUE(problem) << test.name;
      EXPECT_NE(problem->find(test.problem), std::string::npos) << *problem;
    }
  }
  // The refusal names the file's digest and the approved one.
  RunOptions options;
  // A false result means no problem was found. The call also fills the options, which the checks
  // below rely on: kDigestA is now the one approved image, locked by the INI file, and WO-1 is the
  // batch.
  ASSERT_FALSE(ApplyStationSettings(options, kDigestA, std::string("WO-1")));
  EXPECT_EQ(options.batch, "WO-1");
  EXPECT_FALSE(ImageNotApproved(options, "fw.dvf", kDigestA));
  // The same file name with another digest is refused, so the decision rests on the digest. The
  // expected text ends with the INI key that the approved digest came from.
  const auto refused = ImageNotApproved(options, "fw.dvf", kDigestB);
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, "fw.dvf is not an approved image: its SHA-256 is " + kDigestB +
                          ", approved is " + kDigestA + " ([Station] ImageSha256)");
  // A typed batch wins over the INI file's; a malformed INI batch is bad input.
  options = RunOptions{};
  options.batch = "WO-2";
  ASSERT_FALSE(ApplyStationSettings(options, std::nullopt, std::string("WO-1")));
  EXPECT_EQ(options.batch, "WO-2");
  options = RunOptions{};
  // The INI file's batch is held to the same rule as a typed one: a control character makes the
  // call return a problem.
  EXPECT_TRUE(ApplyStationSettings(options, std::nullopt, std::string("WO\x01")));
}

// Parses the arguments as tgu-cli would get them, with the program's name put in front, since argv
// starts with it. The result holds either the options or an exit status. Error text is handed over
// only when the caller asks for it, and normal output is dropped.
std::variant<CliOptions, int> Parse(std::vector<const char*> args, std::string* errText = nullptr) {
  args.insert(args.begin(), "tgu-cli");
  std::ostringstream out;
  std::ostringstream err;
  auto parsed = ParseCommandLine(static_cast<int>(args.size()), args.data(), out, err);
  if (errText) *errText = err.str();
  return parsed;
}

// Checks two full command lines option by option, then a table of bad ones, each of which must
// yield the exit status for bad input and a message that names the trouble.
TEST(TraceabilityTest, TheLinesOptionsParseAndBadOnesAreExit2) {
  const std::string upper(64, 'A');
  auto parsed = Parse({"program", "--all", "fw.dvf", "--image-sha256", upper.c_str(),
                       "--image-sha256", kDigestB.c_str(), "--batch", "WO 7", "--log-dir", "logs"});
  // Checked first because std::get throws when the variant holds the exit status instead.
  ASSERT_TRUE(std::holds_alternative<CliOptions>(parsed));
  auto options = std::get<CliOptions>(parsed);
  // A repeated --image-sha256 adds to the list in the order typed, and the upper-case digest comes
  // back in lower case.
  EXPECT_EQ(options.imageSha256, (std::vector<std::string>{kDigestA, kDigestB}));
  EXPECT_EQ(options.batch, "WO 7");
  EXPECT_EQ(options.logDir, "logs");
  parsed = Parse({"history", "--summary", "--by", "batch", "--until", "2024-05-02", "--sha256",
                  "3F2A", "--station", "bench-7", "--batch", "WO 7", "--utc", "--csv"});
  ASSERT_TRUE(std::holds_alternative<CliOptions>(parsed));
  options = std::get<CliOptions>(parsed);
  EXPECT_EQ(options.historyBy, history::SummaryGrouping::Batch);
  // The history filter takes just the beginning of a digest, here four digits, and lowers its case
  // as well.
  EXPECT_EQ(options.historySha256, "3f2a");
  EXPECT_EQ(options.historyUntil, "2024-05-02");
  EXPECT_TRUE(options.historyUtc && options.historySummary);

  // Each row breaks one rule: a malformed value, an option that lacks the one it needs, or two
  // that exclude each other. The message is a fragment, so the rest of the wording may change.
  const struct {
    std::vector<const char*> args;
    const char* message;
  } bad[] = {
      {{"program", "a1", "fw.dvf", "--image-sha256", "abc"}, "is no SHA-256"},
      {{"reset", "a1", "--batch", "WO\x1b"}, "control character"},
      {{"set-ip", "a1", "10.0.0.5", "--batch", ""}, "empty"},
      {{"history", "--by", "day"}, "needs --summary"},
      {{"history", "--summary", "--by", "week"}, "week"},
      {{"history", "--summary", "--latest"}, "takes no --latest"},
      {{"history", "--summary", "--operation", "reset"}, "--operation other than program"},
      {{"history", "--sha256", "xyz"}, "no beginning of a SHA-256"},
      {{"history", "--latest", "--batch", "WO"}, "--latest takes no"},
      {{"history", "--until", "2024-02-30"}, "is no date of the calendar"},
  };
  for (const auto& test : bad) {
    // Declared inside the loop so that a message left by an earlier row cannot satisfy this one.
    std::string err;
    parsed = Parse(test.args, &err);
    ASSERT_TRUE(std::holds_alternative<int>(parsed)) << test.message;
    EXPECT_EQ(std::get<int>(parsed), kExitBadInput) << test.message;
    EXPECT_NE(err.find(test.message), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace tgu::cli
