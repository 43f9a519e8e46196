#include "cli/commands.h"

#include <exception>
#include <utility>

#include "cli/cli_interface.h"
#include "cli/doctor_command.h"
#include "cli/host_check.h"
#include "fleet/address_plan_run.h"
#include "fleet/fleet_run.h"
#include "history/sha256.h"
#include "link/config_location.h"
#include "link/console_output.h"
#include "link/ini_config.h"
#include "link/interface_address.h"
#include "link/udp_control.h"
#include "session/adapter_session.h"
#include "session/progress_display.h"
#include "session/session_loop.h"
#include "session/traceability.h"
#include "session/unit_log.h"
#include "web/serve.h"

#ifdef TGU_HAVE_HISTORY
#include "cli/history_command.h"
#endif

namespace tgu::cli {
namespace {

CommandResult LocalFailure(const std::exception& error) {
  return CommandResult{kExitLocalFailure, ErrorBoxText(error.what()),
                       nlohmann::ordered_json::object()};
}

CommandResult BadInput(const std::string& problem) {
  return CommandResult{kExitBadInput, problem, nlohmann::ordered_json::object()};
}

// Writes the result and gives the exit code. Output that could not be written is a local failure
// whatever the command did: a script would take missing output for an answer.
int Finish(Output& output, const std::string& command, const CommandResult& result) {
  output.Result(command, result);
  const auto& failure = output.OutFailure();
  if (!failure) return result.exit;
  if (result.message != *failure) output.Error(*failure);
  return kExitLocalFailure;
}

// The doctor looks and changes nothing: no history, and bad input is one of its findings.
CommandResult Doctor(CommandContext& context) {
  return RunDoctor(context.options, context.output);
}

CommandResult History(CommandContext& context) {
#ifdef TGU_HAVE_HISTORY
  return ListHistory(context.options, *context.historyLocation, context.output);
#else
  (void)context;
  return BadInput(kNoHistoryInThisBuild);
#endif
}

// One adapter: a fleet of one, on the same loop and session as every fleet's adapter.
CommandResult OneAdapter(CommandContext& context) {
  const CliOptions& options = context.options;
  // The image's digest is taken before the run, off the path of its records.
  std::string sha256 = context.sha256;
  if (sha256.empty() && options.command == Command::Program && context.recorder.On()) {
    sha256 = history::FileSha256Hex(options.file).value_or("");
  }
  OperationTimes times;
  CommandResult result;
  bool attempted = false;
  bool interrupted = false;
  std::string logFile;
  std::optional<IpAddress> addressBefore;
  std::string adapterInterface = context.interfaceText;
  {
    SessionLoop loop;
    // The unit's own log wraps the output its lines go to; its file is renamed at the end.
    std::unique_ptr<UnitLogOutput> logged;
    if (options.logDir && options.command == Command::Program) {
      logged = std::make_unique<UnitLogOutput>(
          context.output, std::make_unique<UnitLog>(*options.logDir, options.idText, times.start));
    }
    RunOutput& output = logged ? static_cast<RunOutput&>(*logged) : context.output;
    ProgressDisplay progress(ChooseProgressMode(options, ErrorStreamTakesEscapes()), output);
    AdapterSession session(loop.Io(), options, output, &progress);
    session.SetAloneOnLoop(true);
    const SessionLoop::Enlistment enlisted(loop, session);
    try {
      session.Open(context.host, context.multicastInterface);
      result = loop.Run(session.Run());
    } catch (const std::exception& error) {
      // Without a socket nothing can be done.
      result = LocalFailure(error);
    }
    attempted = session.Attempted();
    interrupted = session.Interrupted();
    addressBefore = session.AddressBefore();
    if (const auto known = session.InterfaceOf(options.adapter)) {
      adapterInterface = InterfaceLabel(*known);
    }
    if (logged) {
      const std::string outcome = HistoryOutcome(result, interrupted);
      logFile = logged->Finish(outcome, UnitLogResultLine("program", outcome, result));
      if (!logFile.empty()) result.details["log"] = logFile;
    }
  }
  times.end = history::HistoryClock::now();
  if (attempted && Changes(options.command)) {
    auto record = OperationRecord(options, result, interrupted, times, addressBefore,
                                  adapterInterface, context.fileSize, sha256);
    record.logFile = logFile;
    context.recorder.Record(std::move(record));
  }
  return result;
}

CommandResult Program(CommandContext& context) {
  if (!context.options.Fleet()) return OneAdapter(context);
  const FleetHistory history{context.recorder, context.latestPrograms, context.interfaceText};
  return RunFleet(context.options, context.output,
                  ChooseProgressMode(context.options, ErrorStreamTakesEscapes()), context.host,
                  context.multicastInterface, history);
}

// Every set-ip goes through the address plan's checks and confirmation; a single one is a plan
// of one.
CommandResult SetIp(CommandContext& context) {
  const FleetHistory history{context.recorder, context.latestPrograms, context.interfaceText};
  return RunAddressPlan(context.options, context.output, context.host, context.multicastInterface,
                        history);
}

// The pages and the API on the loop, with the global options for every run they start.
CommandResult Serve(CommandContext& context) {
  const CliOptions& options = context.options;
  web::ServeSettings settings;
  settings.run = options;
  settings.host = context.host;
  settings.multicastInterface = context.multicastInterface;
  settings.interfaceText = context.interfaceText;
  const auto setting = [&context](const std::optional<std::string>& typed, const char* key) {
    return typed ? typed : ReadServeSetting(context.iniPath, key);
  };
  settings.listen = setting(options.listen, kIniListenKey).value_or(web::kDefaultListen);
  settings.firmwareDir = setting(options.firmwareDir, kIniFirmwareDirKey).value_or(".");
  settings.tokenFile = setting(options.tokenFile, kIniTokenFileKey);
  settings.recorder = &context.recorder;
#ifdef TGU_HAVE_HISTORY
  settings.historyLocation = context.historyLocation;
#endif
  return web::RunServe(settings);
}

// What a command needs, met in order; the problem (bad input: nothing was sent) when one is not.
std::optional<std::string> MeetNeeds(const CommandEntry& entry, CommandContext& context) {
  const CliOptions& options = context.options;
  if (entry.history) {
#ifdef TGU_HAVE_HISTORY
    // A place that cannot be named is bad input, found before anything is sent.
    auto chosen = ChooseHistoryLocation(options.history, context.iniPath);
    if (const auto* problem = std::get_if<std::string>(&chosen)) return *problem;
    context.historyLocation = std::get<history::HistoryLocation>(std::move(chosen));
    if (options.skipCurrent) {
      if (auto problem = ReadLatestPrograms(*context.historyLocation, context.latestPrograms,
                                            context.output)) {
        return problem;
      }
    }
    if (Changes(options.command)) context.recorder.Start(*context.historyLocation);
#else
    // Not there at all in a build without the history's stores.
    if (options.command == Command::History || options.history || options.skipCurrent) {
      return std::string(kNoHistoryInThisBuild);
    }
#endif
  }
  if (options.command == Command::Program) {
    if (auto problem = CheckFirmwareFile(options.file, context.fileSize)) return problem;
    if (!options.imageSha256.empty()) {
      const auto sha256 = history::FileSha256Hex(options.file);
      if (!sha256) return options.file + ": cannot be read";
      if (auto problem = ImageNotApproved(options, options.file, *sha256)) return problem;
      context.sha256 = *sha256;
    }
    if (options.logDir) {
      if (auto problem = LogDirProblem(*options.logDir)) return problem;
    }
  }
  if (entry.network) {
    // An interface that this machine does not have is bad input, found before anything is sent.
    try {
      context.multicastInterface = ChooseMulticastInterface(options, context.iniPath);
    } catch (const LinkError& error) {
      return std::string(error.what());
    }
    context.host = options.host ? *options.host : ReadTargetAddress(context.iniPath);
    if (auto problem = HostProblem(context.host)) {
      const std::string source = options.host ? "--host" : "the INI file's [Net] Address";
      return source + ": " + *problem;
    }
    if (context.multicastInterface) context.interfaceText = DottedQuad(*context.multicastInterface);
  }
  return std::nullopt;
}

}  // namespace

const std::vector<CommandEntry>& CommandTable() {
  static const std::vector<CommandEntry> table{
      {Command::Locate, true, true, OneAdapter}, {Command::Capture, true, true, OneAdapter},
      {Command::Program, true, true, Program},   {Command::SetIp, true, true, SetIp},
      {Command::Reset, true, true, OneAdapter},  {Command::History, true, false, History},
      {Command::Doctor, false, false, Doctor},   {Command::Serve, true, true, Serve},
  };
  return table;
}

int RunCommand(const CliOptions& typed) {
  Output output(typed.json ? OutputFormat::Json : OutputFormat::Text, typed.quiet);
  const std::string iniPath = IniLookupPath(ExecutablePath());
  // A line's settings from the INI file: the approved images lock, the batch by default; also for
  // the stations and fleets that serve starts from a page.
  CliOptions options = typed;
  if (Changes(options.command) || options.command == Command::Serve) {
    if (auto problem =
            ApplyStationSettings(options, ReadStationSetting(iniPath, kIniImageSha256Key),
                                 ReadStationSetting(iniPath, kIniBatchKey))) {
      return Finish(output, CommandName(options.command), BadInput(*problem));
    }
  }
  const std::string command = CommandName(options.command);
  const CommandEntry* entry = nullptr;
  for (const CommandEntry& candidate : CommandTable()) {
    if (candidate.command == options.command) entry = &candidate;
  }
  if (entry == nullptr) return Finish(output, command, BadInput("no such command: " + command));

  HistoryRecorder recorder;
  CommandContext context{options, output, iniPath, recorder};
  CommandResult result;
  try {
    if (auto problem = MeetNeeds(*entry, context)) {
      result = BadInput(*problem);
    } else {
      result = entry->run(context);
    }
  } catch (const std::exception& error) {
    // Out of memory or sockets before the runs began: nothing was sent.
    result = LocalFailure(error);
  }
  recorder.Finish(output, result);
  return Finish(output, command, result);
}

}  // namespace tgu::cli
