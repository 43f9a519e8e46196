// tgu-cli: the tool's engine without a window, for scripts and production lines.
#include <unistd.h>

#include <exception>
#include <iostream>
#include <variant>

#include "Loader/controller.h"
#include "cli/cli_interface.h"
#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/cli_session.h"
#include "link/ini_config.h"
#include "link/udp_control.h"

int main(int argc, char** argv) {
  using namespace tgu::cli;
  auto parsed = ParseCommandLine(argc, argv, std::cout, std::cerr);
  if (const int* exitCode = std::get_if<int>(&parsed)) return *exitCode;
  const CliOptions& options = std::get<CliOptions>(parsed);

  Output output(options.json ? OutputFormat::Json : OutputFormat::Text, options.quiet);
  const std::string command = CommandName(options.command);

  // Bad input is found before anything is sent.
  if (options.command == Command::Program) {
    std::uintmax_t size = 0;
    if (auto problem = CheckFirmwareFile(options.file, size)) {
      const CommandResult result{kExitBadInput, *problem, nlohmann::ordered_json::object()};
      output.Result(command, result);
      return result.exit;
    }
  }

  // An interface that this machine does not have is bad input, found before anything is sent.
  std::optional<std::uint32_t> multicastInterface;
  try {
    multicastInterface = ChooseMulticastInterface(options, tgu::ExecutablePath());
  } catch (const tgu::LinkError& error) {
    const CommandResult result{kExitBadInput, error.what(), nlohmann::ordered_json::object()};
    output.Result(command, result);
    return result.exit;
  }

  const std::string host =
      options.host ? *options.host : tgu::ReadTargetAddress(tgu::ExecutablePath());
  CommandResult result;
  {
    CliSession session(options, output, ChooseProgressMode(options, isatty(STDERR_FILENO) != 0));
    try {
      session.Open(host, multicastInterface);
      result = session.Run();
    } catch (const std::exception& error) {
      // Without a socket nothing can be done.
      result = CommandResult{kExitLocalFailure, tgu::ErrorBoxText(error.what()),
                             nlohmann::ordered_json::object()};
    }
  }
  output.Result(command, result);
  return result.exit;
}
