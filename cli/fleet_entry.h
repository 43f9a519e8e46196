#pragma once
// The fleet's run (--all, --ids, --failed-from), defined with the fleet in fleet/: the command line
// reaches it through this declaration, so that nothing in cli/ includes a folder built on cli/.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/history_recording.h"
#include "cli/progress_display.h"

namespace tgu::cli {

// What the fleet takes from the history and gives it.
struct FleetHistory {
  HistoryRecorder& recorder;  // a record for each adapter's run as it ends
  // Every adapter's latest program record, for --skip-current; empty without it.
  const std::vector<history::HistoryRecord>& latestPrograms;
  std::string interfaceText;  // the interface that requests leave by, when one is named
};

// Programs every adapter the options name and writes the report; the fleet's result.
CommandResult RunFleet(const CliOptions& options, Output& output, ProgressMode progressMode,
                       const std::string& host, std::optional<std::uint32_t> multicastInterface,
                       const FleetHistory& history);

}  // namespace tgu::cli
