#include "fleet/fleet_run.h"

#include <algorithm>
#include <exception>
#include <filesystem>

#include "cli/fleet_entry.h"
#include "fleet/report_file_check.h"
#include "fleet/unicast_address.h"
#include "history/history_time.h"
#include "history/sha256.h"
#include "link/interface_address.h"
#include "registry/adapter_table.h"

namespace tgu::cli {
namespace {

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

CommandResult RunFleet(const CliOptions& options, Output& output, ProgressMode progressMode,
                       const std::string& host, std::optional<std::uint32_t> multicastInterface,
                       const FleetHistory& history) {
  FleetRun fleet(options, output, progressMode, host, multicastInterface, history);
  return fleet.Run();
}

int FleetExitCode(const std::vector<ReportRow>& rows) {
  int exit = kExitSuccess;
  for (const ReportRow& row : rows) {
    if (!FleetOutcomeDone(row.outcome)) exit = std::max({exit, row.exit, kExitAdapterFailure});
  }
  return exit;
}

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

FleetRun::FleetRun(const CliOptions& options, Output& output, ProgressMode progressMode,
                   std::string host, std::optional<std::uint32_t> multicastInterface,
                   const FleetHistory& history)
    : options_(options),
      output_(output),
      progressMode_(progressMode),
      host_(std::move(host)),
      multicastInterface_(multicastInterface),
      history_(history) {}

FleetRun::~FleetRun() {
  output_.SetTransientLine(nullptr);
}

CommandResult FleetRun::Run() {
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
    if (wanted_.empty()) {
      CommandResult result{
          kExitSuccess,
          "every adapter in " + *options_.failedFrom + " completed: nothing to program",
          nlohmann::ordered_json::object()};
      result.details["adapters"] = 0;
      return result;
    }
  } else {
    wanted_ = options_.ids;
  }
  const auto sha256 = history::FileSha256Hex(options_.file);
  if (!sha256) return Failure(kExitBadInput, options_.file + ": cannot be read");
  sha256_ = *sha256;
  std::error_code sizeError;
  fileSize_ = std::filesystem::file_size(options_.file, sizeError);
  if (options_.report) {
    try {
      report_ = std::make_unique<ReportWriter>(*options_.report);
    } catch (const ReportError& error) {
      return Failure(kExitBadInput, error.what());
    }
  }

  board_ = std::make_unique<FleetBoard>(progressMode_, output_, static_cast<int>(wanted_.size()));
  if (progressMode_ == ProgressMode::Bar) output_.SetTransientLine(board_.get());

  loop_.SetOnStop([this] { output_.Error("interrupted: stopping every adapter's run"); });
  loop_.Run(Coordinate());
  board_->Close();
  output_.SetTransientLine(nullptr);

  if (surveyFailure_) return *surveyFailure_;

  CommandResult result;
  int complete = 0;
  int skipped = 0;
  std::string notComplete;
  nlohmann::ordered_json outcomes = nlohmann::ordered_json::object();
  std::uint64_t records = 0;
  for (const ReportRow& row : rows_) {
    records += row.recordsSent;
    const char* name = FleetOutcomeName(row.outcome);
    outcomes[name] = outcomes.value(name, 0) + 1;
    if (row.outcome == FleetOutcome::Complete) {
      ++complete;
    } else if (row.outcome == FleetOutcome::Skipped) {
      ++skipped;
    } else {
      notComplete += (notComplete.empty() ? "" : ", ") + row.id + " (" + name + ")";
    }
  }
  result.exit = FleetExitCode(rows_);
  result.message = std::to_string(complete) + " of " + std::to_string(rows_.size()) +
                   (rows_.size() == 1 ? " adapter" : " adapters") + " complete";
  if (skipped > 0) result.message += ", " + std::to_string(skipped) + " skipped as current";
  if (!notComplete.empty()) result.message += "; not complete: " + notComplete;
  if (loop_.Stopping()) result.message = "interrupted: " + result.message;
  result.details["file"] = options_.file;
  result.details["sha256"] = sha256_;
  result.details["adapters"] = rows_.size();
  result.details["complete"] = complete;
  if (options_.skipCurrent) result.details["skipped"] = skipped;
  // From the first adapter's start to the last one's end: the fleet's own pace.
  result.details["records"] = records;
  result.details["seconds"] = programmingSeconds_;
  result.details["outcomes"] = std::move(outcomes);
  if (options_.report) result.details["report"] = *options_.report;
  if (reportFailure_) {
    result.exit = std::max(result.exit, kExitLocalFailure);
    result.message += "; the report is incomplete: " + *reportFailure_;
  }
  return result;
}

asio::awaitable<void> FleetRun::Coordinate() {
  auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, TickBoard(), asio::detached);
  try {
    if (co_await Survey()) co_await ProgramAll();
  } catch (const std::exception& error) {
    // Out of memory or sockets: what ran has its rows; the command says why it stopped.
    surveyFailure_ = Failure(kExitLocalFailure, ErrorBoxText(error.what()));
  }
  over_ = true;
}

asio::awaitable<void> Outstanding::AllDone() {
  while (count_ > 0) {
    std::error_code ended;  // cancelled by the last one to end
    co_await idle_.async_wait(asio::redirect_error(asio::use_awaitable, ended));
  }
}

asio::awaitable<void> FleetRun::ProgramAll() {
  const std::size_t runs = static_cast<std::size_t>(std::count_if(
      targets_.begin(), targets_.end(), [](const Target& target) { return target.Runs(); }));
  const std::size_t workers = std::min(runs, static_cast<std::size_t>(options_.parallel));
  // With one session on the loop, its reads may wait for the reply themselves.
  aloneOnLoop_ = workers == 1;
  auto executor = co_await asio::this_coro::executor;
  Outstanding running(loop_.Io());
  std::exception_ptr failure;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < workers; ++i) {
    running.Add();
    asio::co_spawn(executor, Worker(), [&](std::exception_ptr thrown) {
      if (thrown && !failure) failure = thrown;
      running.Done();
    });
  }
  co_await running.AllDone();
  programmingSeconds_ =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  co_await concluding_.AllDone();
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> FleetRun::TickBoard() {
  asio::steady_timer tick(co_await asio::this_coro::executor);
  while (!over_) {
    tick.expires_after(FleetBoard::kTick);
    std::error_code ignored;
    co_await tick.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    if (!over_) board_->Tick();
  }
}

asio::awaitable<bool> FleetRun::Survey() {
  CliOptions surveyOptions = options_;
  surveyOptions.command = Command::Locate;
  std::vector<ReplyBytes> answered;
  std::vector<AddressConflict> conflicts;
  std::vector<std::pair<AdapterId, platform::InterfaceAddress>> interfaces;
  std::optional<CommandResult> failure;
  bool interrupted = false;
  {
    CliSession session(loop_.Io(), surveyOptions, output_, ProgressMode::None);
    const SessionLoop::Enlistment enlisted(loop_, session);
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
    board_->SetTotal(static_cast<int>(targets_.size()));
  } else {
    for (const AdapterId id : wanted_)
      targets_.push_back(Target{id, FormatIdText(id), recordOf(id)});
  }
  if (auto tooFew = TooFewFound()) {
    surveyFailure_ = std::move(tooFew);
    return false;
  }
  for (Target& target : targets_) {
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
    if (latest.outcome != history::kOutcomeComplete || latest.fileSha256 != sha256_) break;
    return "already carries " + sha256_.substr(0, 12) + ", programmed " +
           history::FormatUtcTime(latest.end) + " by " + latest.station;
  }
  return std::nullopt;
}

history::HistoryRecord FleetRun::RecordOf(const ReportRow& row) const {
  history::HistoryRecord record;
  record.start = history::ParseUtcTime(row.start).value_or(history::HistoryClock::time_point{});
  record.end = history::ParseUtcTime(row.end).value_or(record.start);
  record.adapterId = row.id;
  record.ipBefore = row.ip;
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
  return record;
}

void FleetRun::SettleWithoutRun(Target& target, FleetOutcome outcome, int exit,
                                const std::string& detail) {
  target.settled = true;
  board_->Skipped(FleetOutcomeDone(outcome));
  Record(RowOf(target, outcome, exit, detail));
  AdapterOutput(target.idText)->AdapterResult("program", Failure(exit, detail));
}

std::unique_ptr<Output> FleetRun::AdapterOutput(const std::string& idText) {
  auto output =
      std::make_unique<Output>(output_.Json() ? OutputFormat::Json : OutputFormat::Text,
                               output_.Quiet(), output_.OutStream(), output_.ErrorStream());
  output->SetAdapter(idText);
  if (progressMode_ == ProgressMode::Bar) output->SetTransientLine(board_.get());
  return output;
}

CliOptions FleetRun::AdapterOptions(const Target& target) const {
  CliOptions options = options_;
  options.command = Command::Program;
  options.adapter = target.id;
  options.idText = target.idText;
  options.all = false;
  options.ids.clear();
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
  auto executor = co_await asio::this_coro::executor;
  while (next_ < targets_.size()) {
    const Target& target = targets_[next_++];
    if (!target.Runs()) continue;
    Ended ended = co_await ProgramOne(target);
    concluding_.Add();
    asio::co_spawn(executor, Conclude(std::move(ended)),
                   [this](const std::exception_ptr&) { concluding_.Done(); });
  }
}

asio::awaitable<void> FleetRun::Conclude(Ended ended) {
  // Only a run that started changed its adapter; the others' rows say why none did.
  if (ended.result) co_await history_.recorder.Store(RecordOf(ended.row), loop_);
  Record(ended.row);
  if (ended.result) ended.output->AdapterResult("program", *ended.result);
}

ReportRow FleetRun::RowOf(const Target& target, FleetOutcome outcome, int exit,
                          const std::string& detail) const {
  ReportRow row;
  row.id = target.idText;
  if (target.located) row.ip = FormatIpAddress(DecodeStatusReply(*target.located).ipAddress);
  row.file = options_.file;
  row.sha256 = sha256_;
  row.outcome = outcome;
  row.detail = detail;
  row.exit = exit;
  if (target.networkInterface) row.networkInterface = InterfaceLabel(*target.networkInterface);
  return row;
}

std::optional<std::uint32_t> FleetRun::SessionInterface(const Target& target) const {
  if (multicastInterface_) return multicastInterface_;
  if (target.networkInterface) return target.networkInterface->address;
  return std::nullopt;
}

asio::awaitable<FleetRun::Ended> FleetRun::ProgramOne(const Target& target) {
  const CliOptions options = AdapterOptions(target);
  auto output = AdapterOutput(target.idText);
  const auto startTime = std::chrono::system_clock::now();
  const auto start = std::chrono::steady_clock::now();
  CommandResult result;
  bool interrupted = false;
  board_->Started(target.idText);
  {
    CliSession session(
        loop_.Io(), options, *output,
        progressMode_ == ProgressMode::Json ? ProgressMode::Json : ProgressMode::None);
    session.SetAloneOnLoop(aloneOnLoop_);
    session.SetStageObserver(
        [this, &target](SessionStage stage) { board_->Stage(target.idText, stage); });
    session.SetProgressObserver([this, &target](const ProgramProgress& progress) {
      board_->Progress(target.idText, progress);
    });
    session.StartFrom(*target.located);
    const SessionLoop::Enlistment enlisted(loop_, session);
    if (!enlisted) {
      board_->Finished(target.idText, false);
      co_return Ended{RowOf(target, FleetOutcome::Interrupted, kExitLocalFailure,
                            "interrupted before it started"),
                      std::nullopt, std::move(output)};
    }
    try {
      session.Open(*options.host, SessionInterface(target));
      result = co_await session.Run();
    } catch (const std::exception& error) {
      result = Failure(kExitLocalFailure, ErrorBoxText(error.what()));
    }
    interrupted = session.Interrupted();
  }
  const auto end = std::chrono::steady_clock::now();

  ReportRow row = RowOf(target, OutcomeOf(result, interrupted), result.exit, result.message);
  row.start = UtcTimestamp(startTime);
  row.end = UtcTimestamp(
      startTime + std::chrono::duration_cast<std::chrono::system_clock::duration>(end - start));
  row.seconds = std::chrono::duration<double>(end - start).count();
  const auto& details = result.details;
  row.recordsSent = details.value("records", std::uint64_t{0});
  row.recordsTotal = details.value("records_total", std::uint64_t{0});
  row.retransmissions = details.value("retransmissions", std::uint64_t{0});
  if (row.outcome == FleetOutcome::Complete) row.detail.clear();
  if (details.contains("flags") && !details["flags"].empty()) {
    row.detail += ": " + JoinFlags(details["flags"]);
  }
  // The block's counts already include this adapter when its last line appears.
  board_->Finished(target.idText, row.outcome == FleetOutcome::Complete);
  co_return Ended{std::move(row), std::move(result), std::move(output)};
}

void FleetRun::Record(const ReportRow& row) {
  std::optional<std::string> problem;
  if (report_) problem = report_->Write(row);
  rows_.push_back(row);
  if (problem && !reportFailure_) {
    reportFailure_ = problem;
    output_.Error(*problem);
  }
}

}  // namespace tgu::cli
