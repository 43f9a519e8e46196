#pragma once
// The progress of a fleet run on standard error: on a terminal a block of lines redrawn in place,
// one per running adapter and a total line under them; otherwise a plain total line every few
// seconds; with --json a "fleet-progress" event as often. Adapters' threads report to it; the
// main thread redraws it.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Loader/seams.h"
#include "session/adapter_session.h"
#include "session/progress_figures.h"
#include "session/run_output.h"

namespace tgu::cli {

struct FleetTotals {
  int done = 0;  // completed
  int failed = 0;
  int running = 0;
  int waiting = 0;
  std::uint64_t records = 0;  // acknowledged records of every adapter so far
  double recordsPerSecond = 0;
};

// "fleet: 3 done, 1 failed, 4 running, 56 to go  1234 records/s"
std::string FormatFleetTotals(const FleetTotals& totals);

class FleetBoard final : public TransientLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Every line on the terminal, the adapters' and the board's own, is written from the loop's
  // thread, one after another.
  FleetBoard(ProgressMode mode, RunOutput& output, int adapters, std::FILE* err = stderr);
  ~FleetBoard() override;
  FleetBoard(const FleetBoard&) = delete;
  FleetBoard& operator=(const FleetBoard&) = delete;

  // Once the survey has said how many adapters there are.
  void SetTotal(int adapters) { total_ = adapters; }

  // From the adapters' sessions.
  void Started(const std::string& id, Clock::time_point now = Clock::now());
  void Stage(const std::string& id, SessionStage stage);
  void Progress(const std::string& id, const ProgramProgress& progress,
                Clock::time_point now = Clock::now());
  void Finished(const std::string& id, bool completed);
  // An adapter that never ran: it counts as failed (it did not answer), or as done (it carries the
  // image already).
  void Skipped(bool done = false);

  // Every kTick: redraws when its interval has passed.
  void Tick(Clock::time_point now = Clock::now());
  // The last picture: the block goes, the final totals stay.
  void Close(Clock::time_point now = Clock::now());

  FleetTotals Totals(Clock::time_point now) const;
  // The lines of the block as drawn now (running adapters, then the totals).
  std::vector<std::string> Lines(Clock::time_point now) const;

  // TransientLine.
  void Hide() override;
  void Restore() override;

  static constexpr std::chrono::milliseconds kTick{200};
  // Running adapters shown one per line; the rest are counted in one line.
  static constexpr std::size_t kMaxAdapterLines = 16;

 private:
  struct Running {
    Clock::time_point since{};
    SessionStage stage = SessionStage::Capturing;
    bool programming = false;  // a progress report came
    ProgramProgress progress;
    Clock::time_point attemptSince{};
  };

  std::string AdapterLine(const std::string& id, const Running& running,
                          Clock::time_point now) const;
  void Draw(const std::vector<std::string>& lines);
  void Erase();

  ProgressMode mode_;
  RunOutput& output_;
  std::FILE* err_;
  const Clock::time_point start_;

  std::map<std::string, Running> running_;  // by ID: the lines keep their order
  int total_;
  int done_ = 0;
  int failed_ = 0;
  std::uint64_t finishedRecords_ = 0;

  std::vector<std::string> drawn_;  // the block as on the terminal
  bool hidden_ = false;
  std::optional<Clock::time_point> lastRender_;
};

}  // namespace tgu::cli
