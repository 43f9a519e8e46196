// tgu-cli: the tool's engine without a window, for scripts and production lines.
#include <csignal>
#include <exception>
#include <iostream>
#include <variant>

#include "Loader/controller.h"
#include "cli/cli_interface.h"
#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/cli_session.h"
#include "cli/fleet_entry.h"
#include "cli/host_check.h"
#include "cli/session_loop.h"
#include "link/config_location.h"
#include "link/console_output.h"
#include "link/ini_config.h"
#include "link/udp_control.h"

namespace {

using tgu::cli::CommandResult;
using tgu::cli::Output;

// Writes the result and gives the exit code. Output that could not be written is a local failure
// whatever the command did: a script would take missing output for an answer.
int Finish(Output& output, const std::string& command, const CommandResult& result) {
  output.Result(command, result);
  const auto& failure = output.OutFailure();
  if (!failure) return result.exit;
  if (result.message != *failure) output.Error(*failure);
  return tgu::cli::kExitLocalFailure;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tgu::cli;
  const tgu::ConsoleCodePage codePage;
#ifdef SIGPIPE
  // A reader that goes away (tgu-cli ... | head -1) shows as a failed write, which ends the
  // command in order, rather than as a signal that kills it mid-run.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  auto parsed = ParseCommandLine(argc, argv, std::cout, std::cerr);
  if (const int* exitCode = std::get_if<int>(&parsed)) {
    if (!std::cout.flush()) {
      std::cerr << "tgu-cli: cannot write standard output\n";
      return kExitLocalFailure;
    }
    return *exitCode;
  }
  const CliOptions& options = std::get<CliOptions>(parsed);

  Output output(options.json ? OutputFormat::Json : OutputFormat::Text, options.quiet);
  const std::string command = CommandName(options.command);

  // Bad input is found before anything is sent.
  if (options.command == Command::Program) {
    std::uintmax_t size = 0;
    if (auto problem = CheckFirmwareFile(options.file, size)) {
      return Finish(output, command,
                    CommandResult{kExitBadInput, *problem, nlohmann::ordered_json::object()});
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

  const std::string host = options.host
                               ? *options.host
                               : tgu::ReadTargetAddress(tgu::IniLookupPath(tgu::ExecutablePath()));
  if (auto problem = HostProblem(host)) {
    const std::string source = options.host ? "--host" : "the INI file's [Net] Address";
    return Finish(
        output, command,
        CommandResult{kExitBadInput, source + ": " + *problem, nlohmann::ordered_json::object()});
  }
  CommandResult result;
  if (options.Fleet()) {
    try {
      result = RunFleet(options, output,
                        ChooseProgressMode(options, tgu::ErrorStreamTakesEscapes()), host,
                        multicastInterface);
    } catch (const std::exception& error) {
      // Out of memory or sockets before the runs began: nothing was sent.
      result = CommandResult{kExitLocalFailure, tgu::ErrorBoxText(error.what()),
                             nlohmann::ordered_json::object()};
    }
    return Finish(output, command, result);
  }
  {
    // One adapter: a fleet of one, on the same loop and session as every fleet's adapter.
    SessionLoop loop;
    CliSession session(loop.Io(), options, output,
                       ChooseProgressMode(options, tgu::ErrorStreamTakesEscapes()));
    session.SetAloneOnLoop(true);
    const SessionLoop::Enlistment enlisted(loop, session);
    try {
      session.Open(host, multicastInterface);
      result = loop.Run(session.Run());
    } catch (const std::exception& error) {
      // Without a socket nothing can be done.
      result = CommandResult{kExitLocalFailure, tgu::ErrorBoxText(error.what()),
                             nlohmann::ordered_json::object()};
    }
  }
  return Finish(output, command, result);
}
