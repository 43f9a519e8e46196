/*
 * Keeps a station's counters, gauges and run durations under one mutex and writes them as
 * Prometheus text on request. The event methods add to counters or overwrite gauges, and Render
 * reads them all under the same lock, so one scrape is a consistent picture. Outcomes are stored
 * by their position in a fixed order, durations by the one bucket they fall into; Render makes the
 * buckets cumulative.
 */
#include "web/plant_metrics.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace tgu::web {
namespace {

using cli::FleetOutcome;

// An outcome's position here is its index in units_, for counting and for writing alike. The
// length must stay equal to kOutcomes, so a new outcome needs both changed.
constexpr std::array<FleetOutcome, 9> kOutcomeOrder{
    FleetOutcome::Complete,     FleetOutcome::AdapterError, FleetOutcome::NoAnswer,
    FleetOutcome::LocalFailure, FleetOutcome::Interrupted,  FleetOutcome::Deadline,
    FleetOutcome::NotStarted,   FleetOutcome::Skipped,      FleetOutcome::Conflict};

std::size_t IndexOf(FleetOutcome outcome) {
  for (std::size_t i = 0; i < kOutcomeOrder.size(); ++i) {
    if (kOutcomeOrder[i] == outcome) return i;
  }
  return 0;
}

// Go's strconv formatting that Prometheus reads: integers without a fraction, +Inf spelled so.
std::string Number(double value) {
  // Infinity and NaN are handled first because printf would spell them "inf" and "nan".
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  if (std::isnan(value)) return "NaN";
  char text[40];
  // 300 becomes "300" and 0.5 stays "0.5". The limit of 1e15 keeps the plain form well inside the
  // buffer; 17 significant digits let other values read back as the same double, so 0.1 is written
  // 0.10000000000000001.
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", value);
  } else {
    std::snprintf(text, sizeof text, "%.17g", value);
  }
  return text;
}

void Family(std::string& out, const char* name, const char* type, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// The name comes with its labels already in braces; label values must be escaped before they get
// here.
void Sample(std::string& out, const std::string& name, const std::string& value) {
  out += name;
  out += ' ';
  out += value;
  out += '\n';
}

}  // namespace

std::string EscapeLabelValue(const std::string& value) {
  std::string escaped;
  escaped.reserve(value.size());
  for (const char c : value) {
    // One pass over the input, so a backslash added here is not escaped again: a"b becomes a\"b,
    // and a lone backslash becomes two.
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '"') {
      escaped += "\\\"";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

PlantMetrics::PlantMetrics(std::string version, std::chrono::system_clock::time_point processStart)
    : version_(std::move(version)),
      processStartSeconds_(std::chrono::duration<double>(processStart.time_since_epoch()).count()) {
}

void PlantMetrics::UnitEnded(const UnitEnd& unit) {
  const std::lock_guard lock(mutex_);
  ++units_[IndexOf(unit.outcome)];
  recordsSent_ += unit.recordsSent;
  retransmissions_ += unit.retransmissions;
  // A unit that never started counts under its outcome but not in the histogram, where its 0
  // seconds would land in the first bucket and lower the average.
  if (!unit.started) return;
  ++durationCount_;
  durationSum_ += unit.seconds;
  for (std::size_t i = 0; i < kDurationBuckets.size(); ++i) {
    // Only the first bucket that fits is raised: 7 s goes to the bucket of 10 alone. A run of 700
    // s fits none and shows only in durationCount_ and the sum.
    if (unit.seconds <= kDurationBuckets[i]) {
      ++durationBuckets_[i];
      break;
    }
  }
}

void PlantMetrics::PossiblyStoredTwice(std::uint64_t records) {
  const std::lock_guard lock(mutex_);
  possiblyStoredTwice_ += records;
}

void PlantMetrics::StationRunning(bool running) {
  const std::lock_guard lock(mutex_);
  stationRunning_ = running;
}

void PlantMetrics::UnitsInProgress(int units) {
  const std::lock_guard lock(mutex_);
  unitsInProgress_ = units;
}

void PlantMetrics::AdaptersSeen(int adapters) {
  const std::lock_guard lock(mutex_);
  adaptersSeen_ = adapters;
}

void PlantMetrics::HistoryWriteFailed(std::uint64_t records) {
  const std::lock_guard lock(mutex_);
  historyWriteFailures_ += records;
}

std::string PlantMetrics::Render() const {
  const std::lock_guard lock(mutex_);
  std::string out;
  Family(out, "tgu_units_total", "counter", "Adapters whose run ended, by outcome.");
  for (std::size_t i = 0; i < kOutcomeOrder.size(); ++i) {
    Sample(
        out,
        std::string("tgu_units_total{outcome=\"") + cli::FleetOutcomeName(kOutcomeOrder[i]) + "\"}",
        Number(static_cast<double>(units_[i])));
  }
  Family(out, "tgu_records_sent_total", "counter", "Firmware records sent to adapters.");
  Sample(out, "tgu_records_sent_total", Number(static_cast<double>(recordsSent_)));
  Family(out, "tgu_retransmissions_total", "counter",
         "Records sent again after no acknowledgement.");
  Sample(out, "tgu_retransmissions_total", Number(static_cast<double>(retransmissions_)));
  Family(out, "tgu_records_possibly_stored_twice_total", "counter",
         "Records an adapter may have stored twice.");
  Sample(out, "tgu_records_possibly_stored_twice_total",
         Number(static_cast<double>(possiblyStoredTwice_)));
  Family(out, "tgu_unit_duration_seconds", "histogram",
         "How long each adapter's run took, from its start to its end.");
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < kDurationBuckets.size(); ++i) {
    // The format wants each bucket to include the smaller ones: stored counts of 1, 0 and 2 for
    // the bounds 1, 2 and 5 are written as 1, 1 and 3.
    cumulative += durationBuckets_[i];
    Sample(out, "tgu_unit_duration_seconds_bucket{le=\"" + Number(kDurationBuckets[i]) + "\"}",
           Number(static_cast<double>(cumulative)));
  }
  // Taken from durationCount_, not from the running sum, since runs longer than 600 s are in no
  // stored bucket. It therefore equals the _count line, as a histogram requires.
  Sample(out, "tgu_unit_duration_seconds_bucket{le=\"+Inf\"}",
         Number(static_cast<double>(durationCount_)));
  Sample(out, "tgu_unit_duration_seconds_sum", Number(durationSum_));
  Sample(out, "tgu_unit_duration_seconds_count", Number(static_cast<double>(durationCount_)));
  Family(out, "tgu_station_running", "gauge", "1 while a station watches for adapters.");
  Sample(out, "tgu_station_running", stationRunning_ ? "1" : "0");
  Family(out, "tgu_station_units_in_progress", "gauge", "Adapters whose run is under way.");
  Sample(out, "tgu_station_units_in_progress", Number(unitsInProgress_));
  Family(out, "tgu_adapters_seen", "gauge", "Adapters that answered the last survey.");
  Sample(out, "tgu_adapters_seen", Number(adaptersSeen_));
  Family(out, "tgu_history_write_failures_total", "counter",
         "History records that could be neither stored nor spooled.");
  Sample(out, "tgu_history_write_failures_total",
         Number(static_cast<double>(historyWriteFailures_)));
  Family(out, "tgu_build_info", "gauge", "The program's version, as a label.");
  // The value stays 1; the information is in the label, whose text comes from the caller and so is
  // escaped.
  Sample(out, "tgu_build_info{version=\"" + EscapeLabelValue(version_) + "\"}", "1");
  Family(out, "process_start_time_seconds", "gauge",
         "When the process started, in seconds since the Unix epoch.");
  Sample(out, "process_start_time_seconds", Number(processStartSeconds_));
  return out;
}

}  // namespace tgu::web
