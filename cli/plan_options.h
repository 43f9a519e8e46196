#pragma once
// set-ip's options for many adapters at once (an address plan): declared on the set-ip command,
// checked together once the command line is parsed.
#include <optional>
#include <string>

#include "cli/cli_options.h"

namespace CLI {
class App;
}

namespace tgu::cli {

// The texts as typed, before they are checked.
struct PlanOptionTexts {
  std::string plan;
  std::string range;
  std::string ids;
  std::string report;
  bool overwrite = false;
};

void AddPlanOptions(CLI::App& setIp, CliOptions& options, PlanOptionTexts& texts);

// Fills the options from the texts; the usage error otherwise. Without --plan or --range nothing
// of a plan may be given, and the one adapter's ID and address are required.
std::optional<std::string> FinishPlanOptions(const CLI::App& setIp, const PlanOptionTexts& texts,
                                             CliOptions& options);

}  // namespace tgu::cli
