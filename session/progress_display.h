#pragma once
// The progress of a programming run on a terminal's standard error (a bar on a terminal, a plain
// line every few seconds otherwise) or as progress events, refreshed at a bounded rate so it never
// costs the run. The face chooses the mode and the stream.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "session/progress_figures.h"
#include "session/run_output.h"

namespace tgu::cli {

class ProgressDisplay final : public ProgressView, public TransientLine {
 public:
  using Clock = std::chrono::steady_clock;

  ProgressDisplay(ProgressMode mode, RunOutput& output, std::FILE* err = stderr);
  ~ProgressDisplay() override;

  // ProgressView, now.
  void Show(const ProgramProgress& progress) override { Show(progress, Clock::now()); }
  void Tick() override { Tick(Clock::now()); }
  // The controller published its progress.
  void Show(const ProgramProgress& progress, Clock::time_point now);
  // A periodic refresh, so a waiting record's countdown moves.
  void Tick(Clock::time_point now);

  // TransientLine: the bar steps aside for a line on the same terminal.
  void Hide() override;
  void Restore() override;

  ProgressFigures Figures(Clock::time_point now) const;

 private:
  void Render(Clock::time_point now, bool final);
  void Draw(const std::string& line);

  ProgressMode mode_;
  RunOutput& output_;
  std::FILE* err_;

  ProgramProgress progress_;
  bool started_ = false;
  Clock::time_point start_{};
  Clock::time_point attemptSince_{};  // when the record in flight was last transmitted
  std::optional<Clock::time_point> lastRender_;
  std::string shown_;  // the bar as last drawn
  bool visible_ = false;
};

}  // namespace tgu::cli
