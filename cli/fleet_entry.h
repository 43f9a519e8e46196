#pragma once
// The fleet's run (--all, --ids, --failed-from), defined with the fleet in fleet/: the command line
// reaches it through this declaration, so that nothing in cli/ includes a folder built on cli/.
#include <cstdint>
#include <optional>
#include <string>

#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/progress_display.h"

namespace tgu::cli {

// Programs every adapter the options name and writes the report; the fleet's result.
CommandResult RunFleet(const CliOptions& options, Output& output, ProgressMode progressMode,
                       const std::string& host, std::optional<std::uint32_t> multicastInterface);

}  // namespace tgu::cli
