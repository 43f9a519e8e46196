#pragma once
// set-ip as an address plan (many adapters, or a single one as a plan of one), defined with the
// fleet in fleet/: the command line reaches it through this declaration, so that nothing in cli/
// includes a folder built on cli/.
#include <cstdint>
#include <optional>
#include <string>

#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/fleet_entry.h"

namespace tgu::cli {

// Reads and checks the plan, then (unless --dry-run) changes and confirms each adapter's address,
// writes the report and a history record per change; the plan's result, or for a single set-ip
// its adapter's.
CommandResult RunAddressPlan(const CliOptions& options, Output& output, const std::string& host,
                             std::optional<std::uint32_t> multicastInterface,
                             const FleetHistory& history);

}  // namespace tgu::cli
