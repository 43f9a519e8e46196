// A station's pieces, on a clock of the test's own: who is on the fixture, the result lines, the
// screen with its totals and the bell; and the staged roll-out's outcomes read back from a report.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ctime>
#include <string>
#include <vector>

#include "captured_stream.h"
#include "scoped_env.h"
#include "cli/cli_output.h"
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

using Verdict = StationPresence::Verdict;

// One round's answers of an ID: from these addresses' last bytes (10.0.0.x), heard on these
// interfaces of the PC, at this time.
StationPresence::Sighting Seen(std::vector<std::uint8_t> hosts, std::vector<unsigned> interfaces,
                               bool inLoaderMode, Clock::time_point at) {
  StationPresence::Sighting sighting;
  for (const std::uint8_t host : hosts) sighting.addresses.push_back(IpAddress{10, 0, 0, host});
  sighting.interfaces = std::move(interfaces);
  sighting.inLoaderMode = inLoaderMode;
  sighting.latest = at;
  return sighting;
}

TEST(StationPresenceTest, AnAdapterAppearsOnceUntilItHasBeenSilentForGoneAfter) {
  const Clock::time_point t0 = Clock::now();
  StationPresence presence(5s);
  const auto answered = [&](const std::string& id, Clock::time_point at) {
    return presence.Answered(id, Seen({1}, {2}, false, at), at);
  };
  EXPECT_EQ(answered("00A1", t0), Verdict::Appeared);
  EXPECT_EQ(answered("00A1", t0 + 1s), Verdict::Same);
  EXPECT_EQ(answered("00A2", t0 + 2s), Verdict::Appeared);
  // Silent for just under the limit: still there; each answer starts the wait anew.
  EXPECT_TRUE(presence.Gone(t0 + 5900ms).empty());
  EXPECT_EQ(answered("00A1", t0 + 5900ms), Verdict::Same);
  EXPECT_EQ(presence.Gone(t0 + 7s), std::vector<std::string>{"00A2"});
  EXPECT_FALSE(presence.Present("00A2"));
  EXPECT_TRUE(presence.Present("00A1"));
  // Gone and back: a new unit.
  EXPECT_EQ(answered("00A2", t0 + 8s), Verdict::Appeared);
  EXPECT_EQ(presence.Gone(t0 + 20s), (std::vector<std::string>{"00A1", "00A2"}));
  EXPECT_TRUE(presence.Gone(t0 + 30s).empty());
}

// Within --gone-after, an answer as the unit's ID is another unit when it comes from another
// address or only over other cards of the PC, or when a programmed unit that stayed in loader
// mode reports that it left it. A unit that stays as it was is the same, round after round.
TEST(StationPresenceTest, AnotherUnitWithTheIdIsToldFromTheOneThatStays) {
  const Clock::time_point t0 = Clock::now();
  const struct {
    const char* name;
    StationPresence::Sighting later;
    Verdict verdict;
  } cases[] = {
      {"the same address and card", Seen({1}, {2}, false, t0 + 1s), Verdict::Same},
      {"its own and another card of its segment", Seen({1}, {3, 2}, false, t0 + 1s), Verdict::Same},
      {"no card known (a unicast host)", Seen({1}, {}, false, t0 + 1s), Verdict::Same},
      {"another address", Seen({2}, {2}, false, t0 + 1s), Verdict::OtherAddress},
      {"its own address and another", Seen({1, 2}, {2}, false, t0 + 1s), Verdict::OtherAddress},
      {"another card only", Seen({1}, {4}, false, t0 + 1s), Verdict::OtherInterface},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    StationPresence presence(5s);
    ASSERT_EQ(presence.Answered("00A1", Seen({1}, {2}, false, t0), t0), Verdict::Appeared);
    EXPECT_EQ(presence.Answered("00A1", test.later, t0 + 1s), test.verdict);
    // The station decides: a new unit in its place is the one from then on.
    presence.Replace("00A1", test.later, t0 + 1s);
    EXPECT_EQ(presence.Answered("00A1", test.later, t0 + 2s), Verdict::Same);
  }

  // Both adapters of a conflict stay one unit while both answer, or one of them.
  StationPresence presence(5s);
  presence.Answered("00A1", Seen({1}, {2}, false, t0), t0);
  ASSERT_EQ(presence.Answered("00A1", Seen({1, 2}, {2}, true, t0 + 1s), t0 + 1s),
            Verdict::OtherAddress);
  presence.AddAddresses("00A1", Seen({1, 2}, {2}, true, t0 + 1s));
  EXPECT_EQ(presence.Answered("00A1", Seen({2, 1}, {2}, true, t0 + 2s), t0 + 2s), Verdict::Same);
  EXPECT_EQ(presence.Answered("00A1", Seen({2}, {2}, true, t0 + 3s), t0 + 3s), Verdict::Same);
}

TEST(StationPresenceTest, AProgrammedUnitThatStaysIsNeverANewOneWhateverItsLoaderMode) {
  const Clock::time_point t0 = Clock::now();
  const Clock::time_point end = t0 + 2s;  // its run completed
  // Whether it is in loader mode in the rounds after its run, and what becomes of the last one.
  const struct {
    const char* name;
    std::vector<bool> afterRun;
    Verdict last;
  } cases[] = {
      // An adapter that stays in loader mode until it is reset, then a fresh unit in its place.
      {"stays in loader mode, then another unit", {true, true, false}, Verdict::LeftLoaderMode},
      // One that restarts out of loader mode by itself once programmed is the same unit.
      {"restarts out of loader mode at once", {false, false, false}, Verdict::Same},
      {"restarts, then is captured by hand", {false, true, false}, Verdict::Same},
      {"stays in loader mode", {true, true, true}, Verdict::Same},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    StationPresence presence(5s);
    presence.Answered("00A1", Seen({1}, {2}, false, t0), t0);
    // A round that was under way when the run ended: its answer came before the end (not yet
    // captured), so it says nothing of the programmed unit.
    presence.Programmed("00A1", end);
    EXPECT_EQ(presence.Answered("00A1", Seen({1}, {2}, false, end - 1ms), end + 100ms),
              Verdict::Same);
    Verdict verdict = Verdict::Same;
    for (std::size_t i = 0; i < test.afterRun.size(); ++i) {
      const auto at = end + std::chrono::seconds(i + 1);
      verdict = presence.Answered("00A1", Seen({1}, {2}, test.afterRun[i], at), at);
      if (i + 1 < test.afterRun.size()) {
        EXPECT_EQ(verdict, Verdict::Same) << i;
      }
    }
    EXPECT_EQ(verdict, test.last);
  }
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
  // Times of day in a zone of the test's own: two hours ahead of UTC, no summer time.
  void SetUp() override {
    zone_.emplace("TZ", "XST-2");
    Tzset();
  }
  void TearDown() override {
    zone_.reset();
    Tzset();
  }
  static void Tzset() {
#ifdef _WIN32
    _tzset();
#else
    tzset();
#endif
  }
  std::optional<tgu::testing::ScopedEnv> zone_;
  std::string Written() { return captured_.Text(); }
  // 08:00:00 UTC plus `after`: "10:00:00" plus it on the screen.
  static std::chrono::system_clock::time_point Wall(std::chrono::seconds after) {
    return std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + 8h + after;
  }

  ::tgu::testing::CapturedStream captured_;
  std::FILE* err_ = captured_.File();
  Output output_{OutputFormat::Text, false, err_, err_};
  const Clock::time_point t0_ = Clock::now();
  FleetBoard board_{ProgressMode::None, output_, 0, err_};
};

TEST_F(StationScreenFixture, RunningAdaptersThenTheLastResultsThenTheTotals) {
  StationScreen screen(StationDisplay::Screen, false, board_, err_, t0_, Wall(0s));
  board_.Started("00B1", t0_);
  screen.Ended(Row("00A1", FleetOutcome::Complete, "", 3), t0_ + 10s, Wall(10s));
  screen.Ended(Row("00A2", FleetOutcome::AdapterError, "programming aborted at record 5"),
               t0_ + 20s, Wall(20s));
  auto lines = screen.Lines(t0_ + 36s);
  EXPECT_EQ(lines, (std::vector<std::string>{"00B1  capturing", "", "10:00:10  PASS 00A1  3.0 s",
                                             "10:00:20  FAIL 00A2  programming aborted at record 5",
                                             "station: 1 passed, 1 failed, 1 running, "
                                             "200 per hour"}));

  // Only the last few stay, and a long detail is cut to the screen's width.
  const std::string longDetail(200, 'x');
  for (int i = 0; i < 10; ++i) {
    screen.Ended(Row("00C" + std::to_string(i), FleetOutcome::LocalFailure, longDetail), t0_ + 40s,
                 Wall(40s));
  }
  board_.Finished("00B1", true);
  lines = screen.Lines(t0_ + 60s);
  // Nothing runs: the waiting line since the last end, a blank line, the results, the totals.
  ASSERT_EQ(lines.size(), StationScreen::kKeptResults + 3);
  EXPECT_EQ(lines[0], "waiting for the next unit since 10:00:40");
  EXPECT_TRUE(lines[2].starts_with("10:00:40  FAIL 00C2  xxx")) << lines[2];
  EXPECT_EQ(lines[2].size(), StationScreen::kResultWidth);
  EXPECT_TRUE(lines[2].ends_with("...")) << lines[2];
  EXPECT_EQ(lines.back(), "station: 1 passed, 11 failed, 0 running, 720 per hour");
}

TEST_F(StationScreenFixture, TheHeaderNamesTheImageAndBatchAndATallTerminalShowsTheVerdictLarge) {
  StationScreen screen(StationDisplay::Screen, false, board_, err_, t0_, Wall(0s));
  const std::string sha256 = "3f2a9c1b0d4e" + std::string(52, '0');
  screen.SetHeader(StationHeader{"/srv/images/fw-2.1.dvf", sha256, "WO-4711"});
  std::vector<std::string> waiting{"image fw-2.1.dvf 3f2a9c1b0d4e  batch WO-4711  yield -",
                                   "waiting for the next unit since 10:00:00",
                                   "station: 0 passed, 0 failed, 0 running"};
  EXPECT_EQ(screen.Lines(t0_), waiting);

  screen.Ended(Row("00A1", FleetOutcome::Complete, "", 3), t0_ + 10s, Wall(10s));
  screen.Ended(Row("00A2", FleetOutcome::NoAnswer, "no answer"), t0_ + 20s, Wall(20s));
  screen.Ended(Row("00A3", FleetOutcome::Complete, "", 3), t0_ + 30s, Wall(30s));
  const std::vector<std::string> lines = screen.Lines(t0_ + 40s);
  EXPECT_EQ(lines.front(), "image fw-2.1.dvf 3f2a9c1b0d4e  batch WO-4711  yield 66.7% (2 of 3)");
  // Too few rows for the large word: the screen as it is.
  EXPECT_EQ(lines.size(), 7u);
  // Rows enough: the latest unit's verdict in large letters under the header.
  screen.SetTerminalRows(static_cast<int>(lines.size() + StationScreen::kBannerRows + 1));
  const std::vector<std::string> tall = screen.Lines(t0_ + 40s);
  ASSERT_EQ(tall.size(), lines.size() + StationScreen::kBannerRows + 1);
  const auto pass = BannerLines("PASS");
  EXPECT_EQ(std::vector<std::string>(tall.begin() + 1, tall.begin() + 6), pass);
  EXPECT_EQ(pass[0], "####    ###    ####   ####");
  EXPECT_EQ(tall[6], "");
  screen.SetTerminalRows(static_cast<int>(lines.size() + StationScreen::kBannerRows));
  EXPECT_EQ(screen.Lines(t0_ + 40s).size(), lines.size());
}

TEST_F(StationScreenFixture, WithoutATerminalOneLinePerAdapterAndTheBellOnAFailureOnly) {
  {
    StationScreen screen(StationDisplay::Lines, true, board_, err_, t0_);
    screen.Ended(Row("00A1", FleetOutcome::Complete, "", 1.26), t0_ + 2s, Wall(2s));
    screen.Ended(Row("00A2", FleetOutcome::AdapterError, "not in loader mode"), t0_ + 3s, Wall(3s));
    // Ctrl-C is the operator's own doing.
    screen.Ended(Row("00A3", FleetOutcome::Interrupted, "interrupted"), t0_ + 4s, Wall(4s));
    screen.Ended(Row("00A4", FleetOutcome::NotStarted, "stopped after 1 failure"), t0_ + 4s,
                 Wall(4s));
    screen.Close(t0_ + 3600s);
  }
  EXPECT_EQ(Written(),
            "10:00:02  PASS 00A1  1.3 s\n"
            "10:00:03  FAIL 00A2  not in loader mode\a\n"
            "10:00:04  FAIL 00A3  interrupted\n"
            "station: 1 passed, 2 failed, 0 running, 3 per hour\n");
}

TEST_F(StationScreenFixture, TheScreenIsRedrawnInPlaceAndStepsAsideForALine) {
  // An hour since the start, so that a redraw on the real clock shows the same rate.
  StationScreen screen(StationDisplay::Screen, false, board_, err_, t0_ - 3600s, Wall(0s));
  output_.SetTransientLine(&screen);
  screen.Ended(Row("00A1", FleetOutcome::Complete, "", 2), t0_, Wall(5s));
  output_.Error("a line");
  output_.SetTransientLine(nullptr);
  screen.Close(t0_);
  const std::string waiting = "\rwaiting for the next unit since 10:00:05\x1b[K\n\r\x1b[K\n";
  const std::string pass = "10:00:05  \x1b[1;7;32mPASS\x1b[0m 00A1  2.0 s";
  const std::string totals = "station: 1 passed, 0 failed, 0 running, 1 per hour";
  const std::string erase = "\r\x1b[K\x1b[1A\r\x1b[K\x1b[1A\r\x1b[K\x1b[1A\r\x1b[K";
  EXPECT_EQ(Written(), waiting + "\r" + pass + "\x1b[K\n\r" + totals + "\x1b[K" +      // drawn
                           erase +                                                     // erased
                           "tgu-cli: a line\n" +                                       //
                           waiting + "\r" + pass + "\x1b[K\n\r" + totals + "\x1b[K" +  // again
                           erase +                                                     // the last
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
