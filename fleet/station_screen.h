#pragma once
// What a station shows on standard error. On a terminal, redrawn in place: the running adapters'
// lines as a fleet's block has them, under them a plain PASS or FAIL for each adapter that ended
// (the last few kept), and the station's totals. Without a terminal, one line per ended adapter.
// --bell rings the terminal bell on a failure.
#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "fleet/fleet_board.h"
#include "fleet/fleet_report.h"
#include "session/run_output.h"

namespace tgu::cli {

enum class StationDisplay { Screen, Lines, None };

struct StationTotals {
  int passed = 0;
  int failed = 0;
  int running = 0;
  double perHour = 0;  // adapters ended per hour so far; 0 until one has
};

// "PASS 00A3  12.4 s", "FAIL 00A4  no acknowledgement of record 41"; nothing for a row that says
// nothing about its adapter (not started). With a time of day in front when one is given:
// "14:02:31  PASS 00A3  12.4 s".
std::string FormatStationResult(const ReportRow& row, const std::string& timeOfDay = "");
// "14:02:31" in the local time zone.
std::string TimeOfDay(std::chrono::system_clock::time_point time);

// What the station's screen says above everything else: the image and the work order.
struct StationHeader {
  std::string file;    // its name is shown
  std::string sha256;  // its first digits are shown
  std::string batch;   // empty: none
};
// "image fw.dvf 3f2a9c1b0d4e  batch WO-7  yield 96.7% (29 of 30)"
std::string FormatStationHeader(const StationHeader& header, int passed, int failed);
// The word in letters of kBannerRows lines, for reading from across the line.
std::vector<std::string> BannerLines(const std::string& word);
// "station: 28 passed, 2 failed, 1 running, 410 per hour"
std::string FormatStationTotals(const StationTotals& totals);

class StationScreen final : public TransientLine {
 public:
  using Clock = std::chrono::steady_clock;

  StationScreen(StationDisplay display, bool bell, const FleetBoard& board, std::FILE* err = stderr,
                Clock::time_point start = Clock::now(),
                std::chrono::system_clock::time_point wallStart = std::chrono::system_clock::now());
  ~StationScreen() override;
  StationScreen(const StationScreen&) = delete;
  StationScreen& operator=(const StationScreen&) = delete;

  // An adapter's row as it is recorded, at the wall clock's time.
  void Ended(const ReportRow& row, Clock::time_point now = Clock::now(),
             std::chrono::system_clock::time_point wall = std::chrono::system_clock::now());
  void SetHeader(StationHeader header) { header_ = std::move(header); }
  // The terminal's height: with room enough, the latest result is drawn large. 0: not known.
  void SetTerminalRows(int rows) { rows_ = rows; }
  // Every so often: the screen redrawn.
  void Tick(Clock::time_point now = Clock::now());
  // The last picture: the running lines go, the results and totals stay.
  void Close(Clock::time_point now = Clock::now());

  StationTotals Totals(Clock::time_point now) const;
  // The screen as drawn now, without its colours.
  std::vector<std::string> Lines(Clock::time_point now) const;

  // TransientLine.
  void Hide() override;
  void Restore() override;

  // Ended adapters kept on the screen.
  static constexpr std::size_t kKeptResults = 8;
  // A result line is cut to this, so that the block never wraps on an ordinary terminal.
  static constexpr std::size_t kResultWidth = 79;
  // The height of the large PASS or FAIL.
  static constexpr std::size_t kBannerRows = 5;

 private:
  void Draw(const std::vector<std::string>& lines);
  void Erase();

  StationDisplay display_;
  bool bell_;
  const FleetBoard& board_;
  std::FILE* err_;
  Clock::time_point start_;
  std::deque<std::string> results_;
  std::optional<StationHeader> header_;
  int rows_ = 0;
  std::string latestWord_;                           // PASS or FAIL of the latest unit
  std::chrono::system_clock::time_point idleSince_;  // the last end, or the start
  int passed_ = 0;
  int failed_ = 0;
  std::size_t drawn_ = 0;  // lines of the block on the terminal
  bool hidden_ = false;
  bool closed_ = false;
};

}  // namespace tgu::cli
