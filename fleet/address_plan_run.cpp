#include "fleet/address_plan_run.h"

#include <algorithm>
#include <exception>

#include "fleet/address_plan_print.h"
#include "fleet/fleet_run.h"
#include "fleet/report_file_check.h"
#include "fleet/unicast_address.h"
#include "link/interface_address.h"
#include "registry/adapter_table.h"

namespace tgu::cli {
namespace {

constexpr const char* kConfirmed = "confirmed";
constexpr const char* kNotConfirmed = "not-confirmed";
constexpr const char* kNotStarted = "not-started";
constexpr const char* kInterrupted = "interrupted";
constexpr const char* kLocalFailure = "local-failure";

CommandResult Failure(int exit, std::string message) {
  return CommandResult{exit, std::move(message), nlohmann::ordered_json::object()};
}

std::pair<int, int> Key(AdapterId id) {
  return {id.high, id.low};
}

std::string Plural(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

CommandResult RunAddressPlan(const RunOptions& options, RunOutput& output, const std::string& host,
                             std::optional<std::uint32_t> multicastInterface,
                             const FleetHistory& history) {
  AddressPlanRun run(options, output, host, multicastInterface, history);
  return run.Run();
}

AddressPlanRun::AddressPlanRun(const RunOptions& options, RunOutput& output, std::string host,
                               std::optional<std::uint32_t> multicastInterface,
                               const FleetHistory& history)
    : options_(options),
      output_(output),
      host_(std::move(host)),
      multicastInterface_(multicastInterface),
      history_(history),
      single_(!options.AddressPlan()),
      changed_(loop_.Io(), asio::steady_timer::time_point::max()) {}

AddressPlanRun::~AddressPlanRun() = default;

CommandResult AddressPlanRun::Run() {
  if (auto failure = ReadPlan()) return *failure;
  loop_.SetOnStop([this] {
    output_.Error("interrupted: stopping every address change");
    Changed();
  });
  loop_.Run(Survey());
  if (surveyFailure_) return *surveyFailure_;
  if (range_) {
    if (auto failure = RangeTargets()) return *failure;
  }
  if (single_ && found_.count(Key(options_.adapter)) == 0) {
    // As for any command for one adapter: no answer is exit 3, not a fault of the input.
    return Failure(kExitNoAnswer, "adapter " + options_.idText + " did not answer within " +
                                      std::to_string(options_.waitMs) + " ms");
  }
  PlanCheckSettings settings;
  settings.allowOtherSubnet = options_.allowOtherSubnet;
  settings.hostIsLoopback = HostIsLoopback(host_);
  settings.thisPc = platform::InterfaceAddresses();
  plan_ = CheckPlan(rows_, Surveyed(), settings);

  if (options_.dryRun) {
    PrintPlan(plan_, output_);
    return DryRunResult();
  }
  const nlohmann::ordered_json problems = ReportProblems(plan_, output_);
  if (!problems.empty()) return Refused(problems);
  if (loop_.Stopping()) return Failure(kExitLocalFailure, "interrupted: no address was changed");

  if (options_.report) {
    try {
      report_ = std::make_unique<PlanReportWriter>(*options_.report);
    } catch (const ReportError& error) {
      return Failure(kExitBadInput, error.what());
    }
  }
  // Rows that change nothing are settled at once: their adapters report the planned address.
  for (const CheckedRow& checked : plan_.rows) {
    if (checked.change) continue;
    PlanReportRow row =
        RowOf(checked, kConfirmed, kExitSuccess, "has this address already: nothing was sent");
    row.ipAfter = row.ipBefore;
    CommandResult result{
        kExitSuccess,
        single_ ? "adapter " + row.id + " has " + row.ipBefore + " already: nothing was sent"
                : row.detail,
        nlohmann::ordered_json::object()};
    result.details["id"] = row.id;
    result.details["ip"] = row.ipAfter;
    Conclude(row, result);
  }
  states_.assign(plan_.changes.size(), State::Pending);
  exits_.assign(plan_.changes.size(), kExitSuccess);
  loop_.Run(ApplyAll());
  return Summary();
}

std::optional<CommandResult> AddressPlanRun::ReadPlan() {
  if (single_) {
    // The ID and the address were checked as the command line was read.
    rows_.push_back(OneAdapterRow(options_.idText, options_.address));
    return std::nullopt;
  }
  // The report to write first: a plan that cannot be read must not hide that the report was
  // wrong, and neither may send anything.
  if (options_.report) {
    const std::string planFile = options_.planFile.value_or("");
    if (auto problem = CheckReportToWrite(*options_.report, options_.overwriteReport, planFile,
                                          std::nullopt)) {
      return Failure(kExitBadInput, *problem);
    }
  }
  if (options_.planFile) {
    auto read = ReadPlanFile(*options_.planFile);
    if (const auto* problem = std::get_if<std::string>(&read)) {
      return Failure(kExitBadInput, *problem);
    }
    rows_ = std::get<std::vector<PlanRow>>(std::move(read));
    return std::nullopt;
  }
  auto range = ParseAddressRange(options_.planRange.value_or(""));
  if (const auto* problem = std::get_if<std::string>(&range)) {
    return Failure(kExitBadInput, *problem);
  }
  range_ = std::get<AddressRange>(range);
  return std::nullopt;
}

asio::awaitable<void> AddressPlanRun::Survey() {
  // Every adapter, throughout --wait, not only the plan's: an address that an adapter outside
  // the plan holds must be known before anything is given out.
  const std::vector<AdapterId> everyAdapter;
  RunOptions surveyOptions = options_;
  surveyOptions.command = Command::Locate;
  AdapterSession session(loop_.Io(), surveyOptions, output_);
  const SessionLoop::Enlistment enlisted(loop_, session);
  if (!enlisted) {
    surveyFailure_ = Failure(kExitLocalFailure, "interrupted: no address was changed");
    co_return;
  }
  try {
    session.Open(host_, multicastInterface_);
    if (auto failure = co_await session.Survey(everyAdapter)) {
      surveyFailure_ = std::move(failure);
      co_return;
    }
    for (const ReplyBytes& record : session.Answered()) {
      const AdapterId id = ReadAdapterId(record, reply::kAdapterIdOffset);
      found_[Key(id)] = Found{record, session.InterfaceOf(id)};
    }
    conflicts_ = session.Conflicts();
  } catch (const std::exception& error) {
    surveyFailure_ = Failure(kExitLocalFailure, ErrorBoxText(error.what()));
  }
}

std::optional<CommandResult> AddressPlanRun::RangeTargets() {
  std::vector<AdapterId> ids = options_.planIds;
  if (options_.planAll) {
    for (const auto& [key, found] : found_) {
      const AdapterId id = ReadAdapterId(found.answer, reply::kAdapterIdOffset);
      // Requests to 0000 reach every adapter: it can never be given an address of its own.
      if (!id.IsNone()) ids.push_back(id);
    }
    if (ids.empty()) {
      return Failure(kExitNoAnswer, "no adapter answered within " +
                                        std::to_string(options_.waitMs) + " ms: the range " +
                                        DescribeRange(*range_) + " goes to nobody");
    }
  }
  rows_ = RangeRows(*range_, std::move(ids));
  return std::nullopt;
}

std::vector<SurveyedAdapter> AddressPlanRun::Surveyed() const {
  std::vector<SurveyedAdapter> adapters;
  for (const auto& [key, found] : found_) {
    SurveyedAdapter adapter;
    const StatusReply fields = DecodeStatusReply(found.answer);
    adapter.id = fields.adapterId;
    adapter.address = fields.ipAddress;
    adapter.interface = found.interface;
    for (const AddressConflict& conflict : conflicts_) {
      if (conflict.id == adapter.id) adapter.sharedBy = JoinAddresses(conflict);
    }
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

CommandResult AddressPlanRun::Refused(const nlohmann::ordered_json& problems) const {
  if (single_) {
    // The result alone says why, for a script that reads only the last line.
    std::string reasons;
    for (const auto& problem : problems) {
      reasons += (reasons.empty() ? "" : "; ") + problem["text"].get<std::string>();
    }
    CommandResult result =
        Failure(kExitBadInput, "the address is refused, nothing was sent: " + reasons);
    result.details["id"] = options_.idText;
    result.details["errors"] = problems;
    return result;
  }
  CommandResult result =
      Failure(kExitBadInput, "the plan is refused, nothing was sent: " +
                                 Plural(problems.size(), "error", "errors") + " in " +
                                 Plural(static_cast<std::size_t>(std::count_if(
                                            plan_.rows.begin(), plan_.rows.end(),
                                            [](const CheckedRow& row) { return !row.Sound(); })),
                                        "row", "rows"));
  result.details["adapters"] = plan_.rows.size();
  result.details["errors"] = problems;
  return result;
}

CommandResult AddressPlanRun::DryRunResult() const {
  const int errors = plan_.Count(CheckLevel::Error);
  const int warnings = plan_.Count(CheckLevel::Warning);
  CommandResult result;
  result.exit = errors == 0 ? kExitSuccess : kExitBadInput;
  result.message = "dry run: " + Plural(plan_.rows.size(), "adapter", "adapters") + ", " +
                   Plural(plan_.changes.size(), "change", "changes") + ", " +
                   Plural(static_cast<std::size_t>(errors), "error", "errors") + ", " +
                   Plural(static_cast<std::size_t>(warnings), "warning", "warnings") +
                   (errors == 0 ? ": the plan is sound" : ": the plan would be refused") +
                   "; nothing was sent but the status request";
  result.details["adapters"] = plan_.rows.size();
  result.details["changes"] = plan_.changes.size();
  result.details["errors"] = errors;
  result.details["warnings"] = warnings;
  nlohmann::ordered_json order = nlohmann::ordered_json::array();
  for (const std::size_t change : plan_.order.sequence) {
    order.push_back(FormatIdText(plan_.changes[change].id));
  }
  result.details["order"] = std::move(order);
  return result;
}

asio::awaitable<void> AddressPlanRun::ApplyAll() {
  const std::size_t workers =
      std::min(plan_.changes.size(), static_cast<std::size_t>(std::max(options_.parallel, 1)));
  const std::exception_ptr failure =
      co_await RunAllOf(loop_.Io(), workers, [this] { return Worker(); });
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> AddressPlanRun::Worker() {
  while (true) {
    bool waiting = false;
    if (const auto change = NextReady(waiting)) {
      co_await Apply(*change);
      continue;
    }
    if (!waiting) co_return;
    // Another worker's change is still going, and one that waits for it may start after it.
    AsioError woken;
    co_await changed_.async_wait(asio::redirect_error(asio::use_awaitable, woken));
  }
}

std::optional<std::size_t> AddressPlanRun::NextReady(bool& waiting) {
  waiting = false;
  // The sequence puts every change after those it waits for, so one pass settles whatever a
  // failed change leaves without its address.
  for (const std::size_t change : plan_.order.sequence) {
    if (states_[change] != State::Pending) continue;
    const std::string idText = FormatIdText(plan_.changes[change].id);
    if (loop_.Stopping()) {
      Settle(change, kInterrupted, kExitLocalFailure, "interrupted before it started");
      continue;
    }
    bool ready = true;
    std::optional<std::size_t> failedGiver;
    for (const std::size_t giver : plan_.order.after[change]) {
      if (states_[giver] == State::Failed) failedGiver = giver;
      if (states_[giver] != State::Confirmed) ready = false;
    }
    if (failedGiver) {
      const PlanChange& giver = plan_.changes[*failedGiver];
      Settle(change, kNotStarted, std::max(exits_[*failedGiver], kExitAdapterFailure),
             "not started: it takes " + FormatIpAddress(plan_.changes[change].to) + " from " +
                 FormatIdText(giver.id) + ", which did not give it up");
      continue;
    }
    if (ready) {
      states_[change] = State::Running;
      return change;
    }
    waiting = true;
  }
  return std::nullopt;
}

asio::awaitable<void> AddressPlanRun::Apply(std::size_t change) {
  Ended ended = co_await Change(change);
  const bool confirmed = ended.row.outcome == kConfirmed;
  // Only a change that reached its adapter is an operation of the history.
  if (ended.attempted) co_await history_.recorder.Store(RecordOf(ended), loop_, output_);
  exits_[change] = ended.result.exit;
  states_[change] = confirmed ? State::Confirmed : State::Failed;
  Conclude(ended.row, ended.result);
  Changed();
}

std::optional<std::uint32_t> AddressPlanRun::SessionInterface(const CheckedRow& checked) const {
  if (multicastInterface_) return multicastInterface_;
  if (checked.interface) return checked.interface->address;
  return std::nullopt;
}

asio::awaitable<AddressPlanRun::Ended> AddressPlanRun::Change(std::size_t change) {
  const PlanChange& planned = plan_.changes[change];
  const CheckedRow& checked = plan_.rows[plan_.changeRows[change]];
  RunOptions options = options_;
  options.command = Command::SetIp;
  options.adapter = planned.id;
  options.idText = FormatIdText(planned.id);
  options.address = FormatIpAddress(planned.to);
  options.planFile.reset();
  options.planRange.reset();
  options.report.reset();
  options.host = host_;
  auto output = AdapterOutput(options.idText);

  Ended ended;
  ended.start = history::HistoryClock::now();
  CommandResult setIp;
  AdapterSession::AddressConfirmation confirmation;
  bool interrupted = false;
  {
    AdapterSession session(loop_.Io(), options, *output);
    session.StartFrom(found_.at(Key(planned.id)).answer);
    const SessionLoop::Enlistment enlisted(loop_, session);
    if (!enlisted) {
      ended.end = history::HistoryClock::now();
      ended.result = Failure(kExitLocalFailure, "interrupted before it started");
      ended.row = RowOf(checked, kInterrupted, kExitLocalFailure, ended.result.message);
      co_return ended;
    }
    try {
      session.Open(host_, SessionInterface(checked));
      setIp = co_await session.Run();
      // Unless the command itself broke down, the adapter is asked again: an acknowledgement
      // lost on the way does not mean the change did not take, nor does one that came in that
      // it did.
      if (setIp.exit != kExitLocalFailure && !session.Interrupted()) {
        confirmation = co_await session.ConfirmAddress(planned.to);
      }
    } catch (const std::exception& error) {
      setIp = Failure(kExitLocalFailure, ErrorBoxText(error.what()));
    }
    interrupted = session.Interrupted();
    ended.attempted = session.Attempted();
  }
  ended.end = history::HistoryClock::now();
  ended.result = Confirmed(change, setIp, confirmation);
  const std::string outcome = ended.result.exit == kExitSuccess        ? kConfirmed
                              : interrupted                            ? kInterrupted
                              : ended.result.exit == kExitLocalFailure ? kLocalFailure
                                                                       : kNotConfirmed;
  ended.row = RowOf(checked, outcome, ended.result.exit,
                    ended.result.exit == kExitSuccess ? "" : ended.result.message);
  if (confirmation.reported) ended.row.ipAfter = FormatIpAddress(*confirmation.reported);
  co_return ended;
}

CommandResult AddressPlanRun::Confirmed(
    std::size_t change, const CommandResult& setIp,
    const AdapterSession::AddressConfirmation& confirmation) const {
  const PlanChange& planned = plan_.changes[change];
  const std::string idText = FormatIdText(planned.id);
  const std::string wanted = FormatIpAddress(planned.to);
  if (setIp.exit == kExitLocalFailure) return setIp;
  if (confirmation.failure) return *confirmation.failure;
  CommandResult result;
  result.details["id"] = idText;
  result.details["ip_before"] = FormatIpAddress(planned.from);
  result.details["ip"] = confirmation.reported ? FormatIpAddress(*confirmation.reported) : "";
  result.details["status_requests"] = confirmation.requests;
  if (confirmation.confirmed) {
    result.exit = kExitSuccess;
    // A single set-ip's line as it always read: scripts look for it.
    result.message = "adapter " + idText + " now has " + wanted + (single_ ? "" : ", confirmed");
    return result;
  }
  result.exit = kExitNoAnswer;
  const std::string asked =
      "asked again " + Plural(static_cast<std::size_t>(confirmation.requests), "time", "times") +
      " within " + std::to_string(options_.waitMs) + " ms, ";
  if (confirmation.reported) {
    result.message = "adapter " + idText + " reports " + FormatIpAddress(*confirmation.reported) +
                     ", not " + wanted + " (" + asked + "after the change was " +
                     (setIp.exit == kExitSuccess ? "acknowledged" : "not acknowledged") + ")";
  } else {
    result.message = "adapter " + idText + " did not answer after the change (" + asked +
                     "the change was " +
                     (setIp.exit == kExitSuccess ? "acknowledged" : "not acknowledged") + ")";
  }
  if (setIp.exit != kExitSuccess) result.details["set_ip"] = setIp.message;
  return result;
}

void AddressPlanRun::Settle(std::size_t change, const std::string& outcome, int exit,
                            const std::string& detail) {
  states_[change] = State::Failed;
  exits_[change] = exit;
  const CheckedRow& checked = plan_.rows[plan_.changeRows[change]];
  Conclude(RowOf(checked, outcome, exit, detail), Failure(exit, detail));
}

PlanReportRow AddressPlanRun::RowOf(const CheckedRow& checked, const std::string& outcome, int exit,
                                    const std::string& detail) const {
  PlanReportRow row;
  row.id = checked.row.id ? FormatIdText(*checked.row.id) : checked.row.idText;
  if (checked.now) row.ipBefore = FormatIpAddress(*checked.now);
  if (checked.interface) row.interface = InterfaceLabel(*checked.interface);
  row.outcome = outcome;
  row.detail = detail;
  row.exit = exit;
  return row;
}

history::HistoryRecord AddressPlanRun::RecordOf(const Ended& ended) const {
  history::HistoryRecord record;
  record.start = ended.start;
  record.end = ended.end;
  record.adapterId = ended.row.id;
  record.ipBefore = ended.row.ipBefore;
  record.ipAfter = ended.row.ipAfter;
  record.networkInterface =
      ended.row.interface.empty() ? history_.interfaceText : ended.row.interface;
  record.operation = history::kOperationSetIp;
  record.outcome = ended.row.outcome;
  record.detail = ended.row.detail;
  record.exitCode = ended.row.exit;
  record.batch = options_.batch.value_or("");
  return record;
}

void AddressPlanRun::Record(const PlanReportRow& row) {
  std::optional<std::string> problem;
  if (report_) problem = report_->Write(row);
  written_.push_back(row);
  if (problem && !reportFailure_) {
    reportFailure_ = problem;
    output_.Error(*problem);
  }
}

void AddressPlanRun::Conclude(const PlanReportRow& row, const CommandResult& result) {
  Record(row);
  if (single_) {
    singleResult_ = result;
  } else {
    AdapterOutput(row.id)->AdapterResult("set-ip", result);
  }
}

std::unique_ptr<RunOutput> AddressPlanRun::AdapterOutput(const std::string& idText) const {
  // A single set-ip's lines are its own, as they always were: nothing in front of them.
  return output_.ForAdapter(single_ ? std::string() : idText);
}

CommandResult AddressPlanRun::Summary() const {
  // A plan of one ends with its adapter's result, as a command for one adapter does.
  if (single_ && singleResult_) return *singleResult_;
  CommandResult result;
  std::size_t confirmed = 0;
  std::string notConfirmed;
  nlohmann::ordered_json outcomes = nlohmann::ordered_json::object();
  for (const PlanReportRow& row : written_) {
    outcomes[row.outcome] = outcomes.value(row.outcome, 0) + 1;
    result.exit = std::max(result.exit, row.exit);
    if (row.outcome == kConfirmed) {
      ++confirmed;
    } else {
      notConfirmed += (notConfirmed.empty() ? "" : ", ") + row.id + " (" + row.outcome + ")";
    }
  }
  result.message = std::to_string(confirmed) + " of " +
                   Plural(written_.size(), "adapter", "adapters") + " confirmed";
  if (!notConfirmed.empty()) result.message += "; not confirmed: " + notConfirmed;
  if (loop_.Stopping()) result.message = "interrupted: " + result.message;
  result.details["adapters"] = written_.size();
  result.details["changes"] = plan_.changes.size();
  result.details["confirmed"] = confirmed;
  result.details["outcomes"] = std::move(outcomes);
  if (options_.report) result.details["report"] = *options_.report;
  if (reportFailure_) {
    result.exit = std::max(result.exit, kExitLocalFailure);
    result.message += "; the report is incomplete: " + *reportFailure_;
  }
  return result;
}

}  // namespace tgu::cli
