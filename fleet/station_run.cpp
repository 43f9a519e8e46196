#include "fleet/station_run.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

#include "fleet/unicast_address.h"
#include "link/console_output.h"
#include "link/interface_address.h"
#include "registry/adapter_table.h"

namespace tgu::cli {
namespace {

StationPresence::Clock::duration SecondsOf(double seconds) {
  return std::chrono::duration_cast<StationPresence::Clock::duration>(
      std::chrono::duration<double>(seconds));
}

}  // namespace

StationRun::StationRun(StationFleet& fleet, StationDisplay display)
    : fleet_(fleet),
      presence_(SecondsOf(fleet.Options().goneAfterS)),
      screen_(display, fleet.Options().bell, fleet.Board(), fleet.Output().ErrorStream()),
      runs_(fleet.Sessions().Io()),
      ticking_(fleet.Sessions().Io()) {
  fleet_.SetOnRecorded([this](const ReportRow& row) { Recorded(row); });
  screen_.SetHeader(
      StationHeader{fleet.Options().file, fleet.Sha256(), fleet.Options().batch.value_or("")});
  if (display == StationDisplay::Screen) screen_.SetTerminalRows(ErrorStreamRows());
}

asio::awaitable<void> StationRun::Watch() {
  const auto start = Clock::now();
  ticking_.Add();
  asio::co_spawn(co_await asio::this_coro::executor, TickScreen(),
                 [this](const std::exception_ptr&) { ticking_.Done(); });
  std::exception_ptr failure;
  try {
    co_await Survey();
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  // The runs under way finish (or are interrupted by Ctrl-C) before anything else is decided.
  End();
  co_await runs_.AllDone();
  for (StationFleet::Target* target : waiting_) {
    if (fleet_.Sessions().Stopping()) {
      fleet_.SettleWithoutRun(*target, FleetOutcome::Interrupted, kExitLocalFailure,
                              "interrupted before it started");
    } else if (fleet_.StartsStopped()) {
      fleet_.SettleNotStarted(*target);
    } else {
      fleet_.SettleWithoutRun(*target, FleetOutcome::NotStarted, kExitLocalFailure,
                              "the station stopped before its turn");
    }
  }
  waiting_.clear();
  co_await fleet_.ConcludingDone();
  fleet_.SetProgrammingSeconds(std::chrono::duration<double>(Clock::now() - start).count());
  over_ = true;
  // On a loop that goes on after the station, nothing of it may be left waiting there.
  if (screenTick_ != nullptr) screenTick_->cancel();
  co_await ticking_.AllDone();
  if (failure) std::rethrow_exception(failure);
  if (runFailure_) std::rethrow_exception(runFailure_);
}

asio::awaitable<void> StationRun::Survey() {
  const RunOptions& options = fleet_.Options();
  RunOptions surveyOptions = options;
  surveyOptions.command = Command::Locate;
  surveyOptions.waitMs = static_cast<int>(std::llround(options.intervalS * 1000));
  // The answers' log lines would come every --interval for every adapter on the fixture: the
  // survey's own output keeps them, the screen and the rows say what became of each adapter.
  const auto quiet = fleet_.Output().ForAdapter("", true);
  AdapterSession session(fleet_.Sessions().Io(), surveyOptions, *quiet);
  const SessionGroup::Enlistment enlisted(fleet_.Sessions(), session);
  if (!enlisted) co_return;
  session.Open(fleet_.Host(), fleet_.MulticastInterface());
  session.KeepHeardInterfaces();
  session.SetSurveyObserver([this](const ReplyBytes& record) {
    roundAnswers_.push_back(Answer{record, Clock::now()});
  });
  survey_ = &session;
  while (!ending_) {
    auto failure = co_await session.Survey({}, false);
    if (ending_ || fleet_.Sessions().Stopping()) break;
    if (failure) {
      // Reception broke: the station cannot see its adapters any more.
      fleet_.SetSurveyFailure(std::move(*failure));
      break;
    }
    TakeRound(session.Conflicts());
  }
  survey_ = nullptr;
}

void StationRun::TakeRound(const std::vector<AddressConflict>& conflicts) {
  const auto now = Clock::now();
  const std::vector<Answer> answers = std::exchange(roundAnswers_, {});
  const auto heard = survey_->TakeHeardInterfaces();
  // One sighting per ID, in the order they first answered, with its latest answer.
  struct Seen {
    std::string idText;
    StationPresence::Sighting sighting;
    ReplyBytes latest;
    std::optional<platform::InterfaceAddress> networkInterface;  // the first it was heard on
  };
  std::vector<Seen> seen;
  for (const Answer& answer : answers) {
    const StatusReply fields = DecodeStatusReply(answer.record);
    // Requests to 0000 reach every adapter: programming it would program them all.
    if (fields.adapterId.IsNone()) continue;
    const std::string idText = FormatIdText(fields.adapterId);
    auto entry = std::find_if(seen.begin(), seen.end(),
                              [&](const Seen& known) { return known.idText == idText; });
    if (entry == seen.end()) {
      entry = seen.insert(seen.end(), Seen{idText, {}, answer.record, std::nullopt});
      for (const auto& [id, networkInterface] : heard) {
        if (id != fields.adapterId) continue;
        entry->sighting.interfaces.push_back(networkInterface.index);
        if (!entry->networkInterface) entry->networkInterface = networkInterface;
      }
      // A unicast host or a named interface: no answer says more than the survey's link knows.
      if (!entry->networkInterface)
        entry->networkInterface = survey_->InterfaceOf(fields.adapterId);
    }
    auto& addresses = entry->sighting.addresses;
    if (std::find(addresses.begin(), addresses.end(), fields.ipAddress) == addresses.end()) {
      addresses.push_back(fields.ipAddress);
    }
    entry->sighting.inLoaderMode = (fields.statusWord & status::kLoaderMode) != 0;
    entry->sighting.latest = answer.at;
    entry->latest = answer.record;
  }
  for (const Seen& one : seen) {
    Sighted(one.idText, one.sighting, one.latest, conflicts, one.networkInterface);
  }
  for (const std::string& gone : presence_.Gone(now)) Event(gone, "gone", "", "");
}

void StationRun::Sighted(const std::string& idText, const StationPresence::Sighting& sighting,
                         const ReplyBytes& latest, const std::vector<AddressConflict>& conflicts,
                         const std::optional<platform::InterfaceAddress>& networkInterface) {
  const auto now = Clock::now();
  const StationPresence::Verdict verdict = presence_.Answered(idText, sighting, now);
  if (verdict == StationPresence::Verdict::Same) return;
  if (verdict == StationPresence::Verdict::Appeared) {
    Appeared(latest, conflicts, networkInterface);
    return;
  }
  const auto busy = busy_.find(idText);
  if (busy != busy_.end()) {
    // While its run is going or waiting, the unit stays the one it is; a second address is a
    // second adapter with its ID, and no acknowledgement could be told from the other's.
    if (verdict != StationPresence::Verdict::OtherAddress) return;
    StationFleet::Target& target = *busy->second;
    AddressConflict conflict{target.id, {DecodeStatusReply(*target.located).ipAddress}};
    for (const IpAddress& address : sighting.addresses) {
      if (address != conflict.addresses.front()) conflict.addresses.push_back(address);
    }
    presence_.AddAddresses(idText, sighting);
    fleet_.Conflicted(target, conflict);
    return;
  }
  // Another unit with the ID took the place of the one that was there.
  Event(idText, "gone", "", "");
  presence_.Replace(idText, sighting, now);
  Appeared(latest, conflicts, networkInterface);
}

void StationRun::Appeared(const ReplyBytes& record, const std::vector<AddressConflict>& conflicts,
                          const std::optional<platform::InterfaceAddress>& networkInterface) {
  const StatusReply fields = DecodeStatusReply(record);
  const std::string idText = FormatIdText(fields.adapterId);
  Event(idText, "appeared", FormatIpAddress(fields.ipAddress),
        networkInterface ? InterfaceLabel(*networkInterface) : "");
  const RunOptions& options = fleet_.Options();
  // An adapter whose run is still going is the same unit.
  if (busy_.count(idText) > 0) return;
  targets_.push_back(StationFleet::Target{fields.adapterId, idText, record});
  StationFleet::Target& target = targets_.back();
  // Its run's requests leave by the interface it answered on, as in a fleet run.
  target.networkInterface = networkInterface;
  fleet_.Board().SetTotal(++appeared_);
  if (ending_ || (options.count > 0 && admitted_ >= options.count)) {
    SettleNotTaken(target);
    Forget(target);
    return;
  }
  ++admitted_;
  const bool hostIsLoopback = options.unicast && HostIsLoopback(fleet_.Host());
  fleet_.SettleUnprogrammable(target, conflicts, hostIsLoopback);
  if (target.settled) {
    Forget(target);
    return;
  }
  if (canaries_.size() < static_cast<std::size_t>(options.canary)) {
    canaries_.push_back(&target);
    ++canariesRunning_;
  }
  busy_[idText] = &target;
  waiting_.push_back(&target);
  Pump();
}

void StationRun::SettleNotTaken(StationFleet::Target& target) {
  // Not one of the --count adapters: its row does not bring the end nearer.
  notTaken_ = true;
  if (fleet_.StartsStopped()) {
    fleet_.SettleNotStarted(target);
  } else {
    const int count = fleet_.Options().count;
    fleet_.SettleWithoutRun(target, FleetOutcome::NotStarted, kExitLocalFailure,
                            count > 0 ? "the station ended after --count " + std::to_string(count)
                                      : "the station stopped before its turn");
  }
  notTaken_ = false;
}

void StationRun::Event(const std::string& idText, const char* change, const std::string& ip,
                       const std::string& networkInterface) {
  if (!fleet_.Output().Json() || fleet_.Output().Quiet()) return;
  nlohmann::ordered_json fields = {{"change", change}};
  if (!ip.empty()) fields["ip"] = ip;
  if (!networkInterface.empty()) fields["interface"] = networkInterface;
  fleet_.AdapterOutput(idText)->Row("", "station", fields);
}

void StationRun::Pump() {
  const auto parallel = fleet_.Options().parallel;
  while (!ending_ && !fleet_.Sessions().Stopping() && !fleet_.StartsStopped() && !waiting_.empty() &&
         running_ < parallel) {
    StationFleet::Target* target = waiting_.front();
    const bool canary = std::find(canaries_.begin(), canaries_.end(), target) != canaries_.end();
    // The canaries come first: the others wait until every canary has completed.
    if (canariesRunning_ > 0 && !canary) break;
    waiting_.pop_front();
    ++running_;
    runs_.Add();
    asio::co_spawn(fleet_.Sessions().Io(), RunTarget(*target), [this](std::exception_ptr thrown) {
      if (thrown && !runFailure_) runFailure_ = thrown;
      runs_.Done();
    });
  }
}

asio::awaitable<void> StationRun::RunTarget(StationFleet::Target& target) {
  const bool canary = std::find(canaries_.begin(), canaries_.end(), &target) != canaries_.end();
  ReportRow row;
  try {
    row = co_await fleet_.RunOne(target);
  } catch (const std::exception&) {
    --running_;
    busy_.erase(target.idText);
    Forget(target);
    End();
    throw;
  }
  --running_;
  busy_.erase(target.idText);
  if (row.outcome == FleetOutcome::Complete) presence_.Programmed(target.idText, Clock::now());
  if (canary && --canariesRunning_ == 0 &&
      canaries_.size() == static_cast<std::size_t>(fleet_.Options().canary)) {
    if (auto verdict = fleet_.CanaryVerdict(canaries_); verdict && !fleet_.StartsStopped()) {
      fleet_.StopStarts(*verdict);
    }
  }
  if (fleet_.StartsStopped()) End();
  Forget(target);
  Pump();
}

void StationRun::Forget(const StationFleet::Target& target) {
  if (std::find(canaries_.begin(), canaries_.end(), &target) != canaries_.end()) return;
  targets_.remove_if([&target](const StationFleet::Target& kept) { return &kept == &target; });
}

void StationRun::Recorded(const ReportRow& row) {
  screen_.Ended(row);
  if (notTaken_) return;
  ++ended_;
  const int count = fleet_.Options().count;
  if (count > 0 && ended_ >= count) End();
}

void StationRun::End() {
  if (ending_) return;
  ending_ = true;
  // The survey's wait ends at once, not at the end of its --interval.
  if (survey_ != nullptr) survey_->Interrupt();
}

asio::awaitable<void> StationRun::TickScreen() {
  asio::steady_timer tick(co_await asio::this_coro::executor);
  screenTick_ = &tick;
  while (!over_) {
    tick.expires_after(FleetBoard::kTick);
    AsioError ignored;
    co_await tick.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    if (!over_) screen_.Tick();
  }
  screenTick_ = nullptr;
}

}  // namespace tgu::cli
