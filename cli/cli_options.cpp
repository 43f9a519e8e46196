#include "cli/cli_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <tuple>
#include <utility>

#include "cli/host_check.h"
#include "cli/number_option.h"
#include "cli/plan_options.h"
#include "history/history_summary.h"
#include "history/history_time.h"
#include "operations/address_text.h"
#include "registry/adapter_table.h"
#include "session/traceability.h"
#include "tgu_version.h"

#ifdef TGU_SQLITE_BUILT_IN
#include "history/sqlite_history_store.h"
#endif

namespace tgu::cli {
namespace {

// The program's version; where SQLite is built into the program, the history's SQLite on a second
// line.
std::string VersionText() {
  std::string text = std::string("tgu-cli ") + kVersion;
#ifdef TGU_SQLITE_BUILT_IN
  text += "\n" + history::SqliteVersionText();
#endif
  return text;
}

constexpr int kMaxTries = 1000;
constexpr int kMaxParallel = 256;
constexpr int kMaxMilliseconds = 3600 * 1000;
constexpr double kMaxSeconds = 24 * 3600;
constexpr double kMinInterval = 0.05;
constexpr double kMinDeadline = 0.001;
constexpr int kMaxCount = 1000000;

constexpr char kFooter[] =
    R"(Results go to standard output: the log lines exactly as the window writes them, each
adapter's outcome and the verdict, also of a failure; with --json every
line of standard output is one JSON object ("log", "adapter", "progress", "warning",
"omitted", for many adapters "adapter-result", and, last, "result"); an adapter's events
in a run for many carry its ID as "adapter". Lines beginning "**ERROR " (one per stray datagram) are
written at most 20 a second; a line then says how many were left out ("omitted" in JSON).
Warnings, progress and bad input go to standard error: progress as a bar on a terminal,
a plain line every few seconds otherwise.

Exit codes:
  0  success
  1  the adapter reported a failure (error bits, not in loader mode); with
     program --strict, a record that may be stored twice
  2  bad input (usage, a malformed ID or address, a host that is no IPv4 address or
     host name, or whose name does not resolve at start, a firmware file that is
     missing, unreadable, empty or not a regular file; a --failed-from report that is
     no regular file, is larger than 64 MiB or is no report; a --report FILE that is
     the firmware file or the --failed-from report, is no regular file, or exists
     without --overwrite; --skip-current or the history command without a history
     that can be read; a firmware file whose SHA-256 is not among --image-sha256 or
     [Station] ImageSha256 of the INI file, or --image-sha256 outside that key's
     digests; a --batch or [Station] Batch that is no text of 1-64 printable UTF-8
     characters; a --log-dir that cannot be made); nothing was sent. Also a request
     the tool will not send: to an adapter that answered as ID 0000, which every
     adapter takes as its own
  3  no answer (no adapter found, capture timed out, "FAILED - Comms Timeout Error
     Programming TGU"; also a run or capture that was left without its timer, which
     would otherwise wait for ever)
  4  a local failure (socket, file read, standard output that cannot be written or
     whose reader has gone, as in "tgu-cli ... | head -1": the command stops there; a
     --report FILE that cannot be written, or is deleted or replaced during the run)
A program run for many adapters (--all, --ids, --failed-from) exits 0 only when every
adapter completed; otherwise with the highest code of any adapter (an interrupted
adapter counts as 4, one that did not answer the status request as 3, an ID that answered
from two addresses, which is not programmed, as 1; one left out by --skip-current as done).
An ID that answers from a second address while its adapter is being programmed (also by
program ID) stops that run at once, both addresses named: a conflict, 1.
With --expect N, fewer than N adapters found is 3 before anything is programmed. An
adapter held back by --canary or --max-failures (not-started) counts with the code of the
failures that held it back; one ended by --deadline counts as 3. A station (--watch) exits
as such a run of the adapters that appeared, also when Ctrl-C ended it; one that appeared
after it had taken --count adapters is not-started and counts as 4.
set-ip, an address plan (--plan or --range, or a single ID A.B.C.D as a plan of one), with any
error in its checks is 2, and nothing but the status request was sent; applied, it exits 0 only
when every adapter was confirmed (asked again, it reports its new address), else with the
highest code of any adapter (not-confirmed is 3; one that waits for an address that was not
given up is not started). A single set-ip whose adapter did not answer is 3.

History: every program, set-ip and reset is recorded when it ends (start and end, station,
user, adapter, addresses, file and its SHA-256, records, outcome, batch, the unit's log file
of --log-dir) in a SQLite file in the
user's data folder, in the one --history names (or [History] Database= of the INI file), or
in a plant's PostgreSQL server (--history postgresql://...); --history off records nothing.
A history that cannot be written costs a warning, never the operation: a record it does not
take within about 100 ms waits in a spool (history.spool beside the default file), named in the
warning, and is written to its place later, once; tgu-cli history says how many records wait.
A SQLite file that is another program's is left as it is. In a URL, write an @, / or % of the
user name or password (and any later @) as %40, %2F, %25: a password that libpq would misread
is bad input.)";

constexpr char kCommandFooter[] =
    "Global options (--host, --port, --interface, --json, --quiet, --history, ...), the output "
    "and the exit codes: tgu-cli --help";

CLI::Validator AdapterIdCheck() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        return ParseIdText(text) ? std::string()
                                 : "'" + text +
                                       "' is not an adapter ID (1-4 hex digits, "
                                       "not 0000)";
      },
      "ID");
}

CLI::Validator HostCheck() {
  return CLI::Validator(
      [](std::string& text) -> std::string { return HostSyntaxProblem(text).value_or(""); }, "");
}

CLI::Validator AddressCheck() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        return ParseDottedAddress(text).valid ? std::string()
                                              : "'" + text + "' is not an IP address (A.B.C.D)";
      },
      "A.B.C.D");
}

CLI::Validator UtcTimeCheck() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        const auto problem = history::UtcTimeProblem(text);
        return problem ? "'" + text + "' " + *problem : std::string();
      },
      "DATE");
}

CLI::Validator Sha256Check() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (const auto digest = ParseSha256(text)) {
          text = *digest;
          return std::string();
        }
        return "'" + text + "' is no SHA-256 (64 hex digits)";
      },
      "");
}

CLI::Validator Sha256PrefixCheck() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        const bool hex =
            !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
              return std::isxdigit(static_cast<unsigned char>(c)) != 0;
            });
        if (!hex) return "'" + text + "' is no beginning of a SHA-256 (1-64 hex digits)";
        std::transform(text.begin(), text.end(), text.begin(), [](char c) {
          return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        });
        return std::string();
      },
      "");
}

CLI::Validator BatchCheck() {
  return CLI::Validator(
      [](std::string& text) -> std::string { return BatchProblem(text).value_or(""); }, "");
}

// --batch on every command that changes an adapter.
void AddBatch(CLI::App& command, std::string& batch) {
  command
      .add_option("--batch", batch,
                  "The work order (batch) to record with each adapter's operation, in the "
                  "history and in the report's batch column: up to 64 printable characters of "
                  "UTF-8 [default: the INI file's [Station] Batch]")
      ->type_name("TEXT")
      ->check(BatchCheck());
}

// What is wrong with the station's and the staged roll-out's options, if anything.
std::optional<std::string> StationProblem(const CliOptions& options, bool interval, bool goneAfter,
                                          bool count, bool staged) {
  if (options.watch && !options.all) return "--watch needs --all";
  if (!options.watch && (interval || goneAfter || count || options.bell)) {
    return "--interval, --gone-after, --count and --bell need --watch";
  }
  if (staged && !options.Fleet()) {
    return "--canary, --max-failures and --deadline need --all, --ids or --failed-from";
  }
  if (options.watch && options.expect > 0) return "--expect does not go with --watch";
  if (options.watch && options.goneAfterS <= options.intervalS) {
    // Otherwise every adapter would seem gone between two requests.
    return "--gone-after must be longer than --interval";
  }
  return std::nullopt;
}

int UsageError(CLI::App& app, const CLI::Error& error, std::ostream& out, std::ostream& err) {
  app.exit(error, out, err);
  return kExitBadInput;
}

}  // namespace

std::variant<std::vector<AdapterId>, std::string> ParseIdList(std::string_view text) {
  std::vector<AdapterId> ids;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string item(text.substr(start, comma - start));
    const auto id = ParseIdText(item);
    if (!id) return "'" + item + "' is not an adapter ID (1-4 hex digits, not 0000)";
    if (std::find(ids.begin(), ids.end(), *id) != ids.end()) {
      return "adapter " + FormatIdText(*id) + " is named twice";
    }
    ids.push_back(*id);
    start = comma + 1;
  }
  return ids;
}

std::variant<CliOptions, int> ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                               std::ostream& err) {
  CliOptions options;
  std::string host;
  int port = kAdapterPort;
  std::string progress = "auto";

  CLI::App app("tgu-cli: finds, captures, programs, readdresses and resets TGU adapters.",
               "tgu-cli");
  app.footer(kFooter);
  app.require_subcommand(1);
  app.set_version_flag("--version", VersionText());
  app.fallthrough();  // global options also after the command
  CLI::Option* hostOption =
      app.add_option("--host", host,
                     "Where requests go (default: the INI file beside the executable, in "
                     "~/.config/tgu-loader or in /etc/tgu-loader, else 230.10.10.11)")
          ->type_name("ADDR")
          ->check(HostCheck());
  std::string multicastInterface;
  app.add_option("--interface", multicastInterface,
                 "The local address of the network interface that requests to a multicast group\n"
                 "leave by (default: [Net] Interface of the INI file, else every eligible one)")
      ->type_name("A.B.C.D");
  app.add_option("--port", port, "The adapters' UDP port")
      ->type_name("N")
      ->capture_default_str()
      ->transform(WholeNumber(1, 65535));
  app.add_flag("--json", options.json, "One JSON object per line of standard output");
  CLI::Option* quietOption = app.add_flag(
      "--quiet", options.quiet,
      "Only the results and the warnings about the image in the adapter (a station keeps its "
      "screen)");
  app.add_flag("--verbose", options.verbose,
               "A command for one adapter also logs the reports of the other adapters that "
               "answer its status request")
      ->excludes(quietOption);
  app.add_option("--ack-timeout", options.ackTimeoutMs,
                 "How long a record (or set-ip's, reset's request) waits for its answer before "
                 "it is sent again")
      ->type_name("MS")
      ->capture_default_str()
      ->transform(WholeNumber(1, kMaxMilliseconds));
  app.add_option("--tries", options.tries,
                 "Transmissions of a record (or set-ip's, reset's request) before it fails")
      ->type_name("N")
      ->capture_default_str()
      ->transform(WholeNumber(1, kMaxTries));
  std::string history;
  CLI::Option* historyOption =
      app.add_option("--history", history,
#ifdef _WIN32
                     "Where operations are recorded: off or a SQLite file [default: the INI "
                     "file's [History] Database, else %LOCALAPPDATA%\\tgu-loader\\history.sqlite]")
#else
                     "Where operations are recorded: off, a SQLite file, or a PostgreSQL URL "
                     "(postgresql://...) [default: the INI file's [History] Database, else "
                     "~/.local/share/tgu-loader/history.sqlite]")
#endif
          ->type_name("off|FILE|URL");
  app.add_option("--progress", progress, "Progress on standard error")
      ->type_name("auto|bar|plain|none")
      ->capture_default_str()
      ->check(CLI::IsMember({"auto", "bar", "plain", "none"}));

  const auto addWait = [&options](CLI::App* command) {
    command
        ->add_option("--wait", options.waitMs,
                     "How long to wait for the adapters' answers to the status request (sent "
                     "again after 250 ms, then after twice as long each time: while the "
                     "command's adapters have not all answered, and for --all throughout)")
        ->type_name("MS")
        ->capture_default_str()
        ->transform(WholeNumber(0, kMaxMilliseconds));
  };
  const auto addId = [&options](CLI::App* command) {
    command->add_option("ID", options.idText, "The adapter's ID, 1-4 hex digits")
        ->required()
        ->check(AdapterIdCheck());
  };

  CLI::App* locate = app.add_subcommand("locate",
                                        "Status request to all adapters; one row per "
                                        "adapter that answered");
  addWait(locate);

  CLI::App* capture = app.add_subcommand(
      "capture", "Capture request every 500 ms until the adapter reports loader mode");
  addId(capture);
  capture->add_option("--timeout", options.captureTimeoutS, "Give up after S seconds")
      ->type_name("S")
      ->capture_default_str()
      ->check(Seconds(0.0, kMaxSeconds));
  addWait(capture);

  CLI::App* program = app.add_subcommand(
      "program",
      "Stream FILE to the adapter ID; or, with --all, --ids or --failed-from, to many adapters "
      "at once, each on a socket of its own");
  // ID is checked below: with --all, --ids or --failed-from the only argument is FILE.
  program->add_option("ID", options.idText, "The adapter's ID, 1-4 hex digits");
  program->add_option("FILE", options.file, "The firmware file (.dvf)");
  program->add_flag("--capture", options.capture, "Capture the adapter first (each adapter)");
  program->add_flag("--strict", options.strict,
                    "A record that may be stored twice (sent again after no acknowledgement) "
                    "fails the adapter's run: exit 1, adapter-error");
  program
      ->add_option("--image-sha256", options.imageSha256,
                   "Program only an approved image: FILE's SHA-256 must be one of these (the "
                   "option repeated), else nothing is sent (exit 2). With the INI file's "
                   "[Station] ImageSha256 set, only digests it approves may be named")
      ->type_name("HEX")
      ->transform(Sha256Check());
  std::string batch;
  AddBatch(*program, batch);
  std::string logDir;
  program
      ->add_option("--log-dir", logDir,
                   "One log file per adapter and run in DIR (made when missing): "
                   "ID-<start, UTC>-running.log written as the run goes, renamed "
                   "ID-<start>-<outcome>.log at its end; its lines as the window shows them, "
                   "then the result. The history's record names it")
      ->type_name("DIR");
  program->add_flag("--all", options.all, "Every adapter that answers the status request");
  std::string idList;
  program
      ->add_option("--ids", idList,
                   "These adapters, for example 00A1,00B2 (one that does not answer gets a "
                   "row that says so)")
      ->type_name("ID,ID,...");
  std::string failedFrom;
  CLI::Option* failedFromOption =
      program
          ->add_option("--failed-from", failedFrom,
                       "The adapters of an earlier --report that did not complete (a regular "
                       "file of at most 64 MiB)")
          ->type_name("REPORT");
  program->add_option("--parallel", options.parallel, "At most N adapters programmed at a time")
      ->type_name("N")
      ->capture_default_str()
      ->transform(WholeNumber(1, kMaxParallel));
  program->add_flag("--unicast", options.unicast,
                    "Each adapter's requests go to the IP address it reported, not to --host; an "
                    "adapter that reports no usable unicast address (0.0.0.0/8, multicast, "
                    "broadcast, 240.0.0.0/4, loopback unless --host is) is not programmed");
  program
      ->add_option("--expect", options.expect,
                   "Stop before programming anything (exit 3) when fewer than N adapters answer "
                   "the status request")
      ->type_name("N")
      ->transform(WholeNumber(1, kEveryAdapterSlots));
  std::string report;
  CLI::Option* reportOption =
      program
          ->add_option("--report", report,
                       "One row per adapter, written as each ends: CSV, or JSON lines when FILE "
                       "ends in .jsonl or .json. Never the firmware file or the --failed-from "
                       "report; an existing FILE only with --overwrite")
          ->type_name("FILE");
  program->add_flag("--overwrite", options.overwriteReport,
                    "Replace the --report FILE when it exists already");
  program->add_flag("--skip-current", options.skipCurrent,
                    "Leave out an adapter whose latest program record in the history is complete "
                    "with this file's SHA-256 (its row says skipped)");
  program->add_option("--capture-timeout", options.captureTimeoutS, "Give up capturing after S s")
      ->type_name("S")
      ->capture_default_str()
      ->check(Seconds(0.0, kMaxSeconds));
  addWait(program);

  // The station and the staged roll-outs.
  program->add_flag("--watch", options.watch,
                    "A station: keep asking (every --interval) and program each adapter that "
                    "appears, once per appearance; ends on Ctrl-C, --count or --max-failures "
                    "(with --all)");
  CLI::Option* intervalOption =
      program->add_option("--interval", options.intervalS, "Seconds between status requests")
          ->type_name("S")
          ->capture_default_str()
          ->check(Seconds(kMinInterval, kMaxSeconds));
  CLI::Option* goneAfterOption =
      program
          ->add_option("--gone-after", options.goneAfterS,
                       "An adapter without an answer this long has gone; when it answers again "
                       "it is a new unit and is programmed again, as is another unit that "
                       "answers with its ID in its place (from another address or card, or out "
                       "of loader mode after it was programmed and stayed in loader mode)")
          ->type_name("S")
          ->capture_default_str()
          ->check(Seconds(kMinInterval, kMaxSeconds));
  CLI::Option* countOption =
      program
          ->add_option("--count", options.count,
                       "End the station after N adapters ended; one that appears once N were taken "
                       "is not programmed (its row says not-started)")
          ->type_name("N")
          ->transform(WholeNumber(1, kMaxCount));
  program->add_flag("--bell", options.bell, "Ring the terminal bell when an adapter fails");
  CLI::Option* canaryOption =
      program
          ->add_option("--canary", options.canary,
                       "Program the first N adapters (in ID order) alone; the rest only when "
                       "all of them completed, else their rows say not-started")
          ->type_name("N")
          ->transform(WholeNumber(1, kMaxCount));
  CLI::Option* maxFailuresOption =
      program
          ->add_option("--max-failures", options.maxFailures,
                       "After K adapters failed, start no more (their rows say not-started); "
                       "the running ones finish")
          ->type_name("K")
          ->transform(WholeNumber(1, kMaxCount));
  double deadline = 0;
  CLI::Option* deadlineOption =
      program
          ->add_option("--deadline", deadline,
                       "End an adapter's run that takes longer than S seconds (its row says "
                       "deadline); the others go on")
          ->type_name("S")
          ->check(Seconds(kMinDeadline, kMaxSeconds));

  CLI::App* setIp = app.add_subcommand(
      "set-ip",
      "Give the adapter a new IP address, or with --plan or --range many adapters theirs: each "
      "address checked before anything is sent (no group, broadcast, 0.0.0.0/8 or other "
      "adapter's address, none of this PC's own, inside the subnet its adapter answered on) and "
      "each change confirmed by asking its adapter again (the status request waits the whole "
      "--wait, so that every adapter holding an address is heard; --wait also bounds each "
      "confirmation)");
  // ID and ADDRESS are checked below: a plan has neither.
  setIp->add_option("ID", options.idText, "The adapter's ID, 1-4 hex digits")
      ->check(AdapterIdCheck());
  setIp->add_option("ADDRESS", options.address, "The new address, A.B.C.D")->check(AddressCheck());
  addWait(setIp);
  PlanOptionTexts planTexts;
  AddPlanOptions(*setIp, options, planTexts);

  AddBatch(*setIp, batch);
  CLI::App* reset = app.add_subcommand("reset", "Restart the adapter");
  addId(reset);
  AddBatch(*reset, batch);
  addWait(reset);

  CLI::App* doctor = app.add_subcommand(
      "doctor",
      "Check what stands between this PC and the adapters: the INI file, the host, every "
      "network interface, the routes, the tool's socket, and a status request by each "
      "interface; one line per check (ok, warn or fail, with a hint)");
  doctor->add_option("--wait", options.waitMs, "How long each interface waits for answers")
      ->type_name("MS")
      ->capture_default_str()
      ->transform(WholeNumber(0, kMaxMilliseconds));

  CLI::App* historyCommand = app.add_subcommand(
      "history", "The recorded operations, newest first: a table, --csv or --json");
  std::string historyId;
  CLI::Option* historyIdOption =
      historyCommand->add_option("--id", historyId, "Only this adapter's")->check(AdapterIdCheck());
  std::string since;
  CLI::Option* sinceOption =
      historyCommand
          ->add_option("--since", since,
                       "Only operations started at or after this UTC time (YYYY-MM-DD or "
                       "YYYY-MM-DDTHH:MM:SS)")
          ->type_name("DATE")
          ->check(UtcTimeCheck());
  std::string until;
  CLI::Option* untilOption =
      historyCommand
          ->add_option("--until", until,
                       "Only operations started before this UTC time (--since 2024-05-01 "
                       "--until 2024-05-02: the whole of that day, UTC)")
          ->type_name("DATE")
          ->check(UtcTimeCheck());
  std::string sha256Prefix;
  CLI::Option* sha256Option =
      historyCommand->add_option("--sha256", sha256Prefix, "Only images whose SHA-256 begins so")
          ->type_name("PREFIX")
          ->transform(Sha256PrefixCheck());
  std::string station;
  CLI::Option* stationOption =
      historyCommand->add_option("--station", station, "Only this station's (its host name)")
          ->type_name("NAME");
  std::string historyBatch;
  CLI::Option* historyBatchOption =
      historyCommand->add_option("--batch", historyBatch, "Only this batch's")
          ->type_name("TEXT")
          ->check(BatchCheck());
  historyCommand->add_flag("--utc", options.historyUtc,
                           "Times in UTC, not in the local time zone (TZ); stored in UTC always");
  historyCommand->add_flag("--summary", options.historySummary,
                           "The program runs in groups (--by): units, complete, failed by "
                           "outcome, yield %, median and 95th percentile (nearest rank) of the "
                           "seconds from start to end");
  std::string by = "day";
  CLI::Option* byOption =
      historyCommand->add_option("--by", by, "How --summary groups the runs (days and hours local)")
          ->type_name("day|hour|file|batch|station|interface")
          ->capture_default_str()
          ->check(CLI::IsMember({"day", "hour", "file", "batch", "station", "interface"}));
  std::string operation;
  CLI::Option* operationOption =
      historyCommand->add_option("--operation", operation, "Only this operation")
          ->type_name("program|set-ip|reset")
          ->check(CLI::IsMember({"program", "set-ip", "reset"}));
  std::string outcome;
  CLI::Option* outcomeOption =
      historyCommand->add_option("--outcome", outcome, "Only this outcome")
          ->type_name("X")
          ->check(CLI::IsMember({"complete", "adapter-error", "no-answer", "local-failure",
                                 "interrupted", "deadline", "confirmed", "not-confirmed"}));
  std::int64_t limit = 0;
  CLI::Option* limitOption = historyCommand->add_option("--limit", limit, "At most N records")
                                 ->type_name("N")
                                 ->transform(WholeNumber(1, std::int64_t{1} << 40));
  historyCommand->add_flag("--csv", options.historyCsv, "CSV with a header line");
  historyCommand->add_flag("--latest", options.historyLatest,
                           "One line per adapter: its latest program record (--limit: of the "
                           "first N adapters by ID)");
  // Global, and named here too, since the listing is what scripts read as JSON.
  historyCommand->add_flag("--json", options.json,
                           "One JSON object per line: a \"record\" for each, then the "
                           "\"result\"");

  CLI::App* serve = app.add_subcommand(
      "serve",
      "The station and the plant in a browser: the pages and a JSON API under /api/v1 on this "
      "loop, until Ctrl-C. Every POST needs the token (Authorization: Bearer, or the page's "
      "session cookie) and the page's own Origin; on an address other than loopback every API "
      "request needs the token, and --token-file is required");
  std::string listen;
  CLI::Option* listenOption =
      serve
          ->add_option("--listen", listen,
                       "Where the server listens (default: [Serve] Listen of the INI file, else "
                       "127.0.0.1:8388; port 0: one the system chooses)")
          ->type_name("ADDR:PORT");
  std::string firmwareDir;
  CLI::Option* firmwareDirOption =
      serve
          ->add_option("--firmware-dir", firmwareDir,
                       "The only folder whose files a page can program, by plain name (default: "
                       "[Serve] FirmwareDir of the INI file, else the current folder)")
          ->type_name("DIR");
  std::string tokenFile;
  CLI::Option* tokenFileOption =
      serve
          ->add_option("--token-file", tokenFile,
                       "The token, on the file's first line (at least 16 printable characters; "
                       "the file no one else may read: mode 600, or 640 for the service's group). "
                       "Default: [Serve] TokenFile of the INI file, else a token made for the run "
                       "and shown once on the terminal")
          ->type_name("FILE");

  // The exit codes and the global options once, in the main help.
  for (CLI::App* command : app.get_subcommands({})) command->footer(kCommandFooter);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help, out, err);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help, out, err);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version, out, err);
  } catch (const CLI::ParseError& error) {
    app.exit(error, out, err);
    return kExitBadInput;
  }

  if (app.got_subcommand(locate)) options.command = Command::Locate;
  if (app.got_subcommand(capture)) options.command = Command::Capture;
  if (app.got_subcommand(program)) options.command = Command::Program;
  if (app.got_subcommand(setIp)) options.command = Command::SetIp;
  if (app.got_subcommand(reset)) options.command = Command::Reset;
  if (app.got_subcommand(historyCommand)) options.command = Command::History;
  if (app.got_subcommand(doctor)) options.command = Command::Doctor;
  if (app.got_subcommand(serve)) options.command = Command::Serve;
  for (const auto& [option, text, field] :
       {std::tuple{listenOption, &listen, &options.listen},
        std::tuple{firmwareDirOption, &firmwareDir, &options.firmwareDir},
        std::tuple{tokenFileOption, &tokenFile, &options.tokenFile}}) {
    if (option->count() == 0) continue;
    if (text->empty()) {
      return UsageError(app, CLI::ValidationError(option->get_name(), "names nothing"), out, err);
    }
    *field = *text;
  }
  if (historyOption->count() > 0) {
    if (history.empty()) {
      return UsageError(app, CLI::ValidationError("--history", "names no place"), out, err);
    }
    options.history = history;
  }
  if (historyIdOption->count() > 0) options.historyId = FormatIdText(*ParseIdText(historyId));
  if (sinceOption->count() > 0) options.historySince = since;
  if (untilOption->count() > 0) options.historyUntil = until;
  if (sha256Option->count() > 0) options.historySha256 = sha256Prefix;
  if (stationOption->count() > 0) options.historyStation = station;
  if (historyBatchOption->count() > 0) options.historyBatch = historyBatch;
  options.historyBy = *history::ParseSummaryGrouping(by);
  if (byOption->count() > 0 && !options.historySummary) {
    return UsageError(app, CLI::ValidationError("--by", "needs --summary"), out, err);
  }
  // A summary is of program runs, all of them that pass the other filters.
  if (options.historySummary && (options.historyLatest || limitOption->count() > 0 ||
                                 (operationOption->count() > 0 && operation != "program"))) {
    return UsageError(app,
                      CLI::ValidationError("--summary",
                                           "takes no --latest, --limit or --operation other "
                                           "than program"),
                      out, err);
  }
  if (!batch.empty()) options.batch = batch;
  if (!logDir.empty()) options.logDir = logDir;
  if (operationOption->count() > 0) options.historyOperation = operation;
  if (outcomeOption->count() > 0) options.historyOutcome = outcome;
  if (limitOption->count() > 0) options.historyLimit = limit;
  if (options.historyCsv && options.json) {
    return UsageError(app, CLI::ValidationError("history", "--csv and --json exclude each other"),
                      out, err);
  }
  if (options.historyLatest &&
      (historyIdOption->count() + sinceOption->count() + operationOption->count() +
       outcomeOption->count() + untilOption->count() + sha256Option->count() +
       stationOption->count() + historyBatchOption->count()) > 0) {
    return UsageError(app,
                      CLI::ValidationError("history",
                                           "--latest takes no --id, --since, --until, "
                                           "--operation, --outcome, --sha256, --station or "
                                           "--batch"),
                      out, err);
  }

  if (hostOption->count() > 0) options.host = host;
  if (!multicastInterface.empty()) options.multicastInterface = multicastInterface;
  options.port = static_cast<std::uint16_t>(port);
  options.progress = progress == "bar"     ? ProgressChoice::Bar
                     : progress == "plain" ? ProgressChoice::Plain
                     : progress == "none"  ? ProgressChoice::None
                                           : ProgressChoice::Auto;
  if (!idList.empty()) {
    auto ids = ParseIdList(idList);
    if (const auto* problem = std::get_if<std::string>(&ids)) {
      return UsageError(app, CLI::ValidationError("--ids", *problem), out, err);
    }
    options.ids = std::get<std::vector<AdapterId>>(std::move(ids));
  }
  // An empty name would otherwise read as the option left out.
  for (const auto& [option, name] :
       {std::pair{failedFromOption, &failedFrom}, std::pair{reportOption, &report}}) {
    if (option->count() > 0 && name->empty()) {
      return UsageError(app, CLI::ValidationError(option->get_name(), "names no file"), out, err);
    }
  }
  if (failedFromOption->count() > 0) options.failedFrom = failedFrom;
  if (reportOption->count() > 0) options.report = report;
  if (options.overwriteReport && !options.report) {
    return UsageError(app, CLI::ValidationError("--overwrite", "needs --report"), out, err);
  }
  if (deadlineOption->count() > 0) options.deadlineS = deadline;
  if (options.command == Command::Program) {
    if (auto problem = StationProblem(
            options, intervalOption->count() > 0, goneAfterOption->count() > 0,
            countOption->count() > 0,
            canaryOption->count() + maxFailuresOption->count() + deadlineOption->count() > 0)) {
      return UsageError(app, CLI::ValidationError("program", *problem), out, err);
    }
    const int selections =
        (options.all ? 1 : 0) + (options.ids.empty() ? 0 : 1) + (options.failedFrom ? 1 : 0);
    if (selections > 1) {
      return UsageError(
          app, CLI::ValidationError("program", "--all, --ids and --failed-from exclude each other"),
          out, err);
    }
    if (options.Fleet()) {
      if (!options.file.empty()) {
        return UsageError(
            app, CLI::ValidationError("ID", "no ID with --all, --ids or --failed-from"), out, err);
      }
      options.file = std::exchange(options.idText, std::string());
      if (options.file.empty()) return UsageError(app, CLI::RequiredError("FILE"), out, err);
    } else {
      if (options.unicast || options.report || program->count("--parallel") > 0 ||
          options.expect > 0 || options.skipCurrent) {
        return UsageError(app,
                          CLI::ValidationError("program",
                                               "--parallel, --unicast, --report, --expect and "
                                               "--skip-current need --all, --ids or "
                                               "--failed-from"),
                          out, err);
      }
      if (options.idText.empty()) return UsageError(app, CLI::RequiredError("ID"), out, err);
      std::string id = options.idText;
      if (auto problem = AdapterIdCheck()(id); !problem.empty()) {
        return UsageError(app, CLI::ValidationError("ID", problem), out, err);
      }
      if (options.file.empty()) return UsageError(app, CLI::RequiredError("FILE"), out, err);
    }
  }
  if (options.command == Command::SetIp) {
    if (auto problem = FinishPlanOptions(*setIp, planTexts, options)) {
      return UsageError(app, CLI::ValidationError("set-ip", *problem), out, err);
    }
    if (!options.AddressPlan()) {
      if (options.idText.empty()) return UsageError(app, CLI::RequiredError("ID"), out, err);
      if (options.address.empty()) return UsageError(app, CLI::RequiredError("ADDRESS"), out, err);
    }
  }
  if (options.command != Command::Locate && options.command != Command::History &&
      options.command != Command::Doctor && options.command != Command::Serve &&
      !options.Fleet() && !options.AddressPlan()) {
    const auto id = ParseIdText(options.idText);
    if (!id) return UsageError(app, CLI::ValidationError("ID", "no adapter ID"), out, err);
    options.adapter = *id;
    options.idText = FormatIdText(options.adapter);
  }
  return options;
}

ProgressMode ChooseProgressMode(const CliOptions& options, bool stderrIsTerminal) {
  switch (options.progress) {
    case ProgressChoice::Bar:
      return ProgressMode::Bar;
    case ProgressChoice::Plain:
      return ProgressMode::Plain;
    case ProgressChoice::None:
      return ProgressMode::None;
    case ProgressChoice::Auto:
      break;
  }
  // A station's screen is what it is watched by; --quiet leaves out the log lines around it.
  if (options.quiet && !options.watch) return ProgressMode::None;
  if (options.json) return ProgressMode::Json;
  return stderrIsTerminal ? ProgressMode::Bar : ProgressMode::Plain;
}

}  // namespace tgu::cli
