/*
 * Programs many adapters with one image on one event loop and records how each ended. Prepare
 * checks everything before anything is sent; Execute sets up the display; Coordinate then surveys
 * and programs, or hands over to a station. Workers take targets from a shared queue, and each run
 * passes from ProgramOne through RunOne to Conclude, which stores history, writes the row and
 * shows the result. Conclude runs beside the workers, so tally_ is final only when concluding_ is
 * empty. Once stopStarting_ is set, targets still queued get a row without a run, unless the group
 * is stopping.
 */
#include "fleet/fleet_run.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "fleet/report_file_check.h"
#include "fleet/run_deadline.h"
#include "fleet/station_run.h"
#include "fleet/unicast_address.h"
#include "operations/firmware_path.h"
#include "history/history_time.h"
#include "history/sha256.h"
#include "link/interface_address.h"
#include "registry/adapter_table.h"
#include "session/progress_display.h"
#include "session/traceability.h"
#include "session/unit_log.h"

namespace tgu::cli {
namespace {

// The details begin as an empty object, not as null: callers add keys to them, and ProgramOne
// looks values up with value(), which throws on null.
CommandResult Failure(int exit, std::string message) {
  return CommandResult{exit, std::move(message), nlohmann::ordered_json::object()};
}

std::string JoinFlags(const nlohmann::ordered_json& flags) {
  std::string text;
  for (const auto& flag : flags) {
    if (!text.empty()) text += ", ";
    text += flag.get<std::string>();
  }
  return text;
}

}  // namespace

CommandResult RunFleet(const RunOptions& options, RunOutput& output, ProgressMode progressMode,
                       const std::string& host, std::optional<std::uint32_t> multicastInterface,
                       const FleetHistory& history) {
  FleetRun fleet(options, output, progressMode, host, multicastInterface, history);
  return fleet.Run();
}

// Success is tested first, so a run that had completed when the interruption came still counts as
// complete. An interruption then outweighs the exit code, and codes without a case of their own
// become local failures.
FleetOutcome OutcomeOf(const CommandResult& result, bool interrupted) {
  if (result.exit == kExitSuccess) return FleetOutcome::Complete;
  if (interrupted) return FleetOutcome::Interrupted;
  switch (result.exit) {
    case kExitAdapterFailure:
      return FleetOutcome::AdapterError;
    case kExitNoAnswer:
      return FleetOutcome::NoAnswer;
    default:
      return FleetOutcome::LocalFailure;
  }
}

// Without a loop from the caller it makes its own. Members are initialised in the order of their
// declaration, so ownLoop_ has to be declared before loop_, and loop_ before group_, since each is
// used by the next.
FleetRun::FleetRun(const RunOptions& options, RunOutput& output, ProgressMode progressMode,
                   std::string host, std::optional<std::uint32_t> multicastInterface,
                   const FleetHistory& history, SessionLoop* loop)
    : options_(options),
      output_(output),
      progressMode_(progressMode),
      host_(std::move(host)),
      multicastInterface_(multicastInterface),
      history_(history),
      ownLoop_(loop == nullptr ? std::make_unique<SessionLoop>() : nullptr),
      loop_(loop == nullptr ? *ownLoop_ : *loop),
      group_(loop_) {}

FleetRun::~FleetRun() {
  // The output belongs to the caller and lives on. If Execute was left by an exception, it would
  // still point at a board or screen that goes with this object.
  output_.SetTransientLine(nullptr);
}

CommandResult FleetRun::Run() {
  // A value is not always a failure: a report with nothing left to program ends here with success.
  if (auto failure = Prepare()) return std::move(*failure);
  return loop_.Run(Execute());
}

std::optional<CommandResult> FleetRun::Prepare() {
  // Everything that can be found wrong before anything is sent. The report to write first: a
  // report that names nothing to program must not hide that the command was wrong.
  if (options_.report) {
    if (auto problem = CheckReportToWrite(*options_.report, options_.overwriteReport, options_.file,
                                          options_.failedFrom)) {
      return Failure(kExitBadInput, *problem);
    }
  }
  if (options_.failedFrom) {
    auto unfinished = ReadUnfinishedAdapters(*options_.failedFrom);
    if (const auto* problem = std::get_if<std::string>(&unfinished)) {
      return Failure(kExitBadInput, *problem);
    }
    wanted_ = std::get<std::vector<AdapterId>>(std::move(unfinished));
    // ChooseTargets takes an empty wanted_ to mean every adapter that answers. Going on from a
    // report with nothing left would therefore program the whole fleet.
    if (wanted_.empty()) {
      CommandResult result{
          kExitSuccess,
          "every adapter in " + *options_.failedFrom + " completed: nothing to program",
          nlohmann::ordered_json::object()};
      result.details["adapters"] = 0;
      return result;
    }
  } else {
    // Empty when no IDs were named; the survey's answers then decide the targets.
    wanted_ = options_.ids;
  }
  // Taken before the approval check, which needs it. The same hash later goes into each row and is
  // what AlreadyCurrent compares with the history.
  const auto sha256 = history::FileSha256Hex(options_.file);
  if (!sha256) return Failure(kExitBadInput, options_.file + ": cannot be read");
  sha256_ = *sha256;
  // A line's checks come before anything is sent, whichever face started the run.
  if (auto problem = ImageNotApproved(options_, options_.file, sha256_)) {
    return Failure(kExitBadInput, *problem);
  }
  if (options_.batch) {
    if (auto problem = BatchProblem(*options_.batch)) return Failure(kExitBadInput, *problem);
  }
  if (options_.logDir) {
    if (auto problem = LogDirProblem(*options_.logDir)) return Failure(kExitBadInput, *problem);
  }
  std::error_code sizeError;
  // With an error code passed, a failure here does not throw. RecordOf puts the size into the
  // history record; programming does not depend on it.
  fileSize_ = std::filesystem::file_size(FirmwareFsPath(options_.file), sizeError);
  // Comes last because making the writer empties an existing file: when an earlier check fails,
  // the old report is left as it was, and the report in failedFrom has already been read.
  if (options_.report) {
    try {
      report_ = std::make_unique<ReportWriter>(*options_.report);
    } catch (const ReportError& error) {
      return Failure(kExitBadInput, error.what());
    }
  }
  return std::nullopt;
}

asio::awaitable<CommandResult> FleetRun::Execute() {
  // A station draws its own screen, with the block's lines in it; its JSON events are the fleet's.
  board_ = std::make_unique<FleetBoard>(
      options_.watch && progressMode_ != ProgressMode::Json ? ProgressMode::None : progressMode_,
      output_, static_cast<int>(wanted_.size()));
  if (options_.watch) {
    station_ =
        std::make_unique<StationRun>(static_cast<StationFleet&>(*this),
                                     progressMode_ == ProgressMode::Bar     ? StationDisplay::Screen
                                     : progressMode_ == ProgressMode::Plain ? StationDisplay::Lines
                                                                            : StationDisplay::None);
  }
  // Has to be settled before Coordinate, because AdapterOutput gives the same pointer to each
  // adapter's output, the first time perhaps while targets are still being chosen.
  if (progressMode_ == ProgressMode::Bar) {
    transient_ = station_ ? station_->Screen() : static_cast<TransientLine*>(board_.get());
  }
  output_.SetTransientLine(transient_);

  // Ctrl-C is how a station ends in the ordinary way: not an interruption of the command.
  group_.SetOnStop([this] {
    output_.Error(station_ ? "stopping the station: runs under way are interrupted"
                           : "interrupted: stopping every adapter's run");
  });
  co_await Coordinate();
  // Coordinate has waited for TickBoard to end, so no tick can draw the block again after this.
  board_->Close();
  if (station_) station_->Close();
  output_.SetTransientLine(nullptr);

  // A station that lost its survey still says what became of every adapter it took.
  if (surveyFailure_ && !station_) co_return *surveyFailure_;

  CommandResult result;
  const FleetTally& tally = tally_;
  result.exit = tally.exit;
  result.message = std::to_string(tally.complete) + " of " + std::to_string(tally.adapters) +
                   (tally.adapters == 1 ? " adapter" : " adapters") + " complete";
  if (tally.skipped > 0) {
    result.message += ", " + std::to_string(tally.skipped) + " skipped as current";
  }
  if (!tally.notComplete.empty()) result.message += "; not complete: " + tally.notComplete;
  // Ctrl-C is how a station ends in the ordinary way.
  if (group_.Stopping())
    result.message = (station_ ? "stopped: " : "interrupted: ") + result.message;
  if (surveyFailure_) {
    // The higher code is kept, so losing the survey cannot hide a worse outcome among the
    // adapters.
    result.exit = std::max(result.exit, surveyFailure_->exit);
    result.message += "; the station stopped watching: " + surveyFailure_->message;
  }
  result.details["file"] = options_.file;
  result.details["sha256"] = sha256_;
  result.details["adapters"] = tally.adapters;
  result.details["complete"] = tally.complete;
  if (options_.skipCurrent) result.details["skipped"] = tally.skipped;
  // From the first adapter's start to the last one's end: the fleet's own pace.
  result.details["records"] = tally.records;
  result.details["seconds"] = programmingSeconds_;
  result.details["outcomes"] = tally.outcomes;
  if (options_.report) result.details["report"] = *options_.report;
  // Even when all adapters completed, a lost row makes the command fail: a later run from this
  // report would not know of the adapters whose rows are lacking.
  if (reportFailure_) {
    result.exit = std::max(result.exit, kExitLocalFailure);
    result.message += "; the report is incomplete: " + *reportFailure_;
  }
  co_return result;
}

asio::awaitable<void> FleetRun::Coordinate() {
  auto executor = co_await asio::this_coro::executor;
  // TickBoard uses this object, so it is counted before it is spawned and waited for below. The
  // completion handler runs whether the coroutine returns or throws, which keeps Add and Done in
  // pairs.
  ticking_.Add();
  asio::co_spawn(executor, TickBoard(), [this](const std::exception_ptr&) { ticking_.Done(); });
  try {
    if (station_) {
      co_await station_->Watch();
    } else if (co_await Survey()) {
      co_await ProgramAll();
    }
  } catch (const std::exception& error) {
    // Out of memory or sockets: what ran has its rows; the command says why it stopped.
    surveyFailure_ = Failure(kExitLocalFailure, ErrorBoxText(error.what()));
  }
  // This flag ends TickBoard's loop; the cancel below only spares waiting out the current tick. A
  // ticker that has not begun yet has no timer to cancel and finds the flag set when it starts.
  over_ = true;
  // On a loop that goes on after the run, nothing of the run may be left waiting there.
  if (boardTick_ != nullptr) boardTick_->cancel();
  co_await ticking_.AllDone();
}

asio::awaitable<void> Outstanding::AllDone() {
  // Tested again after each wake, since work may have been added before this coroutine resumed.
  // With nothing outstanding it returns at once.
  while (count_ > 0) {
    AsioError ended;  // cancelled by the last one to end
    co_await idle_.async_wait(asio::redirect_error(asio::use_awaitable, ended));
  }
}

// Waits for all the coroutines even when one has failed, because their completion handlers refer
// to this frame. The first exception is returned instead of thrown, so that the caller can let
// other work end before passing it on.
asio::awaitable<std::exception_ptr> RunAllOf(asio::io_context& io, std::size_t count,
                                             std::function<asio::awaitable<void>()> make) {
  auto executor = co_await asio::this_coro::executor;
  Outstanding running(io);
  std::exception_ptr failure;
  for (std::size_t i = 0; i < count; ++i) {
    running.Add();
    asio::co_spawn(executor, make(), [&](std::exception_ptr thrown) {
      if (thrown && !failure) failure = thrown;
      running.Done();
    });
  }
  co_await running.AllDone();
  co_return failure;
}

asio::awaitable<void> FleetRun::ProgramAll() {
  std::vector<Target*> runs;
  for (Target& target : targets_) {
    // The queue holds pointers into targets_, so its elements must stay where they are while runs
    // are under way.
    if (target.Runs()) runs.push_back(&target);
  }
  const auto start = std::chrono::steady_clock::now();
  if (options_.canary > 0 && !runs.empty()) {
    // The first N in ID order go alone; the rest keep the fleet's own order.
    std::vector<Target*> byId = runs;
    std::stable_sort(byId.begin(), byId.end(),
                     [](const Target* a, const Target* b) { return a->idText < b->idText; });
    // The IDs are compared as text. With a canary count of 2 and targets 00B0, 00A1 and 00C2, the
    // canaries are 00A1 and 00B0. A count above the number of targets makes them all canaries and
    // leaves rest empty.
    byId.resize(std::min(byId.size(), static_cast<std::size_t>(options_.canary)));
    std::vector<Target*> rest;
    for (Target* target : runs) {
      if (std::find(byId.begin(), byId.end(), target) == byId.end()) rest.push_back(target);
    }
    co_await RunWorkers(byId);
    // The canaries' failures are in failures_ by now, since RunOne notes them before its worker
    // goes on. A stop already set by the failure limit keeps its own reason.
    if (auto verdict = CanaryVerdict(byId); verdict && !stopStarting_) stopStarting_ = verdict;
    // Also called after a failed canary: the workers then give each remaining target its
    // "not-started" row instead of a run.
    co_await RunWorkers(rest);
  } else {
    co_await RunWorkers(runs);
  }
  // Measured before the wait below, so time spent on storing history and writing the last rows
  // does not slow the fleet's figure.
  programmingSeconds_ =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Execute builds the command's result from tally_, which Conclude fills through Record;
  // returning earlier could miss the last adapters.
  co_await concluding_.AllDone();
}

asio::awaitable<void> FleetRun::RunWorkers(std::vector<Target*> queue) {
  // The workers share queue_ and next_. They may be replaced here because an earlier call has
  // returned only after all its workers ended.
  queue_ = std::move(queue);
  next_ = 0;
  // No more workers than targets: 3 targets with a limit of 8 start 3 workers, and an empty queue
  // starts none.
  const std::size_t workers = std::min(queue_.size(), static_cast<std::size_t>(options_.parallel));
  // With one session on the loop, its reads may wait for the reply themselves.
  aloneOnLoop_ = workers == 1;
  const std::exception_ptr failure =
      co_await RunAllOf(loop_.Io(), workers, [this] { return Worker(); });
  if (failure) {
    // Conclusions already spawned still use this object, so they have to end before the exception
    // leaves and the run is given up.
    co_await concluding_.AllDone();
    std::rethrow_exception(failure);
  }
}

std::optional<FleetRun::StopStarting> FleetRun::CanaryVerdict(
    const std::vector<Target*>& canaries) const {
  // After Ctrl-C the rest are interrupted, not held back by the canaries.
  if (group_.Stopping()) return std::nullopt;
  std::string failed;
  int exit = kExitSuccess;
  // NoteEnded adds only runs that started and were not done, so a canary that was itself held back
  // is not named.
  for (const ReportRow& row : failures_) {
    const bool canary = std::any_of(canaries.begin(), canaries.end(), [&row](const Target* target) {
      return target->idText == row.id;
    });
    if (!canary) continue;
    failed += (failed.empty() ? "" : ", ") + row.id + " (" + FleetOutcomeName(row.outcome) + ")";
    exit = std::max(exit, row.exit);
  }
  if (failed.empty()) return std::nullopt;
  // Gives, for example, "canary failed: 00A1 (no-answer), 00B0 (adapter-error)". The exit code is
  // the highest among them, and not below kExitAdapterFailure.
  return StopStarting{"canary failed: " + failed, std::max(exit, kExitAdapterFailure)};
}

int FleetRun::FailuresExit() const {
  int exit = kExitAdapterFailure;
  for (const ReportRow& row : failures_) exit = std::max(exit, row.exit);
  return exit;
}

void FleetRun::NoteEnded(const ReportRow& row) {
  if (FleetOutcomeDone(row.outcome)) return;
  failures_.push_back(row);
  // A limit of 0 means none. With a limit of 3 the third failure sets the stop; runs under way go
  // on and may add more failures, but the first reason stays. Runs that end because the group is
  // stopping do not trigger it.
  if (options_.maxFailures > 0 && !stopStarting_ && !group_.Stopping() &&
      failures_.size() >= static_cast<std::size_t>(options_.maxFailures)) {
    stopStarting_ = StopStarting{"stopped after " + std::to_string(options_.maxFailures) +
                                     (options_.maxFailures == 1 ? " failure" : " failures"),
                                 FailuresExit()};
  }
}

void FleetRun::SettleNotStarted(Target& target) {
  // Needs stopStarting_ to be set, which Worker checks before the call.
  SettleWithoutRun(target, FleetOutcome::NotStarted, stopStarting_->exit, stopStarting_->detail);
}

asio::awaitable<void> FleetRun::TickBoard() {
  asio::steady_timer tick(co_await asio::this_coro::executor);
  // Points to a timer in this coroutine's own frame, so it is cleared before the frame goes;
  // Coordinate cancels it only when it is not null.
  boardTick_ = &tick;
  while (!over_) {
    tick.expires_after(FleetBoard::kTick);
    AsioError ignored;
    co_await tick.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    // The wake may come from the cancel at the end of the run, when nothing should be drawn any
    // more.
    if (!over_) board_->Tick();
  }
  boardTick_ = nullptr;
}

asio::awaitable<bool> FleetRun::Survey() {
  RunOptions surveyOptions = options_;
  surveyOptions.command = Command::Locate;
  // What the rest of the run needs is copied out of the survey's session, which ends with the
  // block below, before any programming session opens.
  std::vector<ReplyBytes> answered;
  std::vector<AddressConflict> conflicts;
  std::vector<std::pair<AdapterId, platform::InterfaceAddress>> interfaces;
  std::optional<CommandResult> failure;
  bool interrupted = false;
  {
    AdapterSession session(loop_.Io(), surveyOptions, output_);
    const SessionGroup::Enlistment enlisted(group_, session);
    // False when the group took no more sessions, which is treated as an interruption before the
    // survey began.
    if (enlisted) {
      try {
        session.Open(host_, multicastInterface_);
        failure = co_await session.Survey(wanted_);
        answered = session.Answered();
        conflicts = session.Conflicts();
        for (const ReplyBytes& record : answered) {
          const AdapterId id = ReadAdapterId(record, reply::kAdapterIdOffset);
          if (const auto known = session.InterfaceOf(id)) interfaces.emplace_back(id, *known);
        }
      } catch (const std::exception& error) {
        failure = Failure(kExitLocalFailure, ErrorBoxText(error.what()));
      }
      interrupted = session.Interrupted();
    } else {
      interrupted = true;
      failure = Failure(kExitLocalFailure, "interrupted");
    }
  }

  if (failure) {
    // Every named adapter gets its row, so a report always says what became of each.
    for (const AdapterId id : wanted_) {
      Record(RowOf(Target{id, FormatIdText(id), std::nullopt},
                   interrupted ? FleetOutcome::Interrupted : FleetOutcome::LocalFailure,
                   failure->exit, failure->message));
    }
    // Execute returns this as the command's result. When no IDs were named the loop above writes
    // no rows, and this message is all that is reported.
    surveyFailure_ = std::move(failure);
    co_return false;
  }
  co_return ChooseTargets(answered, conflicts,
                          [&interfaces](AdapterId id) -> std::optional<platform::InterfaceAddress> {
                            for (const auto& [adapter, entry] : interfaces) {
                              if (adapter == id) return entry;
                            }
                            return std::nullopt;
                          });
}

bool FleetRun::ChooseTargets(
    const std::vector<ReplyBytes>& answered, const std::vector<AddressConflict>& conflicts,
    const std::function<std::optional<platform::InterfaceAddress>(AdapterId)>& interfaceOf) {
  const auto recordOf = [&answered](AdapterId id) -> std::optional<ReplyBytes> {
    for (const ReplyBytes& record : answered) {
      if (DecodeStatusReply(record).adapterId == id) return record;
    }
    return std::nullopt;
  };
  // Without named IDs the targets are the adapters that answered, in the order of their answers.
  // With named IDs each one becomes a target whether it answered or not; a silent one has an empty
  // located and is settled below.
  if (wanted_.empty()) {
    for (const ReplyBytes& record : answered) {
      const StatusReply fields = DecodeStatusReply(record);
      if (fields.adapterId.IsNone()) {
        // Requests to 0000 reach every adapter: programming it would program them all.
        nlohmann::ordered_json details;
        details["id"] = FormatIdText(fields.adapterId);
        details["ip"] = FormatIpAddress(fields.ipAddress);
        output_.Warning("the adapter at " + FormatIpAddress(fields.ipAddress) +
                            " answered as ID 0000, which addresses every adapter: it is not "
                            "programmed",
                        details);
        continue;
      }
      targets_.push_back(Target{fields.adapterId, FormatIdText(fields.adapterId), record});
    }
    if (targets_.empty()) {
      surveyFailure_ = Failure(
          kExitNoAnswer, "no adapter answered within " + std::to_string(options_.waitMs) + " ms");
      return false;
    }
    // The board was made with the size of wanted_, which is 0 on this path.
    board_->SetTotal(static_cast<int>(targets_.size()));
  } else {
    for (const AdapterId id : wanted_)
      targets_.push_back(Target{id, FormatIdText(id), recordOf(id)});
  }
  // Has to come before any target is settled: settling writes a row and shows a result, and a run
  // refused here does neither.
  if (auto tooFew = TooFewFound()) {
    surveyFailure_ = std::move(tooFew);
    return false;
  }
  for (Target& target : targets_) {
    // Done before the settling loop below, because the rows written there name the interface.
    if (target.located) target.networkInterface = interfaceOf(target.id);
  }
  const bool hostIsLoopback = options_.unicast && HostIsLoopback(host_);
  for (Target& target : targets_) SettleUnprogrammable(target, conflicts, hostIsLoopback);
  return true;
}

std::optional<CommandResult> FleetRun::TooFewFound() const {
  std::string found;
  int count = 0;
  for (const Target& target : targets_) {
    if (!target.located) continue;
    found += (found.empty() ? "" : ", ") + target.idText;
    ++count;
  }
  // An expect of 0 always passes. Otherwise the message reads, for example, "1 adapter found
  // within 500 ms, fewer than the 3 expected: 00A1; nothing was programmed".
  if (count >= options_.expect) return std::nullopt;
  CommandResult failure = Failure(
      kExitNoAnswer, std::to_string(count) + (count == 1 ? " adapter" : " adapters") +
                         " found within " + std::to_string(options_.waitMs) +
                         " ms, fewer than the " + std::to_string(options_.expect) + " expected" +
                         (found.empty() ? "" : ": " + found) + "; nothing was programmed");
  failure.details["expected"] = options_.expect;
  failure.details["found"] = nlohmann::ordered_json::array();
  for (const Target& target : targets_) {
    if (target.located) failure.details["found"].push_back(target.idText);
  }
  return failure;
}

void FleetRun::SettleUnprogrammable(Target& target, const std::vector<AddressConflict>& conflicts,
                                    bool hostIsLoopback) {
  // The first test that applies settles the target, and their order matters. The later ones read
  // target.located, and a conflict is tested before the history so that an ID shared by two
  // adapters is not reported as done.
  if (!target.located) {
    SettleWithoutRun(target, FleetOutcome::NoAnswer, kExitNoAnswer,
                     "adapter " + target.idText + " did not answer within " +
                         std::to_string(options_.waitMs) + " ms");
    return;
  }
  const auto conflict =
      std::find_if(conflicts.begin(), conflicts.end(),
                   [&target](const AddressConflict& known) { return known.id == target.id; });
  if (conflict != conflicts.end()) {
    // Requests to the ID reach every adapter that has it, whichever address they go to.
    SettleWithoutRun(target, FleetOutcome::Conflict, kExitAdapterFailure,
                     "adapter " + target.idText + " answered from " + JoinAddresses(*conflict) +
                         ": more than one adapter has this ID; not programmed");
    return;
  }
  if (const auto current = AlreadyCurrent(target)) {
    SettleWithoutRun(target, FleetOutcome::Skipped, kExitSuccess, *current);
    return;
  }
  // Only with unicast does AdapterOptions use the reported address as the host, so only then can a
  // bad one stand in the way.
  if (!options_.unicast) return;
  const IpAddress address = DecodeStatusReply(*target.located).ipAddress;
  if (const auto problem = UnicastAddressProblem(address, hostIsLoopback)) {
    SettleWithoutRun(target, FleetOutcome::LocalFailure, kExitLocalFailure,
                     "adapter " + target.idText + " reports " + FormatIpAddress(address) +
                         ", not a usable unicast address (" + *problem + "); not programmed");
  }
}

std::optional<std::string> FleetRun::AlreadyCurrent(const Target& target) const {
  if (!options_.skipCurrent) return std::nullopt;
  for (const history::HistoryRecord& latest : history_.latestPrograms) {
    if (latest.adapterId != target.idText) continue;
    // Leaves the loop instead of looking further: only the adapter's latest program record counts.
    // An older success with this image says nothing about what a later run left on the adapter.
    if (latest.outcome != history::kOutcomeComplete || latest.fileSha256 != sha256_) break;
    return "already carries " + sha256_.substr(0, 12) + ", programmed " +
           history::FormatUtcTime(latest.end) + " by " + latest.station;
  }
  return std::nullopt;
}

history::HistoryRecord FleetRun::RecordOf(const ReportRow& row) const {
  history::HistoryRecord record;
  // The times come from the row's text, so they are exact to the millisecond only. A start that
  // cannot be read becomes the clock's epoch, and an end that cannot be read becomes the start.
  record.start = history::ParseUtcTime(row.start).value_or(history::HistoryClock::time_point{});
  record.end = history::ParseUtcTime(row.end).value_or(record.start);
  record.adapterId = row.id;
  record.ipBefore = row.ip;
  // A row without an interface of its own falls back to the one named for the whole command, if
  // any.
  record.networkInterface =
      row.networkInterface.empty() ? history_.interfaceText : row.networkInterface;
  record.operation = history::kOperationProgram;
  record.fileName = row.file;
  record.fileSize = static_cast<std::int64_t>(fileSize_);
  record.fileSha256 = row.sha256;
  record.recordsSent = static_cast<std::int64_t>(row.recordsSent);
  record.recordsTotal = static_cast<std::int64_t>(row.recordsTotal);
  record.retransmissions = static_cast<std::int64_t>(row.retransmissions);
  record.outcome = FleetOutcomeName(row.outcome);
  record.detail = row.detail;
  record.exitCode = row.exit;
  record.batch = row.batch;
  record.logFile = row.logFile;
  return record;
}

void FleetRun::SettleWithoutRun(Target& target, FleetOutcome outcome, int exit,
                                const std::string& detail) {
  target.settled = true;
  // Counted before the result is shown, so the board's totals include this adapter when its line
  // appears. Nothing goes into the history, as no run took place.
  board_->Skipped(FleetOutcomeDone(outcome));
  Record(RowOf(target, outcome, exit, detail));
  CommandResult result = Failure(exit, detail);
  result.details["outcome"] = FleetOutcomeName(outcome);
  AdapterOutput(target.idText)->AdapterResult("program", result);
}

std::unique_ptr<RunOutput> FleetRun::AdapterOutput(const std::string& idText) {
  auto output = output_.ForAdapter(idText);
  // Each adapter's output needs the transient line as well, so that its lines too can move the
  // block out of the way.
  output->SetTransientLine(transient_);
  return output;
}

RunOptions FleetRun::AdapterOptions(const Target& target) const {
  RunOptions options = options_;
  options.command = Command::Program;
  options.adapter = target.id;
  options.idText = target.idText;
  // The choice of adapters and the report belong to the fleet; a session gets options that name a
  // single adapter.
  options.all = false;
  // Its storage too: every session keeps its own copy of these options, and --ids can name
  // hundreds of adapters.
  options.ids = std::vector<AdapterId>();
  options.failedFrom.reset();
  options.report.reset();
  if (options_.unicast && target.located) {
    options.host = FormatIpAddress(DecodeStatusReply(*target.located).ipAddress);
  } else {
    options.host = host_;
  }
  return options;
}

asio::awaitable<void> FleetRun::Worker() {
  while (next_ < queue_.size()) {
    // next_ is raised before any co_await. Workers on the loop give way to each other only at an
    // await, so no two can take the same target.
    Target& target = *queue_[next_++];
    if (!target.Runs()) continue;
    // After Ctrl-C a session that cannot start says so itself.
    if (stopStarting_ && !group_.Stopping()) {
      SettleNotStarted(target);
      continue;
    }
    co_await RunOne(target);
  }
}

asio::awaitable<ReportRow> FleetRun::RunOne(const Target& target) {
  Ended ended = co_await ProgramOne(target);
  // Copied, because ended is moved into Conclude below while the caller still needs the row.
  ReportRow row = ended.row;
  // Noted here and not in Conclude, so that a failure limit takes effect before this worker takes
  // its next target, without waiting for the history.
  if (ended.result) NoteEnded(row);
  // Counted before the spawn, so AllDone cannot find nothing outstanding in between. The worker
  // does not wait for the conclusion and can start its next adapter meanwhile.
  concluding_.Add();
  asio::co_spawn(co_await asio::this_coro::executor, Conclude(std::move(ended)),
                 [this](const std::exception_ptr&) { concluding_.Done(); });
  co_return row;
}

// Takes ended by value: RunOne has returned by the time the store resumes, and the coroutine's own
// copy keeps the adapter's output alive until its result is shown.
asio::awaitable<void> FleetRun::Conclude(Ended ended) {
  // Only a run that started changed its adapter; the others' rows say why none did.
  if (ended.result) co_await history_.recorder.Store(RecordOf(ended.row), loop_, output_);
  Record(ended.row);
  // A run interrupted before it started has a row but no result to show.
  if (ended.result) ended.output->AdapterResult("program", *ended.result);
}

ReportRow FleetRun::RowOf(const Target& target, FleetOutcome outcome, int exit,
                          const std::string& detail) const {
  // The start, end, duration and record counts keep their defaults; ProgramOne fills them in after
  // a run, and a target settled without one leaves them so.
  ReportRow row;
  row.id = target.idText;
  if (target.located) row.ip = FormatIpAddress(DecodeStatusReply(*target.located).ipAddress);
  row.file = options_.file;
  row.sha256 = sha256_;
  row.outcome = outcome;
  row.detail = detail;
  row.exit = exit;
  if (target.networkInterface) row.networkInterface = InterfaceLabel(*target.networkInterface);
  row.batch = options_.batch.value_or("");
  return row;
}

std::optional<std::uint32_t> FleetRun::SessionInterface(const Target& target) const {
  // An interface chosen for the whole command wins over the one the adapter answered on.
  if (multicastInterface_) return multicastInterface_;
  if (target.networkInterface) return target.networkInterface->address;
  return std::nullopt;
}

asio::awaitable<FleetRun::Ended> FleetRun::ProgramOne(const Target& target) {
  const RunOptions options = AdapterOptions(target);
  auto output = AdapterOutput(target.idText);
  const auto startTime = std::chrono::system_clock::now();
  // The logging output below takes over the plain one and replaces it in output. This pointer
  // reaches its Finish and is valid only while output owns it; it stays null without a log
  // directory.
  UnitLogOutput* unitLog = nullptr;
  if (options_.logDir) {
    auto logged = std::make_unique<UnitLogOutput>(
        std::move(output), std::make_unique<UnitLog>(*options_.logDir, target.idText, startTime));
    unitLog = logged.get();
    output = std::move(logged);
  }
  const auto start = std::chrono::steady_clock::now();
  CommandResult result;
  bool interrupted = false;
  bool pastDeadline = false;
  bool conflict = false;
  ProgramProgress last;  // what the block last heard, for a run that was cut short
  board_->Started(target.idText);
  {
    // Each adapter's progress events, for readers of events; the block draws the rest.
    std::optional<ProgressDisplay> events;
    // Declared before the session, which holds a pointer to it, so that it is destroyed after the
    // session.
    if (progressMode_ == ProgressMode::Json) events.emplace(ProgressMode::Json, *output);
    AdapterSession session(loop_.Io(), options, *output, events ? &*events : nullptr);
    session.SetAloneOnLoop(aloneOnLoop_);
    session.SetStageObserver(
        [this, &target](SessionStage stage) { board_->Stage(target.idText, stage); });
    session.SetProgressObserver([this, &target, &last](const ProgramProgress& progress) {
      // last is declared outside this block so that it outlives the session and can fill in the
      // row when the result has no counts.
      last = progress;
      board_->Progress(target.idText, progress);
    });
    // The target must have been located; SettleUnprogrammable settles the others, so they do not
    // come this far from the queue.
    session.StartFrom(*target.located);
    const SessionGroup::Enlistment enlisted(group_, session);
    if (!enlisted) {
      board_->Finished(target.idText, false);
      ReportRow row = RowOf(target, FleetOutcome::Interrupted, kExitLocalFailure,
                            "interrupted before it started");
      if (unitLog) {
        const CommandResult never{kExitLocalFailure, row.detail, nlohmann::ordered_json::object()};
        row.logFile =
            unitLog->Finish(FleetOutcomeName(row.outcome),
                            UnitLogResultLine("program", FleetOutcomeName(row.outcome), never));
      }
      // The empty result tells RunOne not to count a failure and Conclude to store no history.
      co_return Ended{std::move(row), std::nullopt, std::move(output)};
    }
    // Declared after the session it refers to, so it is destroyed before it.
    const RunDeadline deadline(loop_.Io(), options_.deadlineS, session);
    // From here on Conflicted can reach the session directly. A conflict found earlier was kept in
    // the target and is handed over by the next line; nothing is awaited between the two, so none
    // can slip through.
    sessions_[target.idText] = &session;
    if (target.conflict) session.AddressConflictFound(*target.conflict);
    try {
      session.Open(*options.host, SessionInterface(target));
      result = co_await session.Run();
    } catch (const std::exception& error) {
      // Turning the exception into a result lets this adapter get its row while the others go on,
      // and makes sure the erase below is reached.
      result = Failure(kExitLocalFailure, ErrorBoxText(error.what()));
    }
    // The map holds a plain pointer, which has to go before the session ends with this block.
    sessions_.erase(target.idText);
    interrupted = session.Interrupted();
    conflict =
        session.AddressConflictSeen().has_value() && result.exit != kExitSuccess && !interrupted;
    // Success outweighs everything: a run that completed stays complete even if the deadline had
    // passed or a conflict was seen. Otherwise a conflict comes before the deadline, and once the
    // group is stopping no deadline is reported.
    pastDeadline =
        deadline.Passed() && result.exit != kExitSuccess && !group_.Stopping() && !conflict;
  }
  const auto end = std::chrono::steady_clock::now();

  ReportRow row = RowOf(target, conflict ? FleetOutcome::Conflict : OutcomeOf(result, interrupted),
                        result.exit, result.message);
  row.start = UtcTimestamp(startTime);
  // The end is the start plus the time on the steady clock, so setting the PC's clock during a run
  // cannot shift it: a run of 90 s begun at 10:00:00 ends at 10:01:30.
  row.end = UtcTimestamp(
      startTime + std::chrono::duration_cast<std::chrono::system_clock::duration>(end - start));
  row.seconds = std::chrono::duration<double>(end - start).count();
  const auto& details = result.details;
  // Each count falls back to the last progress report when the result lacks it. A run that ended
  // in an exception after record 120 of 400 thus still shows 120 and 400.
  row.recordsSent = details.value("records", std::uint64_t{last.recordsSent});
  row.recordsTotal = details.value("records_total", std::uint64_t{last.recordsTotal});
  row.retransmissions = details.value("retransmissions", std::uint64_t{last.retransmissions});
  if (pastDeadline) {
    char seconds[32];
    // Drops needless zeros: 90 is shown as 90, and 2.5 as 2.5.
    std::snprintf(seconds, sizeof seconds, "%g", *options_.deadlineS);
    row.outcome = FleetOutcome::Deadline;
    row.exit = kExitNoAnswer;
    // A total above 0 means that a progress report came, so the text can say "at record 120 of
    // 400"; otherwise the run had not got as far as programming.
    row.detail = std::string("not done within the deadline of ") + seconds + " s" +
                 (last.recordsTotal > 0 ? ", at record " + std::to_string(last.recordsSent) +
                                              " of " + std::to_string(last.recordsTotal)
                                        : ", before programming began");
    // The row and the result have to change together: the tally and the report take the row, while
    // the adapter's output shows the result.
    result.exit = kExitNoAnswer;
    result.message = row.detail;
  }
  if (row.outcome == FleetOutcome::Complete) {
    // A complete row says only what the result's reader must not miss.
    const std::uint64_t sentAgain = details.value("records_sent_again", std::uint64_t{0});
    row.detail = sentAgain > 0 ? StoredTwiceNote(sentAgain) : std::string();
  }
  if (details.contains("flags") && !details["flags"].empty()) {
    row.detail += ": " + JoinFlags(details["flags"]);
  }
  // The adapter's result speaks the report's words.
  result.details["outcome"] = FleetOutcomeName(row.outcome);
  if (unitLog) {
    // As the report's row words it: the flags the adapter reported included.
    CommandResult logged = result;
    // A complete row usually has no detail; the log then keeps the result's own message.
    if (!row.detail.empty()) logged.message = row.detail;
    row.logFile =
        unitLog->Finish(FleetOutcomeName(row.outcome),
                        UnitLogResultLine("program", FleetOutcomeName(row.outcome), logged));
    // Known only after Finish has returned. Without a log file the result carries no "log" key.
    if (!row.logFile.empty()) result.details["log"] = row.logFile;
  }
  // The block's counts already include this adapter when its last line appears.
  board_->Finished(target.idText, row.outcome == FleetOutcome::Complete);
  co_return Ended{std::move(row), std::move(result), std::move(output)};
}

void FleetRun::Conflicted(Target& target, const AddressConflict& conflict) {
  // Only the first conflict found for a target is kept. A session under way is told at once; for a
  // target not yet running, ProgramOne passes it on after the session is registered.
  if (target.conflict) return;
  target.conflict = conflict;
  const auto running = sessions_.find(target.idText);
  if (running != sessions_.end()) running->second->AddressConflictFound(conflict);
}

void FleetRun::Record(const ReportRow& row) {
  std::optional<std::string> problem;
  // The problem is held back until the tally and the observers have the row, so an adapter counts
  // in the totals even when its row could not be written.
  if (report_) problem = report_->Write(row);
  tally_.Add(row);
  if (onRecorded_) onRecorded_(row);
  if (rowObserver_) rowObserver_(row);
  // Only the first problem is shown and kept for the command's result; later rows are still tried.
  if (problem && !reportFailure_) {
    reportFailure_ = problem;
    output_.Error(*problem);
  }
}

}  // namespace tgu::cli
