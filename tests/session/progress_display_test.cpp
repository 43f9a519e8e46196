// The progress line's text, and how often the display writes it.
#include "session/progress_display.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "captured_stream.h"
#include "cli/cli_output.h"

namespace tgu::cli {
namespace {

using namespace std::chrono_literals;

TEST(FormatProgressTest, LinesForTheCasesAPersonSees) {
  struct Case {
    ProgressFigures figures;
    int barWidth;
    const char* expected;
  };
  const Case cases[] = {
      // Rate unknown at the start.
      {{1, 10923, 0, 1, 5, 0}, 0, "1/10923 records  0%  -- B/s  --:-- left"},
      // 6712 records * 24 bytes left at 24,000 B/s: 6.712 s, shown rounded up.
      {{4211, 10923, 24000, 1, 5, 0}, 0, "4211/10923 records  38%  24.0 kB/s  0:07 left"},
      {{4211, 10923, 24000, 1, 5, 0},
       10,
       "[###-------]  4211/10923 records  38%  24.0 kB/s  0:07 left"},
      {{43691, 43691, 2.5e6, 1, 5, 0}, 4, "[####]  43691/43691 records  100%  2.5 MB/s  0:00 left"},
      // A record waiting after a retransmission says which try it is and when the next comes.
      {{4211, 10923, 24000, 2, 5, 3}, 0, "record 4211 of 10923, try 2 of 5, next in 3 s"},
      {{4211, 10923, 24000, 5, 5, 1}, 0, "record 4211 of 10923, try 5 of 5, gives up in 1 s"},
      {{7, 10, 100, 3, 5, -2}, 0, "record 7 of 10, try 3 of 5, next in 0 s"},
      // More records sent than counted (the file grew) never overflows the bar.
      {{12, 10, 500, 1, 5, 0}, 4, "[####]  10/10 records  100%  500 B/s  0:00 left"},
      // The records sent again so far stay in sight once their record has been acknowledged.
      {{4211, 10923, 24000, 1, 5, 0, 1},
       0,
       "4211/10923 records  38%  24.0 kB/s  0:07 left  1 retry"},
      {{4211, 10923, 24000, 1, 5, 0, 94},
       10,
       "[###-------]  4211/10923 records  38%  24.0 kB/s  0:07 left  94 retries"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatProgress(c.figures, c.barWidth), c.expected);
}

TEST(FormatProgressTest, RatesAndTimesLeft) {
  EXPECT_EQ(FormatRate(999), "999 B/s");
  EXPECT_EQ(FormatRate(1000), "1.0 kB/s");
  EXPECT_EQ(FormatRate(1.25e6), "1.2 MB/s");
  EXPECT_EQ(FormatTimeLeft(std::nullopt), "--:--");
  EXPECT_EQ(FormatTimeLeft(59.2), "1:00");
  EXPECT_EQ(FormatTimeLeft(3723), "1:02:03");
  EXPECT_EQ(FormatTimeLeft(-1), "--:--");
}

// The display writing into memory, on a clock the test moves.
struct DisplayRig {
  testing::CapturedStream stream;
  std::FILE* err = stream.File();
  Output output{OutputFormat::Text, false, err, err};
  ProgressDisplay::Clock::time_point t0 = ProgressDisplay::Clock::now();

  std::string Text() { return stream.Text(); }
  static ProgramProgress Running(std::uint64_t sent, int attempt = 1) {
    ProgramProgress progress;
    progress.running = true;
    progress.recordsSent = sent;
    progress.recordsTotal = 1000;
    progress.attempt = attempt;
    progress.attemptsAllowed = 5;
    progress.retryIntervalMs = 5000;
    return progress;
  }
};

TEST(ProgressDisplayTest, PlainLinesComeEveryFewSecondsAndAtOnceOnARetry) {
  DisplayRig rig;
  ProgressDisplay display(ProgressMode::Plain, rig.output, rig.err);
  display.Show(DisplayRig::Running(1), rig.t0);
  // Many updates within a second write nothing more.
  for (int i = 2; i < 100; ++i) display.Show(DisplayRig::Running(i), rig.t0 + i * 10ms);
  display.Tick(rig.t0 + 1s);
  EXPECT_EQ(rig.Text(), "1/1000 records  0%  -- B/s  --:-- left\n");

  // 400 records done in 5 s: 1,920 B/s.
  display.Show(DisplayRig::Running(401), rig.t0 + 5s);
  EXPECT_EQ(rig.Text(),
            "1/1000 records  0%  -- B/s  --:-- left\n"
            "401/1000 records  40%  1.9 kB/s  0:08 left\n");

  display.Show(DisplayRig::Running(401, 2), rig.t0 + 5500ms);
  display.Tick(rig.t0 + 8s);  // not yet due
  display.Tick(rig.t0 + 10600ms);
  const std::string text = rig.Text();
  EXPECT_NE(text.find("record 401 of 1000, try 2 of 5, next in 5 s\n"), std::string::npos) << text;
  EXPECT_NE(text.find("record 401 of 1000, try 2 of 5, next in 0 s\n"), std::string::npos) << text;

  ProgramProgress ended = DisplayRig::Running(401, 5);
  ended.running = false;
  ended.outcome = RunOutcome::Timeout;
  display.Show(ended, rig.t0 + 30s);
  // In the report's words.
  EXPECT_NE(rig.Text().find("stopped at record 401 of 1000: no-answer\n"), std::string::npos)
      << rig.Text();
}

TEST(ProgressDisplayTest, BarRedrawsInPlaceAndStepsAsideForOutputLines) {
  DisplayRig rig;
  ProgressDisplay display(ProgressMode::Bar, rig.output, rig.err);
  display.Show(DisplayRig::Running(1), rig.t0);
  rig.output.Log("Programming from fw.dvf");
  display.Show(DisplayRig::Running(2), rig.t0 + 50ms);  // too soon to redraw
  display.Tick(rig.t0 + 300ms);
  const std::string bar = "[------------------------------]  ";
  EXPECT_EQ(rig.Text(), "\r" + bar + "1/1000 records  0%  -- B/s  --:-- left\x1b[K" + "\r\x1b[K" +
                            "Programming from fw.dvf\n" + "\r" + bar +
                            "1/1000 records  0%  -- B/s  --:-- left\x1b[K" + "\r" + bar +
                            "2/1000 records  0%  80 B/s  5:00 left\x1b[K");
}

TEST(ProgressDisplayTest, JsonEventsCarryTheFiguresAndTheOutcome) {
  testing::CapturedStream stream;
  std::FILE* out = stream.File();
  {
    Output output(OutputFormat::Json, false, out, out);
    ProgressDisplay display(ProgressMode::Json, output, out);
    const auto t0 = ProgressDisplay::Clock::now();
    display.Show(DisplayRig::Running(1), t0);
    display.Show(DisplayRig::Running(500), t0 + 100ms);  // within the second: no event
    ProgramProgress done = DisplayRig::Running(1000);
    done.running = false;
    done.retransmissions = 2;
    done.outcome = RunOutcome::Timeout;
    display.Show(done, t0 + 2s);
  }
  // The outcome in the report's words, the controller's own beside it.
  const std::string text = stream.Text();
  EXPECT_EQ(text,
            "{\"event\":\"progress\",\"sent\":1,\"total\":1000,\"attempt\":1,\"attempts\":5,"
            "\"bytes_per_second\":0,\"retransmissions\":0}\n"
            "{\"event\":\"progress\",\"sent\":1000,\"total\":1000,\"attempt\":1,\"attempts\":5,"
            "\"bytes_per_second\":12000,\"retransmissions\":2,\"outcome\":\"no-answer\","
            "\"run_outcome\":\"timeout\"}\n");
}

}  // namespace
}  // namespace tgu::cli
