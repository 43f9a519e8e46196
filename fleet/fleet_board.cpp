#include "fleet/fleet_board.h"

#include <cmath>

namespace tgu::cli {
namespace {

using namespace std::chrono_literals;

// The fleet's JSON totals come less often than an adapter's own progress events.
constexpr auto kJsonInterval = 2s;
constexpr int kAdapterBarWidth = 20;

}  // namespace

std::string FormatFleetTotals(const FleetTotals& totals) {
  std::string line = "fleet: " + std::to_string(totals.done) + " done, " +
                     std::to_string(totals.failed) + " failed, " + std::to_string(totals.running) +
                     " running, " + std::to_string(totals.waiting) + " to go";
  if (totals.recordsPerSecond > 0) {
    line += "  " + std::to_string(std::llround(totals.recordsPerSecond)) + " records/s";
  }
  return line;
}

FleetBoard::FleetBoard(ProgressMode mode, RunOutput& output, int adapters, std::FILE* err)
    : mode_(mode), output_(output), err_(err), start_(Clock::now()), total_(adapters) {}

FleetBoard::~FleetBoard() {
  Erase();
}

void FleetBoard::Started(const std::string& id, Clock::time_point now) {
  running_[id] = Running{now, SessionStage::Capturing, false, {}, now};
}

void FleetBoard::Stage(const std::string& id, SessionStage stage) {
  // A lookup with [] would create an entry for an ID that is not running and raise the running
  // count, so unknown IDs are ignored.
  const auto found = running_.find(id);
  if (found != running_.end()) found->second.stage = stage;
}

void FleetBoard::Progress(const std::string& id, const ProgramProgress& progress,
                          Clock::time_point now) {
  const auto found = running_.find(id);
  if (found == running_.end()) return;
  Running& running = found->second;
  // The attempt's clock restarts on a new attempt or a new record; a report that changes neither
  // leaves it running, so it shows how long the current attempt has lasted.
  if (progress.attempt != running.progress.attempt ||
      progress.recordsSent != running.progress.recordsSent) {
    running.attemptSince = now;
  }
  running.programming = true;
  running.progress = progress;
}

void FleetBoard::Finished(const std::string& id, bool completed) {
  const auto found = running_.find(id);
  if (found != running_.end()) {
    // Banked before the entry goes, or the total would fall when an adapter ends: with 500 banked
    // and 120 acknowledged here, the sum becomes 620.
    finishedRecords_ += AcknowledgedRecords(found->second.progress);
    running_.erase(found);
  }
  ++(completed ? done_ : failed_);
}

void FleetBoard::Skipped(bool done) {
  ++(done ? done_ : failed_);
}

FleetTotals FleetBoard::Totals(Clock::time_point now) const {
  FleetTotals totals;
  totals.done = done_;
  totals.failed = failed_;
  totals.running = static_cast<int>(running_.size());
  // With 60 adapters, 3 done, 1 failed and 4 running, 52 wait. The floor of 0 covers a total that
  // is still lower than the adapters already counted.
  totals.waiting = std::max(total_ - done_ - failed_ - totals.running, 0);
  totals.records = finishedRecords_;
  for (const auto& [id, running] : running_)
    totals.records += AcknowledgedRecords(running.progress);
  const double elapsed = Seconds(now - start_);
  // The rate averages over the time since the board was built. Too short a span would give a
  // meaningless figure, so it stays 0 and FormatFleetTotals leaves it out.
  if (elapsed >= kMinSecondsForRate) {
    totals.recordsPerSecond = static_cast<double>(totals.records) / elapsed;
  }
  return totals;
}

std::string FleetBoard::AdapterLine(const std::string& id, const Running& running,
                                    Clock::time_point now) const {
  if (!running.programming) {
    return id + "  " +
           (running.stage == SessionStage::Capturing ? "capturing" : "starting to program");
  }
  const ProgressFigures figures = MeasureProgress(running.progress, Seconds(now - running.since),
                                                  Seconds(now - running.attemptSince));
  return id + "  programming  " + FormatProgress(figures, kAdapterBarWidth);
}

std::vector<std::string> FleetBoard::Lines(Clock::time_point now) const {
  std::vector<std::string> lines;
  {
    for (const auto& [id, running] : running_) {
      // With 20 running, 16 get a line and the last line says 4 more; with exactly 16 the loop
      // ends before this test can add one.
      if (lines.size() == kMaxAdapterLines) {
        lines.push_back("... and " + std::to_string(running_.size() - kMaxAdapterLines) +
                        " more running");
        break;
      }
      lines.push_back(AdapterLine(id, running, now));
    }
  }
  lines.push_back(FormatFleetTotals(Totals(now)));
  return lines;
}

void FleetBoard::Tick(Clock::time_point now) {
  if (mode_ == ProgressMode::None) return;
  const Clock::duration interval = mode_ == ProgressMode::Bar     ? Clock::duration(kBarInterval)
                                   : mode_ == ProgressMode::Plain ? Clock::duration(kPlainInterval)
                                                                  : Clock::duration(kJsonInterval);
  if (lastRender_ && now - *lastRender_ < interval) return;
  // Plain and JSON output wait one interval from the start before their first report, while the
  // bar is drawn on the first tick.
  if (!lastRender_ && mode_ != ProgressMode::Bar && now - start_ < interval) return;
  lastRender_ = now;
  if (mode_ == ProgressMode::Json) {
    const FleetTotals totals = Totals(now);
    output_.Progress({{"fleet", true},
                      {"done", totals.done},
                      {"failed", totals.failed},
                      {"running", totals.running},
                      {"waiting", totals.waiting},
                      {"records", totals.records},
                      {"records_per_second", std::llround(totals.recordsPerSecond)}});
    return;
  }
  const std::vector<std::string> lines =
      mode_ == ProgressMode::Bar ? Lines(now)
                                 : std::vector<std::string>{FormatFleetTotals(Totals(now))};
  if (mode_ == ProgressMode::Plain) {
    std::fprintf(err_, "%s\n", lines.back().c_str());
    std::fflush(err_);
    return;
  }
  if (hidden_) return;
  // The old block is cleared first because the new one may have fewer lines, which would leave
  // stale ones on the terminal.
  Erase();
  Draw(lines);
}

void FleetBoard::Close(Clock::time_point now) {
  if (mode_ == ProgressMode::None || mode_ == ProgressMode::Json) return;
  const std::string totals = FormatFleetTotals(Totals(now));
  Erase();
  std::fprintf(err_, "%s\n", totals.c_str());
  std::fflush(err_);
  // Makes later calls to Tick, Hide and Restore do nothing. The destructor finds drawn_ empty, so
  // the final totals stay on the terminal.
  mode_ = ProgressMode::None;
}

void FleetBoard::Draw(const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // No newline follows the last line: the cursor must rest on it, because Erase starts there and
    // moves up.
    std::fprintf(err_, "%s\r%s\x1b[K", i == 0 ? "" : "\n", lines[i].c_str());
  }
  std::fflush(err_);
  drawn_ = lines;
}

void FleetBoard::Erase() {
  if (drawn_.empty()) return;
  // From the end of the block's last line back to the start of its first, clearing each line.
  std::fputs("\r\x1b[K", err_);
  // A block of three lines takes two steps up, since the line the cursor was on is already
  // cleared.
  for (std::size_t i = 1; i < drawn_.size(); ++i) std::fputs("\x1b[1A\r\x1b[K", err_);
  std::fflush(err_);
  drawn_.clear();
}

void FleetBoard::Hide() {
  if (mode_ != ProgressMode::Bar) return;
  hidden_ = true;
  Erase();
}

void FleetBoard::Restore() {
  if (mode_ != ProgressMode::Bar) return;
  hidden_ = false;
  Draw(Lines(Clock::now()));
}

}  // namespace tgu::cli
