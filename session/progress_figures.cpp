/*
 * Derives a run's figures from the controller's progress and two elapsed times, and words them as
 * one line. MeasureProgress works out the rate and the countdown, and FormatProgress turns the
 * result into text through FormatRate and FormatTimeLeft. A rate of 0 stands for "not yet known"
 * between the two, so the line shows placeholders for the rate and the time left. Nothing here
 * keeps state or reads a clock, so the same input gives the same line.
 */
#include "session/progress_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Loader/run_outcome_word.h"
#include "protocol/command_frame.h"

namespace tgu::cli {
namespace {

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
  // The unit is chosen from the unrounded value in steps of 1000, and a negative rate prints as 0.
  if (bytesPerSecond < kKilo) return Fixed(std::max(bytesPerSecond, 0.0), 0) + " B/s";
  if (bytesPerSecond < kKilo * kKilo) return Fixed(bytesPerSecond / kKilo, 1) + " kB/s";
  return Fixed(bytesPerSecond / (kKilo * kKilo), 1) + " MB/s";
}

std::string FormatTimeLeft(std::optional<double> seconds) {
  // Infinity and NaN have to be turned away here, because converting them to an integer below is
  // undefined.
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return "--:--";
  // Rounded up, so 41.2 seconds shows as "0:42" and "0:00" appears only when no time is left. 3723
  // seconds splits into 1 hour, 2 minutes and 3 seconds, "1:02:03".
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
  // With a known total, the clamp keeps the percentage within 100, the bar within its width and
  // the unsigned total - sent from wrapping around.
  const std::uint64_t sent = total > 0 ? std::min(figures.recordsSent, total) : figures.recordsSent;
  const int percent = total > 0 ? static_cast<int>(sent * 100 / total) : 0;

  // Built by appending: GCC 12 warns falsely (-Wrestrict) on some chains of string operator+.
  std::string line;
  if (barWidth > 0) {
    // Integer division rounds down, so the last cell fills only when all records are sent: 4211 of
    // 10923 over 30 cells gives 11.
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
    // After the last allowed try no transmission follows, so the same countdown then runs to the
    // failure.
    line.append(figures.attempt < figures.attemptsAllowed ? ", next in " : ", gives up in ");
    line.append(std::to_string(std::max(figures.secondsToNextTry, 0))).append(" s");
    return line;
  }
  std::optional<double> secondsLeft;
  if (figures.bytesPerSecond > 0) {
    // Assumes the average rate so far continues. The record in flight counts as sent here, though
    // the rate itself leaves it out.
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
  // While running, 5 sent means 4 acknowledged; once ended, 5 stays 5. The test for 0 keeps the
  // unsigned subtraction from wrapping.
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
  // A shorter run leaves the rate at 0, which also keeps a run of 0 seconds out of the division.
  if (runningSeconds >= kMinSecondsForRate) {
    figures.bytesPerSecond =
        static_cast<double>(AcknowledgedRecords(progress) * frame::kRecordLength) / runningSeconds;
  }
  // With a 5000 ms interval and 2.3 s elapsed, 2.7 rounds up to 3. The result can be negative when
  // the try is overdue, so whoever prints it clamps it.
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

}  // namespace tgu::cli
