#pragma once
// tgu-cli serve: the station and the plant in a browser, on the loop and engine of every other
// run, until Ctrl-C (or SIGTERM).
#include "session/run_output.h"
#include "web/serve_settings.h"

namespace tgu::web {

// Serves until stopped; bad input (exit 2) when the settings cannot be served as given.
cli::CommandResult RunServe(const ServeSettings& settings);

}  // namespace tgu::web
