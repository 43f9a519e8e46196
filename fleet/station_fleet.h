#pragma once
// The fleet as a station runs on it: the loop, the settings, the progress block, one adapter's
// run, and the rows of adapters that do not run. The station sees no more of the fleet than this.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fleet/fleet_board.h"
#include "fleet/fleet_report.h"
#include "link/asio.h"
#include "link/interface_address.h"
#include "protocol/status_reply.h"
#include "session/run_options.h"
#include "session/run_output.h"
#include "session/same_id_watch.h"
#include "session/session_loop.h"

namespace tgu::cli {

class StationFleet {
 public:
  // An adapter to program.
  struct Target {
    AdapterId id;
    std::string idText;
    std::optional<ReplyBytes> located;  // nothing: it did not answer
    // The PC's interface it answered on; its requests leave by it alone.
    std::optional<platform::InterfaceAddress> networkInterface = std::nullopt;
    bool settled = false;  // its row is written without a run
    // Another adapter answered as its ID before its run began: the run ends at once.
    std::optional<AddressConflict> conflict = std::nullopt;
    bool Runs() const { return located && !settled; }
  };

  // Why no more adapters start, if they do not.
  struct StopStarting {
    std::string detail;
    int exit = 0;
  };

  // The run's sessions on the loop: the station's survey and its adapters' runs join them.
  virtual SessionGroup& Sessions() = 0;
  virtual const RunOptions& Options() const = 0;
  // The image's SHA-256, lower-case hex.
  virtual const std::string& Sha256() const = 0;
  virtual RunOutput& Output() = 0;
  virtual FleetBoard& Board() = 0;
  virtual const std::string& Host() const = 0;
  virtual std::optional<std::uint32_t> MulticastInterface() const = 0;
  // Called with each row as the report takes it.
  virtual void SetOnRecorded(std::function<void(const ReportRow&)> onRecorded) = 0;
  // Why no more adapters start, once they do not.
  virtual const std::optional<StopStarting>& StartsStopped() const = 0;
  virtual void StopStarts(StopStarting why) = 0;
  // The canaries' failures, if any: "canary failed: 00A3 (adapter-error)".
  virtual std::optional<StopStarting> CanaryVerdict(const std::vector<Target*>& canaries) const = 0;
  // One adapter's run, and the recording of its end spawned; its row.
  virtual asio::awaitable<ReportRow> RunOne(const Target& target) = 0;
  // Until the last adapter's end is recorded.
  virtual asio::awaitable<void> ConcludingDone() = 0;
  // Rows without a run: an adapter that must not be programmed (no answer, an ID at two
  // addresses, no single adapter's address), one left out, one not started.
  virtual void SettleUnprogrammable(Target& target, const std::vector<AddressConflict>& conflicts,
                                    bool hostIsLoopback) = 0;
  virtual void SettleWithoutRun(Target& target, FleetOutcome outcome, int exit,
                                const std::string& detail) = 0;
  virtual void SettleNotStarted(Target& target) = 0;
  // A second adapter answered as the target's ID: its run stops at once or never begins.
  virtual void Conflicted(Target& target, const AddressConflict& conflict) = 0;
  // An adapter's own lines: its ID in front.
  virtual std::unique_ptr<RunOutput> AdapterOutput(const std::string& idText) = 0;
  // What the station's end tells the fleet's result.
  virtual void SetProgrammingSeconds(double seconds) = 0;
  virtual void SetSurveyFailure(CommandResult failure) = 0;

 protected:
  ~StationFleet() = default;
};

}  // namespace tgu::cli
