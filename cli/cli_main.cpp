// tgu-cli: the tool's engine without a window, for scripts and production lines.
#include <csignal>
#include <exception>
#include <iostream>
#include <variant>

#include "Loader/controller.h"
#include "cli/address_plan_entry.h"
#include "cli/cli_interface.h"
#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/cli_session.h"
#include "cli/doctor_command.h"
#include "cli/fleet_entry.h"
#include "cli/history_recording.h"
#include "cli/host_check.h"
#include "cli/session_loop.h"
#include "history/sha256.h"
#include "link/config_location.h"
#include "link/console_output.h"
#include "link/ini_config.h"
#include "link/interface_address.h"
#include "link/udp_control.h"

#ifdef TGU_HAVE_HISTORY
#include "cli/history_command.h"
#endif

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
  const auto badInput = [&](const std::string& problem) {
    return Finish(output, command,
                  CommandResult{kExitBadInput, problem, nlohmann::ordered_json::object()});
  };

  // The doctor looks and changes nothing: no history, and bad input is one of its findings.
  if (options.command == Command::Doctor)
    return Finish(output, command, RunDoctor(options, output));

  // The one INI file that every key comes from: beside the program, else in the user's or the
  // system's configuration folder.
  const std::string iniPath = tgu::IniLookupPath(tgu::ExecutablePath());

  // Where the history goes: a place that cannot be named is bad input, found before anything is
  // sent. Not there at all in a build without the history's stores.
  HistoryRecorder recorder;
#ifdef TGU_HAVE_HISTORY
  const auto chosen = ChooseHistoryLocation(options, iniPath);
  if (const auto* problem = std::get_if<std::string>(&chosen)) return badInput(*problem);
  const auto& historyLocation = std::get<tgu::history::HistoryLocation>(chosen);
  if (options.command == Command::History) {
    return Finish(output, command, ListHistory(options, historyLocation, output));
  }
  std::vector<tgu::history::HistoryRecord> latestPrograms;
  if (options.skipCurrent) {
    if (auto problem = ReadLatestPrograms(historyLocation, latestPrograms, output)) {
      return badInput(*problem);
    }
  }
  if (Changes(options.command)) recorder.Start(historyLocation);
#else
  if (options.command == Command::History || options.history || options.skipCurrent) {
    return badInput(kNoHistoryInThisBuild);
  }
  const std::vector<tgu::history::HistoryRecord> latestPrograms;
#endif

  // Bad input is found before anything is sent.
  std::uintmax_t fileSize = 0;
  if (options.command == Command::Program) {
    if (auto problem = CheckFirmwareFile(options.file, fileSize)) return badInput(*problem);
  }

  // An interface that this machine does not have is bad input, found before anything is sent.
  std::optional<std::uint32_t> multicastInterface;
  try {
    multicastInterface = ChooseMulticastInterface(options, iniPath);
  } catch (const tgu::LinkError& error) {
    const CommandResult result{kExitBadInput, error.what(), nlohmann::ordered_json::object()};
    output.Result(command, result);
    return result.exit;
  }

  const std::string host = options.host ? *options.host : tgu::ReadTargetAddress(iniPath);
  if (auto problem = HostProblem(host)) {
    const std::string source = options.host ? "--host" : "the INI file's [Net] Address";
    return badInput(source + ": " + *problem);
  }
  const std::string interfaceText = multicastInterface ? tgu::DottedQuad(*multicastInterface) : "";
  CommandResult result;
  // Every set-ip goes through the address plan's checks and confirmation; a single one is a plan
  // of one.
  if (options.command == Command::SetIp) {
    try {
      const FleetHistory history{recorder, latestPrograms, interfaceText};
      result = RunAddressPlan(options, output, host, multicastInterface, history);
    } catch (const std::exception& error) {
      // Out of memory or sockets before the changes began: no address was sent.
      result = CommandResult{kExitLocalFailure, tgu::ErrorBoxText(error.what()),
                             nlohmann::ordered_json::object()};
    }
    recorder.Finish(output, result);
    return Finish(output, command, result);
  }
  if (options.Fleet()) {
    try {
      const FleetHistory history{recorder, latestPrograms, interfaceText};
      result =
          RunFleet(options, output, ChooseProgressMode(options, tgu::ErrorStreamTakesEscapes()),
                   host, multicastInterface, history);
    } catch (const std::exception& error) {
      // Out of memory or sockets before the runs began: nothing was sent.
      result = CommandResult{kExitLocalFailure, tgu::ErrorBoxText(error.what()),
                             nlohmann::ordered_json::object()};
    }
    recorder.Finish(output, result);
    return Finish(output, command, result);
  }
  // The image's digest is taken before the run, off the path of its records.
  std::string sha256;
  if (options.command == Command::Program && recorder.On()) {
    sha256 = tgu::history::FileSha256Hex(options.file).value_or("");
  }
  OperationTimes times;
  bool attempted = false;
  bool interrupted = false;
  std::optional<tgu::IpAddress> addressBefore;
  std::string adapterInterface = interfaceText;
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
    attempted = session.Attempted();
    interrupted = session.Interrupted();
    addressBefore = session.AddressBefore();
    if (const auto known = session.InterfaceOf(options.adapter)) {
      adapterInterface = tgu::InterfaceLabel(*known);
    }
  }
  times.end = tgu::history::HistoryClock::now();
  if (attempted && Changes(options.command)) {
    recorder.Record(OperationRecord(options, result, interrupted, times, addressBefore,
                                    adapterInterface, fileSize, sha256));
  }
  recorder.Finish(output, result);
  return Finish(output, command, result);
}
