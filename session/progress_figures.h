#pragma once
// A programming run's progress in figures and in one line (a bar, or plain words), and how a face
// shows it; the displays themselves belong to the faces.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "Loader/seams.h"

namespace tgu::cli {

// How often a progress display is refreshed on a terminal and otherwise: often enough to look
// alive, rarely enough to cost nothing.
inline constexpr std::chrono::milliseconds kBarInterval{200};
inline constexpr std::chrono::seconds kPlainInterval{5};
// Before this much time has passed a rate means nothing.
inline constexpr double kMinSecondsForRate = 0.25;

inline double Seconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// What one progress line shows.
struct ProgressFigures {
  std::uint64_t recordsSent = 0;  // including the record in flight
  std::uint64_t recordsTotal = 0;
  double bytesPerSecond = 0;  // 0 while not yet known
  int attempt = 1;            // transmissions of the record in flight
  int attemptsAllowed = 5;
  int secondsToNextTry = 0;  // while attempt > 1: until the next transmission or the failure
  std::uint64_t retransmissions = 0;  // records sent again so far in the run
};

// Records acknowledged so far: the record in flight is not, until the run has ended.
std::uint64_t AcknowledgedRecords(const ProgramProgress& progress);
// What a line shows of a run that has gone on for runningSeconds (0: not yet started, so no rate)
// and whose record in flight was last sent attemptSeconds ago.
ProgressFigures MeasureProgress(const ProgramProgress& progress, double runningSeconds,
                                double attemptSeconds);

// One line of progress. With barWidth > 0 it starts with a bar of that many cells. While a record
// waits after a retransmission the line says so instead of the rate; the retries so far follow:
//   "[######------]  4211/10923 records  38%  101.1 kB/s  0:42 left  3 retries"
//   "record 4211 of 10923, try 2 of 5, next in 3 s"
std::string FormatProgress(const ProgressFigures& figures, int barWidth);
// "950 B/s", "101.1 kB/s", "2.4 MB/s"
std::string FormatRate(double bytesPerSecond);
// "0:42", "12:05", "1:02:03"; "--:--" when unknown
std::string FormatTimeLeft(std::optional<double> seconds);
// How a programming run ended, in the controller's terms ("timeout", "not-in-loader-mode"...);
// RunOutcomeWord says it in the report's.
const char* OutcomeName(RunOutcome outcome);

enum class ProgressMode { None, Bar, Plain, Json };

// What shows one run's progress as it goes.
class ProgressView {
 public:
  virtual ~ProgressView() = default;
  // The controller published its progress.
  virtual void Show(const ProgramProgress& progress) = 0;
  // A periodic refresh, so a waiting record's countdown moves.
  virtual void Tick() = 0;
};

}  // namespace tgu::cli
