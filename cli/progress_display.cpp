#include "cli/progress_display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Loader/run_outcome_word.h"
#include "protocol/command_frame.h"

namespace tgu::cli {
namespace {

using namespace std::chrono_literals;

constexpr auto kJsonInterval = 1s;
constexpr int kSecondsPerMinute = 60;
constexpr int kSecondsPerHour = 3600;

std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

std::string FormatRate(double bytesPerSecond) {
  constexpr double kKilo = 1000.0;
  if (bytesPerSecond < kKilo) return Fixed(std::max(bytesPerSecond, 0.0), 0) + " B/s";
  if (bytesPerSecond < kKilo * kKilo) return Fixed(bytesPerSecond / kKilo, 1) + " kB/s";
  return Fixed(bytesPerSecond / (kKilo * kKilo), 1) + " MB/s";
}

std::string FormatTimeLeft(std::optional<double> seconds) {
  // Infinity and NaN have to stop here, as converting them to an integer is undefined.
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return "--:--";
  // Rounds up, so 0:00 shows only when nothing is left: 41.2 seconds give 0:42, and 3723 give
  // 1:02:03.
  const auto total = static_cast<long long>(std::ceil(*seconds));
  const long long hours = total / kSecondsPerHour;
  const long long minutes = (total % kSecondsPerHour) / kSecondsPerMinute;
  const long long secs = total % kSecondsPerMinute;
  char text[48];
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, secs);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", minutes, secs);
  }
  return text;
}

std::string FormatProgress(const ProgressFigures& figures, int barWidth) {
  const std::uint64_t total = figures.recordsTotal;
  const std::uint64_t sent = total > 0 ? std::min(figures.recordsSent, total) : figures.recordsSent;
  const int percent = total > 0 ? static_cast<int>(sent * 100 / total) : 0;

  // Built by appending: GCC 12 warns falsely (-Wrestrict) on some chains of string operator+.
  std::string line;
  if (barWidth > 0) {
    const auto filled =
        total > 0 ? static_cast<int>(sent * static_cast<std::uint64_t>(barWidth) / total) : 0;
    line.append("[");
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(barWidth - filled), '-');
    line.append("]  ");
  }
  const std::string totalText = std::to_string(total);
  if (figures.attempt > 1) {
    line.append("record ").append(std::to_string(sent)).append(" of ").append(totalText);
    line.append(", try ").append(std::to_string(figures.attempt)).append(" of ");
    line.append(std::to_string(figures.attemptsAllowed));
    line.append(figures.attempt < figures.attemptsAllowed ? ", next in " : ", gives up in ");
    line.append(std::to_string(std::max(figures.secondsToNextTry, 0))).append(" s");
    return line;
  }
  std::optional<double> secondsLeft;
  if (figures.bytesPerSecond > 0) {
    secondsLeft =
        static_cast<double>((total - sent) * frame::kRecordLength) / figures.bytesPerSecond;
  }
  line.append(std::to_string(sent)).append("/").append(totalText).append(" records  ");
  line.append(std::to_string(percent)).append("%  ");
  line.append(figures.bytesPerSecond > 0 ? FormatRate(figures.bytesPerSecond) : "-- B/s");
  line.append("  ").append(FormatTimeLeft(secondsLeft)).append(" left");
  if (figures.retransmissions > 0) {
    line.append("  ").append(std::to_string(figures.retransmissions));
    line.append(figures.retransmissions == 1 ? " retry" : " retries");
  }
  return line;
}

std::uint64_t AcknowledgedRecords(const ProgramProgress& progress) {
  // While the run goes on, 5 sent means 4 acknowledged; the test against 0 keeps the unsigned
  // subtraction from wrapping.
  return progress.running && progress.recordsSent > 0 ? progress.recordsSent - 1
                                                      : progress.recordsSent;
}

ProgressFigures MeasureProgress(const ProgramProgress& progress, double runningSeconds,
                                double attemptSeconds) {
  ProgressFigures figures;
  figures.recordsSent = progress.recordsSent;
  figures.recordsTotal = progress.recordsTotal;
  figures.attempt = progress.attempt;
  figures.attemptsAllowed = progress.attemptsAllowed;
  figures.retransmissions = progress.retransmissions;
  if (runningSeconds >= kMinSecondsForRate) {
    figures.bytesPerSecond =
        static_cast<double>(AcknowledgedRecords(progress) * frame::kRecordLength) / runningSeconds;
  }
  figures.secondsToNextTry =
      static_cast<int>(std::ceil(progress.retryIntervalMs / 1000.0 - attemptSeconds));
  return figures;
}

const char* OutcomeName(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::None:
      return "none";
    case RunOutcome::Complete:
      return "complete";
    case RunOutcome::NotInLoaderMode:
      return "not-in-loader-mode";
    case RunOutcome::RecordError:
      return "record-error";
    case RunOutcome::Timeout:
      return "timeout";
    case RunOutcome::ReadError:
      return "read-error";
    case RunOutcome::Aborted:
      return "aborted";
    case RunOutcome::SendError:
      return "send-error";
  }
  return "none";
}

ProgressDisplay::ProgressDisplay(ProgressMode mode, Output& output, std::FILE* err)
    : mode_(mode), output_(output), err_(err) {
  // Only the bar leaves an unfinished line on the terminal, so only this mode registers. The
  // destructor uses output_ to withdraw, so the Output has to outlive the display.
  if (mode_ == ProgressMode::Bar) output_.SetTransientLine(this);
}

ProgressDisplay::~ProgressDisplay() {
  if (mode_ == ProgressMode::Bar) {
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
  // Snapshots that are not running are ignored before a start and after the end, so the closing
  // line is written once for a run.
  if (!started_) return;
  // Compared before progress_ is overwritten: a different attempt or record count means a new
  // transmission, which restarts the countdown.
  const bool retried = progress.attempt != progress_.attempt;
  if (retried || progress.recordsSent != progress_.recordsSent) attemptSince_ = now;
  progress_ = progress;
  const bool ended = !progress.running;
  if (ended) {
    // The final state is drawn whatever the interval, and before started_ is cleared: without it
    // Figures takes the running time as 0 and the rate would be lost.
    Render(now, true);
    started_ = false;
    return;
  }
  // A change of attempt skips the interval too, both when a retry begins and when the count
  // returns to 1.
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
  // Renders that skipped the interval set lastRender_ as well, so the next refresh waits a full
  // interval after them.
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
  // The text in shown_ stays, as Restore draws the bar again from it.
  visible_ = false;
}

void ProgressDisplay::Restore() {
  if (visible_ || shown_.empty()) return;
  Draw(shown_);
}

}  // namespace tgu::cli
