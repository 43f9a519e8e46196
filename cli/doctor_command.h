#pragma once
// tgu-cli doctor: what stands between this PC and the adapters, one check a line.
#include "cli/cli_options.h"
#include "cli/cli_output.h"

namespace tgu::cli {

// Prints every check and gives the result: exit 0 when an adapter answered and nothing failed,
// 3 when no adapter answered, 2 for bad input (an interface no card has, a host that is none).
CommandResult RunDoctor(const CliOptions& options, Output& output);

}  // namespace tgu::cli
