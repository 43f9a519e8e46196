// tgu-cli: the tool's engine without a window, for scripts and production lines.
#include <csignal>
#include <iostream>
#include <variant>

#include "cli/cli_options.h"
#include "cli/commands.h"
#include "link/console_output.h"

int main(int argc, char** argv) {
  const tgu::ConsoleCodePage codePage;
#ifdef SIGPIPE
  // A reader that goes away (tgu-cli ... | head -1) shows as a failed write, which ends the
  // command in order, rather than as a signal that kills it mid-run.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  auto parsed = tgu::cli::ParseCommandLine(argc, argv, std::cout, std::cerr);
  if (const int* exitCode = std::get_if<int>(&parsed)) {
    if (!std::cout.flush()) {
      std::cerr << "tgu-cli: cannot write standard output\n";
      return tgu::cli::kExitLocalFailure;
    }
    return *exitCode;
  }
  return tgu::cli::RunCommand(std::get<tgu::cli::CliOptions>(parsed));
}
