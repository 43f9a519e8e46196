// A station's pieces, on a clock of the test's own: who is on the fixture, the result lines, the
// screen with its totals and the bell; and the staged roll-out's outcomes read back from a report.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "captured_stream.h"
#include "fleet/fleet_board.h"
#include "fleet/fleet_report.h"
#include "fleet/station_presence.h"
#include "fleet/station_screen.h"

namespace tgu::cli {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ReportRow Row(const std::string& id, FleetOutcome outcome, std::string detail = "",
              double seconds = 0) {
  ReportRow row;
  row.id = id;
  row.outcome = outcome;
  row.detail = std::move(detail);
  row.seconds = seconds;
  row.exit = outcome == FleetOutcome::Complete ? 0 : 1;
  return row;
}

TEST(StationPresenceTest, AnAdapterAppearsOnceUntilItHasBeenSilentForGoneAfter) {
  const Clock::time_point t0 = Clock::now();
  StationPresence presence(5s);
  EXPECT_TRUE(presence.Answered("00A1", t0));
  EXPECT_FALSE(presence.Answered("00A1", t0 + 1s));
  EXPECT_TRUE(presence.Answered("00A2", t0 + 2s));
  // Silent for just under the limit: still there; each answer starts the wait anew.
  EXPECT_TRUE(presence.Gone(t0 + 5900ms).empty());
  EXPECT_FALSE(presence.Answered("00A1", t0 + 5900ms));
  EXPECT_EQ(presence.Gone(t0 + 7s), std::vector<std::string>{"00A2"});
  EXPECT_FALSE(presence.Present("00A2"));
  EXPECT_TRUE(presence.Present("00A1"));
  // Gone and back: a new unit.
  EXPECT_TRUE(presence.Answered("00A2", t0 + 8s));
  EXPECT_EQ(presence.Gone(t0 + 20s), (std::vector<std::string>{"00A1", "00A2"}));
  EXPECT_TRUE(presence.Gone(t0 + 30s).empty());
}

TEST(StationScreenTest, AResultLineForEachWayAnAdapterEnds) {
  const struct {
    ReportRow row;
    const char* line;
  } cases[] = {
      {Row("00A3", FleetOutcome::Complete, "", 12.44), "PASS 00A3  12.4 s"},
      {Row("00A4", FleetOutcome::NoAnswer, "no acknowledgement of record 41"),
       "FAIL 00A4  no acknowledgement of record 41"},
      {Row("00A5", FleetOutcome::Deadline, "not done within the deadline of 2 s"),
       "FAIL 00A5  not done within the deadline of 2 s"},
      {Row("00A6", FleetOutcome::Skipped, "already carries 0123456789ab"),
       "SKIP 00A6  already carries 0123456789ab"},
      // Nothing happened to it: the station ended first.
      {Row("00A7", FleetOutcome::NotStarted, "stopped after 2 failures"), ""},
  };
  for (const auto& test : cases) EXPECT_EQ(FormatStationResult(test.row), test.line);
}

class StationScreenFixture : public ::testing::Test {
 protected:
  std::string Written() { return captured_.Text(); }

  ::tgu::testing::CapturedStream captured_;
  std::FILE* err_ = captured_.File();
  Output output_{OutputFormat::Text, false, err_, err_};
  const Clock::time_point t0_ = Clock::now();
  FleetBoard board_{ProgressMode::None, output_, 0, err_};
};

TEST_F(StationScreenFixture, RunningAdaptersThenTheLastResultsThenTheTotals) {
  StationScreen screen(StationDisplay::Screen, false, board_, err_, t0_);
  board_.Started("00B1", t0_);
  screen.Ended(Row("00A1", FleetOutcome::Complete, "", 3), t0_ + 10s);
  screen.Ended(Row("00A2", FleetOutcome::AdapterError, "programming aborted at record 5"),
               t0_ + 20s);
  auto lines = screen.Lines(t0_ + 36s);
  EXPECT_EQ(lines, (std::vector<std::string>{"00B1  capturing", "", "PASS 00A1  3.0 s",
                                             "FAIL 00A2  programming aborted at record 5",
                                             "station: 1 passed, 1 failed, 1 running, "
                                             "200 per hour"}));

  // Only the last few stay, and a long detail is cut to the screen's width.
  const std::string longDetail(200, 'x');
  for (int i = 0; i < 10; ++i) {
    screen.Ended(Row("00C" + std::to_string(i), FleetOutcome::LocalFailure, longDetail), t0_ + 40s);
  }
  board_.Finished("00B1", true);
  lines = screen.Lines(t0_ + 60s);
  ASSERT_EQ(lines.size(), StationScreen::kKeptResults + 1);
  EXPECT_TRUE(lines.front().starts_with("FAIL 00C2  xxx")) << lines.front();
  EXPECT_EQ(lines.front().size(), StationScreen::kResultWidth);
  EXPECT_TRUE(lines.front().ends_with("...")) << lines.front();
  EXPECT_EQ(lines.back(), "station: 1 passed, 11 failed, 0 running, 720 per hour");
}

TEST_F(StationScreenFixture, WithoutATerminalOneLinePerAdapterAndTheBellOnAFailureOnly) {
  {
    StationScreen screen(StationDisplay::Lines, true, board_, err_, t0_);
    screen.Ended(Row("00A1", FleetOutcome::Complete, "", 1.26), t0_ + 2s);
    screen.Ended(Row("00A2", FleetOutcome::AdapterError, "not in loader mode"), t0_ + 3s);
    // Ctrl-C is the operator's own doing.
    screen.Ended(Row("00A3", FleetOutcome::Interrupted, "interrupted"), t0_ + 4s);
    screen.Ended(Row("00A4", FleetOutcome::NotStarted, "stopped after 1 failure"), t0_ + 4s);
    screen.Close(t0_ + 3600s);
  }
  EXPECT_EQ(Written(),
            "PASS 00A1  1.3 s\n"
            "FAIL 00A2  not in loader mode\a\n"
            "FAIL 00A3  interrupted\n"
            "station: 1 passed, 2 failed, 0 running, 3 per hour\n");
}

TEST_F(StationScreenFixture, TheScreenIsRedrawnInPlaceAndStepsAsideForALine) {
  // An hour since the start, so that a redraw on the real clock shows the same rate.
  StationScreen screen(StationDisplay::Screen, false, board_, err_, t0_ - 3600s);
  output_.SetTransientLine(&screen);
  screen.Ended(Row("00A1", FleetOutcome::Complete, "", 2), t0_);
  output_.Error("a line");
  output_.SetTransientLine(nullptr);
  screen.Close(t0_);
  const std::string pass = "\x1b[1;7;32mPASS\x1b[0m 00A1  2.0 s";
  const std::string totals = "station: 1 passed, 0 failed, 0 running, 1 per hour";
  EXPECT_EQ(Written(), "\r" + pass + "\x1b[K\n\r" + totals + "\x1b[K" +      // drawn
                           "\r\x1b[K\x1b[1A\r\x1b[K" +                       // erased
                           "tgu-cli: a line\n" +                             //
                           "\r" + pass + "\x1b[K\n\r" + totals + "\x1b[K" +  // drawn again
                           "\r\x1b[K\x1b[1A\r\x1b[K" +                       // the last picture
                           pass + "\n" + totals + "\n");
}

TEST(StagedRollOutReportTest, NotStartedAndDeadlineRowsAreProgrammedAgainFromTheReport) {
  for (const ReportFormat format : {ReportFormat::Csv, ReportFormat::JsonLines}) {
    std::string text = format == ReportFormat::Csv ? ReportCsvHeader() + "\r\n" : "";
    for (const ReportRow& row :
         {Row("00A1", FleetOutcome::Complete), Row("00A2", FleetOutcome::NotStarted, "canary"),
          Row("00A3", FleetOutcome::Deadline, "slow")}) {
      text += FormatReportRow(row, format) + "\r\n";
    }
    const auto unfinished = UnfinishedAdaptersFromText(text, format, "report");
    ASSERT_TRUE(std::holds_alternative<std::vector<AdapterId>>(unfinished))
        << std::get<std::string>(unfinished);
    EXPECT_EQ(std::get<std::vector<AdapterId>>(unfinished),
              (std::vector<AdapterId>{AdapterId{0x00, 0xA2}, AdapterId{0x00, 0xA3}}));
  }
}

}  // namespace
}  // namespace tgu::cli
