#pragma once
// tgu-cli history: the recorded operations, newest first, as a table, CSV or JSON lines; with
// --latest each adapter's latest program record.
#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "history/history_location.h"

namespace tgu::cli {

CommandResult ListHistory(const CliOptions& options, const history::HistoryLocation& location,
                          Output& output);

}  // namespace tgu::cli
