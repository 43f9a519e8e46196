#pragma once
// What a fleet's result says of its rows, counted as each row is recorded: the rows themselves
// are in the report, and a station that takes units for days keeps none of them in memory.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fleet/fleet_report.h"
#include "session/run_options.h"

namespace tgu::cli {

struct FleetTally {
  void Add(const ReportRow& row);

  std::size_t adapters = 0;  // rows recorded
  int complete = 0;
  int skipped = 0;            // skipped as current
  std::uint64_t records = 0;  // records sent, of every row
  int exit = kExitSuccess;    // as FleetExitCode says of the rows so far
  nlohmann::ordered_json outcomes = nlohmann::ordered_json::object();  // rows by outcome word
  std::string notComplete;  // "00A3 (adapter-error), 00A4 (no-answer)"
};

// The exit code of a fleet: 0 when every adapter completed, else the highest of the adapters'.
int FleetExitCode(const std::vector<ReportRow>& rows);

}  // namespace tgu::cli
