/*
 * Runs one station or fleet run at a time on a session loop and keeps what a page shows of it.
 * Start checks the request, prepares the run and spawns Execute, which awaits its end, stores the
 * result and clears active_. Meanwhile Recorded takes finished rows and Observe takes output
 * events, both updating the running units and the metrics, and State turns it all into JSON.
 * active_ says whether a run is under way; the remaining run fields describe the last one started
 * and outlive it.
 */
#include "web/run_service.h"

#include <cmath>
#include <limits>

#include "protocol/command_frame.h"
#include "registry/adapter_table.h"
#include "session/progress_figures.h"
#include "session/traceability.h"

namespace tgu::web {

using cli::CommandResult;
using cli::ReportRow;

ApiReply ApiError(int status, const std::string& message) {
  return ApiReply{status, {{"error", message}}};
}

// What one run needs for as long as it lasts. Members are destroyed in reverse order, so fleet
// goes before the history and options it was built from; keep it last.
struct RunService::Active {
  RunKind kind = RunKind::Station;
  cli::RunOptions options;
  std::vector<history::HistoryRecord> latestPrograms;
  std::optional<cli::FleetHistory> history;
  std::unique_ptr<cli::FleetRun> fleet;
};

namespace {

// What a start request asks for, checked; the problem otherwise.
std::optional<std::string> ReadRunFields(const nlohmann::json& request, RunKind kind,
                                         cli::RunOptions& options) {
  if (!request.is_object()) return "the request is no JSON object";
  // A missing or null field leaves the value already in options, so the server's setting stands.
  // The type is tested before the range because get would throw on a text; 1.5 and "4" are refused
  // as not whole.
  const auto whole = [&request](const char* name, int low, int high,
                                int& value) -> std::optional<std::string> {
    if (!request.contains(name) || request[name].is_null()) return std::nullopt;
    const auto& field = request[name];
    if (!field.is_number_integer() || field.get<long long>() < low ||
        field.get<long long>() > high) {
      return std::string(name) + " must be a whole number from " + std::to_string(low) + " to " +
             std::to_string(high);
    }
    value = field.get<int>();
    return std::nullopt;
  };
  const auto flag = [&request](const char* name, bool& value) -> std::optional<std::string> {
    if (!request.contains(name) || request[name].is_null()) return std::nullopt;
    if (!request[name].is_boolean()) return std::string(name) + " must be true or false";
    value = request[name].get<bool>();
    return std::nullopt;
  };
  constexpr int kMaxParallel = 256;
  constexpr int kMaxCount = 1000000;
  // The whole list is built before the loop looks at it, so a later field may already be stored
  // when an earlier one is refused. That does no harm as long as the caller drops the options on a
  // problem, as Start does.
  for (auto problem :
       {whole("parallel", 1, kMaxParallel, options.parallel),
        whole("canary", 0, kMaxCount, options.canary),
        whole("max_failures", 0, kMaxCount, options.maxFailures),
        whole("count", 0, kMaxCount, options.count), flag("capture", options.capture),
        flag("skip_current", options.skipCurrent)}) {
    if (problem) return problem;
  }
  if (request.contains("deadline") && !request["deadline"].is_null()) {
    const auto& deadline = request["deadline"];
    constexpr double kMaxDeadline = 24 * 3600;
    if (!deadline.is_number() || deadline.get<double>() < 0.001 ||
        deadline.get<double>() > kMaxDeadline) {
      return "deadline must be a number of seconds from 0.001 to 86400";
    }
    options.deadlineS = deadline.get<double>();
  }
  // A station's pace, for a fixture that needs another than the server's own.
  for (const auto& [name, seconds] :
       {std::pair{"interval", &options.intervalS}, std::pair{"gone_after", &options.goneAfterS}}) {
    if (!request.contains(name) || request[name].is_null()) continue;
    const auto& field = request[name];
    if (!field.is_number() || field.get<double>() < 0.05 || field.get<double>() > 86400) {
      return std::string(name) + " must be a number of seconds from 0.05 to 86400";
    }
    *seconds = field.get<double>();
  }
  // Checked once both fields are read, so a request that changes only one is measured against the
  // server's value of the other. Equal values are refused too.
  if (options.goneAfterS <= options.intervalS) return "gone_after must be longer than interval";
  // The work order the units belong to, as --batch gives it (the INI's [Station] Batch otherwise).
  if (request.contains("batch") && !request["batch"].is_null()) {
    if (!request["batch"].is_string()) return "batch must be a text";
    const std::string batch = request["batch"].get<std::string>();
    if (auto problem = cli::BatchProblem(batch)) return "batch: " + *problem;
    options.batch = batch;
  }
  // A station takes every adapter and keeps watching; "all" and "ids" in its request are not read.
  // The rest of the function is for a fleet run.
  if (kind == RunKind::Station) {
    options.all = true;
    options.watch = true;
    return std::nullopt;
  }
  if (options.count > 0) return "count is for a station";
  bool all = false;
  if (auto problem = flag("all", all)) return problem;
  const bool named = request.contains("ids") && !request["ids"].is_null();
  // Equal means both or neither: "all": true together with ids is refused, and so is a request
  // with neither. "all": false beside ids passes.
  if (all == named) return "a fleet takes \"all\": true or \"ids\", one of them";
  options.all = all;
  if (named) {
    if (!request["ids"].is_array() || request["ids"].empty() ||
        request["ids"].size() > kEveryAdapterSlots) {
      return "ids must be a list of adapter IDs";
    }
    for (const auto& id : request["ids"]) {
      const auto parsed = id.is_string() ? ParseIdText(id.get<std::string>()) : std::nullopt;
      if (!parsed) return "ids: not an adapter ID (1-4 hex digits, not 0000)";
      // Compared as parsed rather than as text, so two spellings that parse to the same ID count
      // as one adapter named twice.
      if (std::find(options.ids.begin(), options.ids.end(), *parsed) != options.ids.end()) {
        return "ids: adapter " + FormatIdText(*parsed) + " is named twice";
      }
      options.ids.push_back(*parsed);
    }
  }
  return std::nullopt;
}

nlohmann::ordered_json RowJson(const ReportRow& row) {
  // Goes through the report's own JSON Lines writer and back, so a page gets the same keys as a
  // report. With exceptions turned off, a text that does not parse gives a discarded value instead
  // of a throw.
  return nlohmann::ordered_json::parse(FormatReportRow(row, cli::ReportFormat::JsonLines), nullptr,
                                       false);
}

}  // namespace

// sink_ is declared before output_, so it takes its copy of the pointer before output_ moves the
// parameter away. Swapping the two members would leave sink_ empty.
RunService::RunService(SessionLoop& loop, const ServeSettings& settings,
                       const FirmwareFolder& firmware, std::shared_ptr<EventSink> sink,
                       PlantMetrics& metrics)
    : loop_(loop),
      settings_(settings),
      firmware_(firmware),
      sink_(sink),
      metrics_(metrics),
      output_(std::move(sink), "", false, settings.log) {}

RunService::~RunService() = default;

// Every refusal returns before kind_ is assigned, so a start that fails leaves the last run's
// rows, counts and result as they were. The request is taken by reference and must live until the
// coroutine has finished.
asio::awaitable<ApiReply> RunService::Start(RunKind kind, const nlohmann::json& request) {
  if (active_) {
    co_return ApiError(
        409, std::string(active_->kind == RunKind::Station ? "a station" : "a fleet run") +
                 " is under way: stop it first (one run at a time)");
  }
  if (!request.is_object() || !request.contains("firmware") || !request["firmware"].is_string()) {
    co_return ApiError(400, "firmware must name a file of the firmware folder");
  }
  const std::string name = request["firmware"].get<std::string>();
  const auto resolved = firmware_.Resolve(name);
  if (const auto* problem = std::get_if<std::string>(&resolved)) co_return ApiError(400, *problem);

  auto active = std::make_shared<Active>();
  active->kind = kind;
  // The server's settings come first and the request overrides them; the command and the resolved
  // file are set here, whatever the settings held.
  active->options = settings_.run;
  active->options.command = cli::Command::Program;
  active->options.file = std::get<std::filesystem::path>(resolved).string();
  if (auto problem = ReadRunFields(request, kind, active->options))
    co_return ApiError(400, *problem);
  // Can also be on through the server's settings, without the request naming it.
  if (active->options.skipCurrent) {
#ifdef TGU_HAVE_HISTORY
    if (!settings_.historyLocation) co_return ApiError(400, "skip_current: no history");
    if (auto problem =
            cli::ReadLatestPrograms(*settings_.historyLocation, active->latestPrograms, output_)) {
      co_return ApiError(400, *problem);
    }
#else
    co_return ApiError(400, std::string("skip_current: ") + cli::kNoHistoryInThisBuild);
#endif
  }
  // Another start may have come while the history was read.
  if (active_) co_return ApiError(409, "a run is under way: stop it first (one run at a time)");
  active->history.emplace(
      cli::FleetHistory{*settings_.recorder, active->latestPrograms, settings_.interfaceText});
  active->fleet = std::make_unique<cli::FleetRun>(active->options, output_, cli::ProgressMode::Json,
                                                  settings_.host, settings_.multicastInterface,
                                                  *active->history, &loop_);
  // Must succeed before anything is published: on failure the local pointer drops the whole run,
  // and active_ was never set.
  if (auto failure = active->fleet->Prepare()) co_return ApiError(400, failure->message);

  kind_ = kind;
  firmware_name_ = name;
  batch_ = active->options.batch;
  sha256_ = active->fleet->Sha256();
  started_ = cli::UtcTimestamp(std::chrono::system_clock::now());
  running_.clear();
  rows_.clear();
  passed_ = failed_ = 0;
  result_.reset();
  // Set before Execute is spawned, so the first row is not missed. The observer holds this, so the
  // service must outlive the run.
  active->fleet->SetRowObserver([this](const ReportRow& row) { Recorded(row); });
  active_ = active;
  present_.clear();
  metrics_.StationRunning(kind == RunKind::Station);
  metrics_.UnitsInProgress(0);
  // Set to a time that never comes, so a wait on it ends only by cancellation. Each run gets a new
  // timer.
  ended_ = std::make_unique<asio::steady_timer>(loop_.Io(), asio::steady_timer::time_point::max());
  asio::co_spawn(loop_.Io(), Execute(active), asio::detached);
  // 202 means accepted: the state already shows the new run, since active_ is set, while its
  // outcome comes later in "result".
  co_return ApiReply{202, State(kind)};
}

// Takes the pointer by value: the coroutine's own share keeps the fleet alive after active_ is
// reset below.
asio::awaitable<void> RunService::Execute(std::shared_ptr<Active> active) {
  CommandResult result;
  try {
    result = co_await active->fleet->Execute();
  } catch (const std::exception& error) {
    result = CommandResult{cli::kExitLocalFailure, error.what(), nlohmann::ordered_json::object()};
  }
  output_.Result("program", result);
  nlohmann::ordered_json summary = {{"exit", result.exit}, {"message", result.message}};
  // The details join the same object, so one called "exit" or "message" would replace the value
  // above.
  for (const auto& [key, value] : result.details.items()) summary[key] = value;
  result_ = std::move(summary);
  running_.clear();
  metrics_.StationRunning(false);
  metrics_.UnitsInProgress(0);
  // The result is in place before the run stops counting as active, so an idle state comes with
  // its result. The cancel comes after, because Close looks at active_ again when it wakes.
  active_.reset();
  if (ended_) ended_->cancel();
}

ApiReply RunService::Stop(RunKind kind) {
  // A run of the other kind counts as none here, so a stop meant for a fleet run cannot end a
  // station.
  if (!active_ || active_->kind != kind) {
    return ApiError(
        409, kind == RunKind::Station ? "no station is running" : "no fleet run is under way");
  }
  // Only asks the run to stop. active_ stays set until Execute has finished, and until then a new
  // start is still refused.
  active_->fleet->Stop();
  return ApiReply{202, State(kind)};
}

asio::awaitable<void> RunService::Close() {
  if (!active_) co_return;
  active_->fleet->Stop();
  // The condition is tested again after each wake, since active_ and not the timer says that the
  // run has ended. redirect_error puts the cancellation into a variable; otherwise it would be
  // thrown.
  while (active_) {
    AsioError ended;  // cancelled when the run has ended
    co_await ended_->async_wait(asio::redirect_error(asio::use_awaitable, ended));
  }
}

void RunService::Observe(const nlohmann::ordered_json& event) {
  if (!active_ || !event.contains("adapter")) return;
  // An event with "adapter" must also carry "event" as a text: on a const object the lookup does
  // not add a missing key, and get_ref throws on another type.
  const std::string& name = event["event"].get_ref<const std::string&>();
  const std::string id = event["adapter"].get<std::string>();
  if (name == "adapter-result") {
    metrics_.PossiblyStoredTwice(event.value("records_possibly_stored_twice", std::uint64_t{0}));
  } else if (name == "station") {
    // The station's own count of the units on its fixture, as its survey hears them.
    const std::string change = event.value("change", std::string());
    // Kept apart from running_ because a unit whose row is recorded leaves running_ but can still
    // sit on the fixture. Being a set, it counts a repeated "appeared" once.
    if (change == "appeared") present_.insert(id);
    if (change == "gone") present_.erase(id);
    metrics_.AdaptersSeen(static_cast<int>(present_.size()));
  }
  if (name == "progress") {
    // Creates the entry if there is none, so a unit shows up with its first progress even without
    // an "appeared" event.
    Running& running = running_[id];
    running.recordsSent = event.value("sent", std::uint64_t{0});
    running.recordsTotal = event.value("total", std::uint64_t{0});
    running.bytesPerSecond = event.value("bytes_per_second", 0.0);
    running.attempt = event.value("attempt", 1);
  } else if (name == "station" && event.value("change", std::string()) == "appeared") {
    // try_emplace leaves the figures of a unit that already has an entry; a plain assignment would
    // set them back to 0.
    running_.try_emplace(id);
  }
  metrics_.UnitsInProgress(static_cast<int>(running_.size()));
}

// Takes a unit from running to ended, for the page and the metrics. An empty start time marks a
// unit that never began, so its duration is not counted.
void RunService::Recorded(const ReportRow& row) {
  running_.erase(row.id);
  metrics_.UnitEnded(
      {row.outcome, row.recordsSent, row.retransmissions, row.seconds, !row.start.empty()});
  metrics_.UnitsInProgress(static_cast<int>(running_.size()));
  // An outcome that FleetOutcomeDone accepts without being Complete counts neither as passed nor
  // as failed, so the two need not add up to the number of rows.
  if (row.outcome == cli::FleetOutcome::Complete) ++passed_;
  // A row of an adapter that was never taken says nothing about the unit.
  else if (row.outcome != cli::FleetOutcome::NotStarted && !cli::FleetOutcomeDone(row.outcome)) {
    ++failed_;
  }
  rows_.push_back(row);
  // Only the rows are limited. After 1200 units the oldest 200 rows are gone, while passed_ and
  // failed_ still cover all 1200.
  if (rows_.size() > kKeptResults) rows_.pop_front();
}

nlohmann::ordered_json RunService::State(RunKind kind) const {
  // mine means the last run started was of this kind, going that it is also still active. After a
  // fleet run has ended, the fleet state keeps its figures, while the station state is idle with
  // nulls and zeros.
  const bool mine = kind_ == kind;
  const bool going = active_ && active_->kind == kind;
  std::string state = "idle";
  if (going) {
    state = active_->fleet->Stopping() ? "stopping"
            : kind == RunKind::Station ? "watching"
                                       : "running";
  }
  nlohmann::ordered_json json = {{"state", state}};
  json["firmware"] = mine ? nlohmann::ordered_json(firmware_name_) : nullptr;
  json["sha256"] = mine ? nlohmann::ordered_json(sha256_) : nullptr;
  json["batch"] = mine && batch_ ? nlohmann::ordered_json(*batch_) : nullptr;
  json["started"] = mine ? nlohmann::ordered_json(started_) : nullptr;
  json["passed"] = mine ? passed_ : 0;
  json["failed"] = mine ? failed_ : 0;
  nlohmann::ordered_json running = nlohmann::ordered_json::array();
  if (going) {
    for (const auto& [id, figures] : running_) {
      nlohmann::ordered_json entry = {{"id", id},
                                      {"records_sent", figures.recordsSent},
                                      {"records_total", figures.recordsTotal},
                                      {"rate", std::llround(figures.bytesPerSecond)}};
      // Both tests are needed: a rate of 0 would divide by zero, and with more sent than the total
      // the unsigned difference would wrap to a huge number.
      if (figures.bytesPerSecond > 0 && figures.recordsTotal >= figures.recordsSent) {
        // Seconds left: with 300 of 1000 records sent and a rate of seven record lengths a second,
        // 700 / 7 gives 100.
        entry["eta"] =
            std::llround(static_cast<double>(figures.recordsTotal - figures.recordsSent) *
                         static_cast<double>(frame::kRecordLength) / figures.bytesPerSecond);
      } else {
        entry["eta"] = nullptr;
      }
      entry["try"] = figures.attempt;
      running.push_back(std::move(entry));
    }
  }
  json["running"] = std::move(running);
  nlohmann::ordered_json results = nlohmann::ordered_json::array();
  if (mine) {
    // Newest first: the page shows the latest units on top.
    for (auto row = rows_.rbegin(); row != rows_.rend(); ++row) {
      if (kind == RunKind::Fleet) {
        results.push_back(RowJson(*row));
        continue;
      }
      results.push_back({{"id", row->id},
                         {"outcome", cli::FleetOutcomeName(row->outcome)},
                         {"detail", row->detail},
                         {"seconds", row->seconds},
                         {"end", row->end}});
    }
  }
  json[kind == RunKind::Station ? "results" : "rows"] = std::move(results);
  // Present only once the run has ended, since Start resets it; a page can tell a finished run
  // from one that never was.
  if (mine && result_) json["result"] = *result_;
  return json;
}

}  // namespace tgu::web
