#pragma once
// An address plan's run, or a single set-ip's as a plan of one: the plan read, a status request
// (repeated through --wait) to find every adapter, all checks at once, then, unless --dry-run or a
// check failed, each adapter's address changed on a session of its own, at most --parallel at a
// time and never before the adapters whose addresses it takes have given them up; each change
// confirmed by asking its adapter again, recorded in the history and written as a row of the
// report. Ctrl-C interrupts every session and marks what did not finish.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fleet/address_plan.h"
#include "fleet/address_plan_check.h"
#include "fleet/fleet_history.h"
#include "fleet/plan_report.h"
#include "history/history_record.h"
#include "link/asio.h"
#include "session/adapter_session.h"
#include "session/session_loop.h"

namespace tgu::cli {

// Reads and checks the plan, then (unless --dry-run) changes and confirms each adapter's address,
// writes the report and a history record per change; the plan's result, or for a single set-ip
// its adapter's.
CommandResult RunAddressPlan(const RunOptions& options, RunOutput& output, const std::string& host,
                             std::optional<std::uint32_t> multicastInterface,
                             const FleetHistory& history);

class AddressPlanRun {
 public:
  AddressPlanRun(const RunOptions& options, RunOutput& output, std::string host,
                 std::optional<std::uint32_t> multicastInterface, const FleetHistory& history);
  ~AddressPlanRun();
  AddressPlanRun(const AddressPlanRun&) = delete;
  AddressPlanRun& operator=(const AddressPlanRun&) = delete;

  CommandResult Run();

 private:
  enum class State { Pending, Running, Confirmed, Failed };
  // What the status request found of one adapter.
  struct Found {
    ReplyBytes answer;
    std::optional<platform::InterfaceAddress> interface;
  };
  // How one change ended.
  struct Ended {
    PlanReportRow row;
    CommandResult result;
    bool attempted = false;  // the set-address request went out
    history::HistoryClock::time_point start{};
    history::HistoryClock::time_point end{};
  };

  // The report file's and the plan's own problems, found before anything is sent.
  std::optional<CommandResult> ReadPlan();
  asio::awaitable<void> Survey();
  // The rows of a range, now that the adapters are known; the problem when none is there.
  std::optional<CommandResult> RangeTargets();
  std::vector<SurveyedAdapter> Surveyed() const;
  CommandResult Refused(const nlohmann::ordered_json& problems) const;
  CommandResult DryRunResult() const;

  asio::awaitable<void> ApplyAll();
  asio::awaitable<void> Worker();
  // The next change that may start, in the plan's order; a change that waits for one that
  // failed is settled on the way. Nothing when none may start now; waiting then says whether
  // one may start once a running change has ended.
  std::optional<std::size_t> NextReady(bool& waiting);
  asio::awaitable<void> Apply(std::size_t change);
  asio::awaitable<Ended> Change(std::size_t change);
  // The interface the change's requests leave by: the named one, else the one its adapter
  // answered on.
  std::optional<std::uint32_t> SessionInterface(const CheckedRow& checked) const;
  // The change's result once its confirmation is in.
  CommandResult Confirmed(std::size_t change, const CommandResult& setIp,
                          const AdapterSession::AddressConfirmation& confirmation) const;
  void Settle(std::size_t change, const std::string& outcome, int exit, const std::string& detail);
  PlanReportRow RowOf(const CheckedRow& checked, const std::string& outcome, int exit,
                      const std::string& detail) const;
  history::HistoryRecord RecordOf(const Ended& ended) const;
  void Record(const PlanReportRow& row);
  // A row that ended, and its adapter's result: a line of its own in a plan, the command's result
  // for a single set-ip.
  void Conclude(const PlanReportRow& row, const CommandResult& result);
  // Wakes the workers that wait for a change to end.
  void Changed() { changed_.cancel(); }
  std::unique_ptr<RunOutput> AdapterOutput(const std::string& idText) const;
  CommandResult Summary() const;

  const RunOptions& options_;
  RunOutput& output_;
  std::string host_;
  std::optional<std::uint32_t> multicastInterface_;
  const FleetHistory& history_;
  const bool single_;  // set-ip ID A.B.C.D: one row, its lines and result as a single command's

  SessionLoop loop_;            // first: the sessions' sockets and timers go before it
  asio::steady_timer changed_;  // cancelled whenever a change ends: a waiting worker looks again
  std::vector<PlanRow> rows_;
  std::optional<AddressRange> range_;
  std::map<std::pair<int, int>, Found> found_;
  std::vector<AddressConflict> conflicts_;
  std::optional<CommandResult> surveyFailure_;
  CheckedPlan plan_;
  std::vector<State> states_;  // per change
  std::vector<int> exits_;     // per change, once it ended
  std::unique_ptr<PlanReportWriter> report_;
  std::vector<PlanReportRow> written_;
  std::optional<std::string> reportFailure_;
  std::optional<CommandResult> singleResult_;
};

}  // namespace tgu::cli
