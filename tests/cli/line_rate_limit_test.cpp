// How many lines of a flood are written, and how the rest are counted.
#include "cli/line_rate_limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "cli/cli_output.h"

namespace tgu::cli {
namespace {

using namespace std::chrono_literals;

TEST(LineRateLimitTest, AdmitsTheLimitInEachSecond) {
  struct Step {
    std::chrono::milliseconds at;
    bool admitted;
  };
  const LineRateLimit::Clock::time_point start{};
  LineRateLimit limit(3);
  const Step steps[] = {
      {0ms, true},     {1ms, true},    {2ms, true},
      {3ms, false},    {999ms, false},  // the second that began at 0 ms ends before 1000 ms
      {1000ms, true},  {1001ms, true}, {1500ms, true},
      {1600ms, false}, {5000ms, true},  // a quiet spell: the next line opens a second of its own
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at.count());
    EXPECT_EQ(limit.Admit(start + step.at), step.admitted);
  }
}

// The lines an output wrote to its stream so far.
std::string Written(std::FILE* stream) {
  std::fflush(stream);
  std::string text;
  std::rewind(stream);
  for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream))
    text.push_back(static_cast<char>(c));
  std::fseek(stream, 0, SEEK_END);
  return text;
}

std::size_t Lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Two adapters of a fleet: once one has used up the second's "**ERROR " lines, the other gets
// none either, and each says how many of its own it left out.
TEST(OutputErrorLines, EveryOutputOfTheProcessSharesOneLimit) {
  const std::string line = "**ERROR Out of Sequence Control PDU Seq: 7";
  constexpr int kAttempts = 5;  // a second may end between two steps; then the steps are redone
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::FILE* firstStream = std::tmpfile();
    std::FILE* secondStream = std::tmpfile();
    ASSERT_NE(firstStream, nullptr);
    ASSERT_NE(secondStream, nullptr);
    {
      Output first(OutputFormat::Text, false, firstStream, firstStream);
      Output second(OutputFormat::Text, false, secondStream, secondStream);
      first.SetAdapter("00A1");
      second.SetAdapter("00B2");
      // Until the second's lines are used up (the limit's second may have begun before).
      std::size_t written = 0;
      for (int i = 0; i < 2 * Output::kErrorLinesPerSecond + 1; ++i) {
        first.Log(line);
        if (Lines(Written(firstStream)) == written) break;
        written = Lines(Written(firstStream));
      }
      second.Log(line);
      const bool secondWrote = Lines(Written(secondStream)) > 0;
      first.Log(line);
      const bool rolledOver = Lines(Written(firstStream)) > written;
      if (!rolledOver) {
        EXPECT_FALSE(secondWrote) << Written(secondStream);
        // The next line of each that is written first says what it left out.
        second.Log("Programming Complete");
        EXPECT_EQ(Written(secondStream),
                  "tgu-cli: 00B2: 1 more \"**ERROR\" log lines left out (at most 20 a second are "
                  "written)\n00B2: Programming Complete\n");
        std::fclose(firstStream);
        std::fclose(secondStream);
        return;
      }
    }
    std::fclose(firstStream);
    std::fclose(secondStream);
  }
  GTEST_SKIP() << "every attempt straddled the end of a second";
}

}  // namespace
}  // namespace tgu::cli
