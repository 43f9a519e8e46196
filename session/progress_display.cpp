/*
 * Turns published progress into a redrawn bar, plain lines or JSON events, by the mode given at
 * construction. Show takes new progress and keeps the run's clocks, Tick repeats the latest
 * progress as time passes, and both reach Render, which is held to an interval except for a retry
 * and the end of a run. Nothing is drawn until a running progress has arrived, and after the end
 * another run can follow. In bar mode Hide and Restore make room for other output, with shown_
 * holding the text to bring back.
 */
#include "session/progress_display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Loader/run_outcome_word.h"

namespace tgu::cli {
namespace {

using namespace std::chrono_literals;

constexpr auto kJsonInterval = 1s;

}  // namespace

ProgressDisplay::ProgressDisplay(ProgressMode mode, RunOutput& output, std::FILE* err)
    : mode_(mode), output_(output), err_(err) {
  if (mode_ == ProgressMode::Bar) output_.SetTransientLine(this);
}

ProgressDisplay::~ProgressDisplay() {
  if (mode_ == ProgressMode::Bar) {
    // Unregistered before the line is erased, so output_ is not left with a pointer to a destroyed
    // display.
    output_.SetTransientLine(nullptr);
    Hide();
  }
}

ProgressFigures ProgressDisplay::Figures(Clock::time_point now) const {
  return MeasureProgress(progress_, started_ ? Seconds(now - start_) : 0.0,
                         Seconds(now - attemptSince_));
}

void ProgressDisplay::Show(const ProgramProgress& progress, Clock::time_point now) {
  if (mode_ == ProgressMode::None) return;
  if (!started_ && progress.running) {
    started_ = true;
    start_ = now;
    attemptSince_ = now;
  }
  if (!started_) return;
  const bool retried = progress.attempt != progress_.attempt;
  // Compares with the previous progress_, so it must come before the assignment below. Either a
  // new record or a new try restarts the countdown to the next transmission.
  if (retried || progress.recordsSent != progress_.recordsSent) attemptSince_ = now;
  progress_ = progress;
  const bool ended = !progress.running;
  if (ended) {
    Render(now, true);
    // Later ticks now draw nothing, and the next running progress sets fresh clocks.
    started_ = false;
    return;
  }
  if (retried) {
    Render(now, false);
    return;
  }
  Tick(now);
}

void ProgressDisplay::Tick(Clock::time_point now) {
  if (!started_) return;
  const Clock::duration interval = mode_ == ProgressMode::Bar     ? Clock::duration(kBarInterval)
                                   : mode_ == ProgressMode::Plain ? Clock::duration(kPlainInterval)
                                                                  : Clock::duration(kJsonInterval);
  // In bar mode, after a render at 0 ms a call at 150 ms returns here and one at 200 ms draws.
  if (lastRender_ && now - *lastRender_ < interval) return;
  Render(now, false);
}

void ProgressDisplay::Render(Clock::time_point now, bool final) {
  lastRender_ = now;
  const ProgressFigures figures = Figures(now);
  if (final && progress_.outcome != RunOutcome::Complete && mode_ != ProgressMode::Json) {
    // A countdown or a time left means nothing once the run has failed.
    const std::string line = "stopped at record " + std::to_string(figures.recordsSent) + " of " +
                             std::to_string(figures.recordsTotal) + ": " +
                             RunOutcomeWord(progress_.outcome);
    if (mode_ == ProgressMode::Bar) {
      Draw(line);
      std::fputc('\n', err_);
      std::fflush(err_);
      visible_ = false;
      // With the text gone, Restore cannot draw the finished line a second time below the newline.
      shown_.clear();
    } else if (mode_ == ProgressMode::Plain) {
      std::fprintf(err_, "%s\n", line.c_str());
      std::fflush(err_);
    }
    return;
  }
  switch (mode_) {
    case ProgressMode::None:
      return;
    case ProgressMode::Bar: {
      constexpr int kBarWidth = 30;
      Draw(FormatProgress(figures, kBarWidth));
      if (final) {
        std::fputc('\n', err_);
        std::fflush(err_);
        visible_ = false;
        shown_.clear();
      }
      return;
    }
    case ProgressMode::Plain: {
      const std::string line = FormatProgress(figures, 0);
      std::fprintf(err_, "%s\n", line.c_str());
      std::fflush(err_);
      return;
    }
    case ProgressMode::Json: {
      nlohmann::ordered_json event = {{"sent", figures.recordsSent},
                                      {"total", figures.recordsTotal},
                                      {"attempt", figures.attempt},
                                      {"attempts", figures.attemptsAllowed},
                                      {"bytes_per_second", std::llround(figures.bytesPerSecond)},
                                      {"retransmissions", figures.retransmissions}};
      // The figure turns negative once the next try is overdue, so it is held at 0.
      if (figures.attempt > 1) event["next_try_in_s"] = std::max(figures.secondsToNextTry, 0);
      if (final) {
        event["outcome"] = RunOutcomeWord(progress_.outcome);
        event["run_outcome"] = OutcomeName(progress_.outcome);
      }
      output_.Progress(event);
      return;
    }
  }
}

void ProgressDisplay::Draw(const std::string& line) {
  // Carriage return and erase to the end of the line: the bar redraws in place.
  std::fprintf(err_, "\r%s\x1b[K", line.c_str());
  std::fflush(err_);
  shown_ = line;
  visible_ = true;
}

void ProgressDisplay::Hide() {
  if (!visible_) return;
  std::fputs("\r\x1b[K", err_);
  std::fflush(err_);
  // shown_ keeps its text, which is what Restore redraws.
  visible_ = false;
}

void ProgressDisplay::Restore() {
  if (visible_ || shown_.empty()) return;
  Draw(shown_);
}

}  // namespace tgu::cli
