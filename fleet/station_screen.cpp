/*
 * Keeps the tally and recent results of a station and draws them as a block that is rewritten in
 * place with terminal escape codes. Recorded rows enter through Ended, which updates the counts,
 * the latest verdict and the kept lines; Lines combines these with the board's running lines into
 * plain text, and Draw adds the colours. Each redraw is Erase followed by Draw, linked by drawn_,
 * the number of lines now on the terminal. Hide and Restore bracket foreign output, and Close
 * replaces the block with lasting lines, after which nothing is drawn.
 */
#include "fleet/station_screen.h"

#include <cmath>
#include <utility>

#include "history/history_summary.h"
#include "history/history_time.h"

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

// "14:02:31  " in front of a result.
constexpr std::size_t kTimePrefix = 10;
constexpr std::size_t kShortDigest = 12;

// The word of a result line in its colours, after its time of day if it has one.
std::string Styled(const std::string& line) {
  // The word is looked for only at column 0 and right after a time of day, so a PASS or FAIL
  // inside a detail text stays plain. The size test comes first because compare throws when its
  // start lies past the end of the line.
  for (const std::size_t at : {std::size_t{0}, kTimePrefix}) {
    for (const auto& [word, style] :
         {std::pair{"PASS ", kPassStyle}, std::pair{"FAIL ", kFailStyle}}) {
      if (line.size() >= at + 5 && line.compare(at, 5, word) == 0) {
        return line.substr(0, at) + style + line.substr(at, 4) + kPlainStyle + line.substr(at + 4);
      }
    }
  }
  return line;
}

// Letters five rows high, of the two words only.
const std::vector<std::string>* Glyph(char letter) {
  static const std::vector<std::string> kP{"#### ", "#   #", "#### ", "#    ", "#    "};
  static const std::vector<std::string> kA{" ### ", "#   #", "#####", "#   #", "#   #"};
  static const std::vector<std::string> kS{" ####", "#    ", " ### ", "    #", "#### "};
  static const std::vector<std::string> kF{"#####", "#    ", "#### ", "#    ", "#    "};
  static const std::vector<std::string> kI{"#####", "  #  ", "  #  ", "  #  ", "#####"};
  static const std::vector<std::string> kL{"#    ", "#    ", "#    ", "#    ", "#####"};
  switch (letter) {
    case 'P':
      return &kP;
    case 'A':
      return &kA;
    case 'S':
      return &kS;
    case 'F':
      return &kF;
    case 'I':
      return &kI;
    case 'L':
      return &kL;
    default:
      return nullptr;
  }
}

}  // namespace

std::string TimeOfDay(std::chrono::system_clock::time_point time) {
  const auto shown = history::SplitShownTime(time, false);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", shown.hour, shown.minute, shown.second);
  return text;
}

// Puts the glyphs side by side with two blanks between them, so PASS is 4 * 5 + 3 * 2 = 26 columns
// wide. A letter without a glyph is left out. Every glyph needs at least kBannerRows rows, since
// each is indexed by row.
std::vector<std::string> BannerLines(const std::string& word) {
  std::vector<std::string> lines(StationScreen::kBannerRows);
  for (const char letter : word) {
    const auto* glyph = Glyph(letter);
    if (glyph == nullptr) continue;
    for (std::size_t row = 0; row < lines.size(); ++row) {
      lines[row] += (lines[row].empty() ? "" : "  ") + (*glyph)[row];
    }
  }
  return lines;
}

std::string FormatStationHeader(const StationHeader& header, int passed, int failed) {
  std::string line =
      "image " + history::FileNameOnly(header.file) + " " + header.sha256.substr(0, kShortDigest);
  if (!header.batch.empty()) line += "  batch " + header.batch;
  // Before the first verdict there is nothing to divide by, so a dash stands for the yield.
  if (passed + failed == 0) return line + "  yield -";
  char yield[64];
  std::snprintf(yield, sizeof yield, "  yield %.1f%% (%d of %d)",
                100.0 * passed / (passed + failed), passed, passed + failed);
  return line + yield;
}

// An empty result means there is nothing to report, and Ended then leaves counts and screen alone.
// The words must stay four letters and a space at the start or after the time, because Styled
// finds them by position.
std::string FormatStationResult(const ReportRow& row, const std::string& timeOfDay) {
  if (row.outcome == FleetOutcome::NotStarted) return "";
  std::string line = timeOfDay.empty() ? "" : timeOfDay + "  ";
  if (Passed(row)) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", row.seconds);
    line += "PASS " + row.id + "  " + seconds;
  } else if (row.outcome == FleetOutcome::Skipped) {
    line += "SKIP " + row.id + "  " + row.detail;
  } else {
    line += "FAIL " + row.id + "  " + row.detail;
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

// The board is held by reference and read at every redraw, so it must outlive the screen's use.
StationScreen::StationScreen(StationDisplay display, bool bell, const FleetBoard& board,
                             std::FILE* err, Clock::time_point start,
                             std::chrono::system_clock::time_point wallStart)
    : display_(display),
      bell_(bell),
      board_(board),
      err_(err),
      start_(start),
      idleSince_(wallStart) {}

// Removes a block that is still drawn. After Close drawn_ is 0, so the final lines stay on the
// terminal.
StationScreen::~StationScreen() {
  Erase();
}

void StationScreen::Ended(const ReportRow& row, Clock::time_point now,
                          std::chrono::system_clock::time_point wall) {
  const std::string line = FormatStationResult(row, TimeOfDay(wall));
  if (line.empty()) return;
  // A skipped adapter counts as neither passed nor failed and leaves the large verdict as it was,
  // though it does restart the waiting time. An interrupted run counts as failed.
  const bool failed = !Passed(row) && row.outcome != FleetOutcome::Skipped;
  if (Passed(row)) ++passed_;
  if (failed) ++failed_;
  if (Passed(row) || failed) latestWord_ = failed ? "FAIL" : "PASS";
  idleSince_ = wall;
  // Ctrl-C is the operator's own doing: no bell for it.
  const bool ring = bell_ && failed && row.outcome != FleetOutcome::Interrupted;
  if (display_ == StationDisplay::Lines) {
    std::fprintf(err_, "%s%s\n", line.c_str(), ring ? "\a" : "");
    std::fflush(err_);
    // In this mode results_ stays empty, as each line is already out; Close then adds only the
    // totals.
    return;
  }
  results_.push_back(line);
  // The cut keeps 76 characters and adds three dots, 79 in all. Colour codes are not in the stored
  // text, so they do not use up this width.
  if (results_.back().size() > kResultWidth) {
    results_.back().resize(kResultWidth - 3);
    results_.back() += "...";
  }
  if (results_.size() > kKeptResults) results_.pop_front();
  if (ring) {
    std::fputc('\a', err_);
    std::fflush(err_);
  }
  // While hidden, the result is only stored; Restore draws it later.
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
  // Passes and failures both count towards the rate: 30 units in 270 s give 30 * 3600 / 270 = 400
  // per hour.
  if (passed_ + failed_ > 0 && elapsed > 0) {
    totals.perHour = (passed_ + failed_) * kSecondsPerHour / elapsed;
  }
  return totals;
}

std::vector<std::string> StationScreen::Lines(Clock::time_point now) const {
  std::vector<std::string> lines = board_.Lines(now);
  // Relies on the board returning at least one line, with its totals last; pop_back on an empty
  // vector is undefined.
  lines.pop_back();  // the fleet's totals: the station has its own
  // Nothing runs: the operator sees the station is alive and for how long it has waited.
  if (lines.empty()) lines.push_back("waiting for the next unit since " + TimeOfDay(idleSince_));
  if (!results_.empty()) lines.emplace_back();
  lines.insert(lines.end(), results_.begin(), results_.end());
  lines.push_back(FormatStationTotals(Totals(now)));
  std::vector<std::string> top;
  if (header_) top.push_back(FormatStationHeader(*header_, passed_, failed_));
  // The latest unit's verdict large, when the terminal has the rows for it and a blank line.
  if (!latestWord_.empty() && rows_ > 0 &&
      lines.size() + top.size() + kBannerRows + 1 <= static_cast<std::size_t>(rows_)) {
    for (std::string& banner : BannerLines(latestWord_)) top.push_back(std::move(banner));
    top.emplace_back();
  }
  lines.insert(lines.begin(), top.begin(), top.end());
  return lines;
}

void StationScreen::Tick(Clock::time_point now) {
  if (display_ != StationDisplay::Screen || hidden_ || closed_) return;
  Erase();
  Draw(Lines(now));
}

void StationScreen::Close(Clock::time_point now) {
  if (closed_) return;
  // Set before anything is printed; from here on Ended, Tick and Restore no longer draw, and a
  // second Close does nothing.
  closed_ = true;
  if (display_ == StationDisplay::None) return;
  Erase();
  if (display_ == StationDisplay::Screen) {
    if (header_) {
      std::fprintf(err_, "%s\n", FormatStationHeader(*header_, passed_, failed_).c_str());
    }
    for (const std::string& result : results_) std::fprintf(err_, "%s\n", Styled(result).c_str());
  }
  std::fprintf(err_, "%s\n", FormatStationTotals(Totals(now)).c_str());
  std::fflush(err_);
}

// Expects the previous block to be erased. No newline follows the last line, so the cursor rests
// on it, which is where Erase starts.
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
  // Moves up one line fewer than were drawn: for three lines it clears the current one, then goes
  // up twice. A line that wrapped would take more terminal rows than drawn_ counts and leave
  // remains behind.
  for (std::size_t i = 1; i < drawn_; ++i) std::fputs("\x1b[1A\r\x1b[K", err_);
  std::fflush(err_);
  drawn_ = 0;
}

void StationScreen::Hide() {
  if (display_ != StationDisplay::Screen) return;
  // From here until Restore, Tick and Ended draw nothing, so other output can start where the
  // block's first line was.
  hidden_ = true;
  Erase();
}

void StationScreen::Restore() {
  if (display_ != StationDisplay::Screen) return;
  hidden_ = false;
  if (!closed_) Draw(Lines(Clock::now()));
}

}  // namespace tgu::cli
