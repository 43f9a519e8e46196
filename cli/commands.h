#pragma once
// tgu-cli's commands as one table: each command's name, what it needs before it runs (the
// history, the interface that requests leave by, the adapters' host) and the function that runs
// it. Every command ends through the same code: the history's records settled, the result
// written, the exit code given.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "history/history_record.h"
#include "session/history_recording.h"

namespace tgu::cli {

// What a command is given once its needs are met.
struct CommandContext {
  CommandContext(const CliOptions& givenOptions, Output& givenOutput, std::string givenIniPath,
                 HistoryRecorder& givenRecorder)
      : options(givenOptions),
        output(givenOutput),
        iniPath(std::move(givenIniPath)),
        recorder(givenRecorder) {}

  const CliOptions& options;
  Output& output;
  std::string iniPath;  // the one INI file that every key comes from
  HistoryRecorder& recorder;
#ifdef TGU_HAVE_HISTORY
  std::optional<history::HistoryLocation> historyLocation;
#endif
  // Every adapter's latest program record, for --skip-current; empty without it.
  std::vector<history::HistoryRecord> latestPrograms;
  std::optional<std::uint32_t> multicastInterface;
  std::string interfaceText;  // the named interface's address, when one is named
  std::string host;
  std::uintmax_t fileSize = 0;  // of program's firmware file
  std::string sha256;           // its digest, when it was taken to check it is approved
};

struct CommandEntry {
  Command command;
  // The history's place is chosen (a place that cannot be used is bad input) and, for a command
  // that changes adapters, its records are written there.
  bool history;
  // The interface that requests leave by and the adapters' host are checked (bad input when this
  // machine has no such interface or the host is none) before anything is sent.
  bool network;
  CommandResult (*run)(CommandContext& context);
};

// Every command, in the order of the help's list.
const std::vector<CommandEntry>& CommandTable();

// Runs the command the options name, from its needs to its exit code.
int RunCommand(const CliOptions& options);

}  // namespace tgu::cli
