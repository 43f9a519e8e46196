#include "fleet/fleet_tally.h"

#include <algorithm>

#include "session/run_options.h"

namespace tgu::cli {

void FleetTally::Add(const ReportRow& row) {
  ++adapters;
  records += row.recordsSent;
  const char* name = FleetOutcomeName(row.outcome);
  outcomes[name] = outcomes.value(name, 0) + 1;
  if (row.outcome == FleetOutcome::Complete) {
    ++complete;
  } else if (row.outcome == FleetOutcome::Skipped) {
    ++skipped;
  } else {
    notComplete += (notComplete.empty() ? "" : ", ") + row.id + " (" + name + ")";
  }
  // A run that failed is never taken for success, whatever its code said.
  if (!FleetOutcomeDone(row.outcome)) exit = std::max({exit, row.exit, kExitAdapterFailure});
}

int FleetExitCode(const std::vector<ReportRow>& rows) {
  FleetTally tally;
  for (const ReportRow& row : rows) tally.Add(row);
  return tally.exit;
}

}  // namespace tgu::cli
