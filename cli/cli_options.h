#pragma once
// tgu-cli's command line: the option texts and what they parse into.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "history/history_summary.h"
#include "protocol/command_frame.h"
#include "protocol/status_reply.h"
#include "session/progress_figures.h"
#include "session/run_options.h"

namespace tgu::cli {

enum class ProgressChoice { Auto, Bar, Plain, None };

// The command line's options: a run's, and what only the command line has (its output's form,
// the history it reads and writes, the history command's filters).
struct CliOptions : RunOptions {
  bool json = false;
  bool quiet = false;
  ProgressChoice progress = ProgressChoice::Auto;
  // --history as typed: "off", a PostgreSQL URL or a SQLite file; none: the INI file's
  // [History] Database, else the SQLite file in the user's data folder.
  std::optional<std::string> history;
  // The history command's filters and form.
  std::optional<std::string> historyId;     // --id, as four upper-case hex digits
  std::optional<std::string> historySince;  // --since, as typed (checked when parsed)
  std::optional<std::string> historyOperation;
  std::optional<std::string> historyOutcome;
  std::optional<std::int64_t> historyLimit;
  std::optional<std::string> historyUntil;   // --until, as typed (checked when parsed)
  std::optional<std::string> historySha256;  // --sha256 PREFIX, in lower case
  std::optional<std::string> historyStation;
  std::optional<std::string> historyBatch;
  bool historyCsv = false;
  bool historyLatest = false;
  // serve: as typed; none: the INI file's [Serve] keys, else the defaults.
  std::optional<std::string> listen;
  std::optional<std::string> firmwareDir;
  std::optional<std::string> tokenFile;
  bool historyUtc = false;      // times shown in UTC, not local
  bool historySummary = false;  // groups of program runs in place of the records
  history::SummaryGrouping historyBy = history::SummaryGrouping::Day;
};

// How the progress display follows the options and where standard error goes.
ProgressMode ChooseProgressMode(const CliOptions& options, bool stderrIsTerminal);

// "00A1,b2" as the IDs it names; nothing, and the problem, when one is malformed or given twice.
std::variant<std::vector<AdapterId>, std::string> ParseIdList(std::string_view text);

// The options, or the exit code when the program should stop: 0 after --help or --version,
// kExitBadInput after a usage error (the message has gone to err).
std::variant<CliOptions, int> ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                               std::ostream& err);

}  // namespace tgu::cli
