#pragma once
// A fleet run: a status request (repeated while it waits) finds the adapters, then each adapter is
// programmed on a session of its own (its own controller, socket and thread), at most --parallel at
// a time, each ending in a row of the report. Ctrl-C interrupts every session and marks what did
// not finish.
#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/cli_session.h"
#include "cli/fleet_board.h"
#include "cli/fleet_report.h"

namespace tgu::cli {

// The exit code of a fleet: 0 when every adapter completed, else the highest of the adapters'.
int FleetExitCode(const std::vector<ReportRow>& rows);
// How a session's result reads in the report.
FleetOutcome OutcomeOf(const CommandResult& result, bool interrupted);

class FleetRun {
 public:
  FleetRun(const CliOptions& options, Output& output, ProgressMode progressMode, std::string host,
           std::optional<std::uint32_t> multicastInterface);
  ~FleetRun();
  FleetRun(const FleetRun&) = delete;
  FleetRun& operator=(const FleetRun&) = delete;

  CommandResult Run();

 private:
  struct Target {
    AdapterId id;
    std::string idText;
    std::optional<ReplyBytes> located;  // nothing: it did not answer
    bool settled = false;               // its row is written without a run
    bool Runs() const { return located && !settled; }
  };

  // Keeps a session in the list that Ctrl-C reaches for exactly as long as it lives, however it
  // ends: a session gone from the stack must not be interrupted.
  class Enlistment {
   public:
    Enlistment(FleetRun& run, CliSession& session)
        : run_(run), session_(session), enlisted_(run.Enlist(session)) {}
    ~Enlistment() {
      if (enlisted_) run_.Dismiss(session_);
    }
    Enlistment(const Enlistment&) = delete;
    Enlistment& operator=(const Enlistment&) = delete;
    // False when the run was stopping: the session must not start.
    explicit operator bool() const { return enlisted_; }

   private:
    FleetRun& run_;
    CliSession& session_;
    bool enlisted_;
  };

  // On the coordinating thread: the survey, then the adapters' threads.
  void Coordinate();
  // The survey; false when it did not end normally (then the rows are written).
  bool Survey();
  // The adapters found, from the survey's answers; false when the fleet must not go on.
  bool ChooseTargets(const std::vector<ReplyBytes>& answered,
                     const std::vector<AddressConflict>& conflicts);
  // Fewer adapters found than --expect asks for: the failure, naming those found.
  std::optional<CommandResult> TooFewFound() const;
  // A target that must not be programmed gets its row here: no answer, an ID shared by adapters
  // at two addresses, or, with --unicast, an address that is no single adapter's.
  void SettleUnprogrammable(Target& target, const std::vector<AddressConflict>& conflicts,
                            bool hostIsLoopback);
  void SettleWithoutRun(Target& target, FleetOutcome outcome, int exit, const std::string& detail);
  void Worker();
  ReportRow ProgramOne(const Target& target);
  // An adapter's row with what is known without its run: an adapter that never ran has no more.
  ReportRow RowOf(const Target& target, FleetOutcome outcome, int exit,
                  const std::string& detail) const;
  void Record(const ReportRow& row);
  // Ctrl-C: on the main thread.
  void StopAll();
  // Sessions that Ctrl-C must reach; false when the run is stopping (the session must not start).
  bool Enlist(CliSession& session);
  void Dismiss(CliSession& session);
  CliOptions AdapterOptions(const Target& target) const;
  // An adapter's own lines: its ID in front, written under the common lock.
  std::unique_ptr<Output> AdapterOutput(const std::string& idText);

  const CliOptions& options_;
  Output& output_;
  ProgressMode progressMode_;
  std::string host_;
  std::optional<std::uint32_t> multicastInterface_;
  std::string sha256_;

  std::mutex writeLock_;  // every line on the terminal
  std::unique_ptr<ReportWriter> report_;
  std::unique_ptr<FleetBoard> board_;

  std::vector<AdapterId> wanted_;  // empty: every adapter that answers
  std::vector<Target> targets_;
  std::atomic<std::size_t> next_{0};
  double programmingSeconds_ = 0;  // written by the coordinating thread before it ends

  std::mutex mutex_;  // guards what follows
  bool stopping_ = false;
  std::vector<CliSession*> sessions_;
  std::vector<ReportRow> rows_;
  std::optional<std::string> reportFailure_;
  std::optional<CommandResult> surveyFailure_;

  asio::io_context mainIo_;
};

}  // namespace tgu::cli
