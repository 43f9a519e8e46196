#pragma once
// The station's numbers for a plant's monitoring, in Prometheus's text format (version 0.0.4):
// units by outcome, records, retransmissions, possible doubles, how long units took, whether a
// station runs, how many units are under way, adapters seen, history writes that failed, the
// build and the process's start. Counters start at 0 with the process and survive a station's
// stop and start. No label carries an adapter's ID or a file's name: their series would never end.
#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "fleet/fleet_report.h"

namespace tgu::web {

// How one unit's run ended, as the metrics count it.
struct UnitEnd {
  cli::FleetOutcome outcome = cli::FleetOutcome::Complete;
  std::uint64_t recordsSent = 0;
  std::uint64_t retransmissions = 0;
  double seconds = 0;  // from its start to its end; a unit that never started is not timed
  bool started = false;
};

class PlantMetrics {
 public:
  // Buckets of unit_duration_seconds, for runs of a second to ten minutes.
  static constexpr std::array<double, 10> kDurationBuckets{1, 2, 5, 10, 20, 30, 60, 120, 300, 600};

  explicit PlantMetrics(std::string version, std::chrono::system_clock::time_point processStart =
                                                 std::chrono::system_clock::now());

  void UnitEnded(const UnitEnd& unit);
  // Records a run said its adapter may have stored twice (its result says so, not its row).
  void PossiblyStoredTwice(std::uint64_t records);
  void StationRunning(bool running);
  void UnitsInProgress(int units);
  void AdaptersSeen(int adapters);
  void HistoryWriteFailed(std::uint64_t records = 1);

  // The scrape: every family with its HELP and TYPE lines, every outcome also at 0.
  std::string Render() const;

 private:
  static constexpr std::size_t kOutcomes = 9;

  mutable std::mutex mutex_;  // the history's failures come from its writer's thread
  std::string version_;
  double processStartSeconds_;
  std::array<std::uint64_t, kOutcomes> units_{};
  std::uint64_t recordsSent_ = 0;
  std::uint64_t retransmissions_ = 0;
  std::uint64_t possiblyStoredTwice_ = 0;
  std::array<std::uint64_t, kDurationBuckets.size()> durationBuckets_{};  // not cumulative
  std::uint64_t durationCount_ = 0;
  double durationSum_ = 0;
  bool stationRunning_ = false;
  int unitsInProgress_ = 0;
  int adaptersSeen_ = 0;
  std::uint64_t historyWriteFailures_ = 0;
};

// A label's value as the text format writes it: backslash, double quote and line feed escaped.
std::string EscapeLabelValue(const std::string& value);

}  // namespace tgu::web
