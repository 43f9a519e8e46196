#include "fleet/station_screen.h"

#include <cmath>

namespace tgu::cli {
namespace {

constexpr double kSecondsPerHour = 3600;
// Bold, reverse video: the word reads from a step away.
constexpr const char* kPassStyle = "\x1b[1;7;32m";
constexpr const char* kFailStyle = "\x1b[1;7;31m";
constexpr const char* kPlainStyle = "\x1b[0m";

bool Passed(const ReportRow& row) {
  return row.outcome == FleetOutcome::Complete;
}

// The word of a result line in its colours.
std::string Styled(const std::string& line) {
  for (const auto& [word, style] :
       {std::pair{"PASS ", kPassStyle}, std::pair{"FAIL ", kFailStyle}}) {
    if (line.starts_with(word)) {
      return std::string(style) + line.substr(0, 4) + kPlainStyle + line.substr(4);
    }
  }
  return line;
}

}  // namespace

std::string FormatStationResult(const ReportRow& row) {
  if (row.outcome == FleetOutcome::NotStarted) return "";
  std::string line;
  if (Passed(row)) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", row.seconds);
    line = "PASS " + row.id + "  " + seconds;
  } else if (row.outcome == FleetOutcome::Skipped) {
    line = "SKIP " + row.id + "  " + row.detail;
  } else {
    line = "FAIL " + row.id + "  " + row.detail;
  }
  return line;
}

std::string FormatStationTotals(const StationTotals& totals) {
  std::string line = "station: " + std::to_string(totals.passed) + " passed, " +
                     std::to_string(totals.failed) + " failed, " + std::to_string(totals.running) +
                     " running";
  if (totals.perHour > 0) {
    line += ", " + std::to_string(std::llround(totals.perHour)) + " per hour";
  }
  return line;
}

StationScreen::StationScreen(StationDisplay display, bool bell, const FleetBoard& board,
                             std::FILE* err, Clock::time_point start)
    : display_(display), bell_(bell), board_(board), err_(err), start_(start) {}

StationScreen::~StationScreen() {
  Erase();
}

void StationScreen::Ended(const ReportRow& row, Clock::time_point now) {
  const std::string line = FormatStationResult(row);
  if (line.empty()) return;
  const bool failed = !Passed(row) && row.outcome != FleetOutcome::Skipped;
  if (Passed(row)) ++passed_;
  if (failed) ++failed_;
  // Ctrl-C is the operator's own doing: no bell for it.
  const bool ring = bell_ && failed && row.outcome != FleetOutcome::Interrupted;
  if (display_ == StationDisplay::Lines) {
    std::fprintf(err_, "%s%s\n", line.c_str(), ring ? "\a" : "");
    std::fflush(err_);
    return;
  }
  results_.push_back(line);
  if (results_.back().size() > kResultWidth) {
    results_.back().resize(kResultWidth - 3);
    results_.back() += "...";
  }
  if (results_.size() > kKeptResults) results_.pop_front();
  if (ring) {
    std::fputc('\a', err_);
    std::fflush(err_);
  }
  if (display_ == StationDisplay::Screen && !hidden_ && !closed_) {
    Erase();
    Draw(Lines(now));
  }
}

StationTotals StationScreen::Totals(Clock::time_point now) const {
  StationTotals totals;
  totals.passed = passed_;
  totals.failed = failed_;
  totals.running = board_.Totals(now).running;
  const double elapsed = Seconds(now - start_);
  if (passed_ + failed_ > 0 && elapsed > 0) {
    totals.perHour = (passed_ + failed_) * kSecondsPerHour / elapsed;
  }
  return totals;
}

std::vector<std::string> StationScreen::Lines(Clock::time_point now) const {
  std::vector<std::string> lines = board_.Lines(now);
  lines.pop_back();  // the fleet's totals: the station has its own
  if (!results_.empty() && !lines.empty()) lines.emplace_back();
  lines.insert(lines.end(), results_.begin(), results_.end());
  lines.push_back(FormatStationTotals(Totals(now)));
  return lines;
}

void StationScreen::Tick(Clock::time_point now) {
  if (display_ != StationDisplay::Screen || hidden_ || closed_) return;
  Erase();
  Draw(Lines(now));
}

void StationScreen::Close(Clock::time_point now) {
  if (closed_) return;
  closed_ = true;
  if (display_ == StationDisplay::None) return;
  Erase();
  if (display_ == StationDisplay::Screen) {
    for (const std::string& result : results_) std::fprintf(err_, "%s\n", Styled(result).c_str());
  }
  std::fprintf(err_, "%s\n", FormatStationTotals(Totals(now)).c_str());
  std::fflush(err_);
}

void StationScreen::Draw(const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::fprintf(err_, "%s\r%s\x1b[K", i == 0 ? "" : "\n", Styled(lines[i]).c_str());
  }
  std::fflush(err_);
  drawn_ = lines.size();
}

void StationScreen::Erase() {
  if (drawn_ == 0) return;
  std::fputs("\r\x1b[K", err_);
  for (std::size_t i = 1; i < drawn_; ++i) std::fputs("\x1b[1A\r\x1b[K", err_);
  std::fflush(err_);
  drawn_ = 0;
}

void StationScreen::Hide() {
  if (display_ != StationDisplay::Screen) return;
  hidden_ = true;
  Erase();
}

void StationScreen::Restore() {
  if (display_ != StationDisplay::Screen) return;
  hidden_ = false;
  if (!closed_) Draw(Lines(Clock::now()));
}

}  // namespace tgu::cli
