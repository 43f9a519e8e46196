#pragma once
// A fleet run: a status request (repeated while it waits) finds the adapters, then each adapter is
// programmed on a session of its own (its own controller and socket), at most --parallel at a
// time, each ending in a row of the report. Every session, the progress block, Ctrl-C and the
// report share one loop on one thread: nothing is locked, and lines come out one after another.
// Ctrl-C interrupts every session and marks what did not finish.
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fleet/fleet_board.h"
#include "fleet/fleet_history.h"
#include "fleet/fleet_report.h"
#include "fleet/fleet_tally.h"
#include "fleet/station_fleet.h"
#include "link/asio.h"
#include "session/adapter_session.h"
#include "session/run_options.h"
#include "session/run_output.h"
#include "session/session_loop.h"

namespace tgu::cli {

// Programs every adapter the options name and writes the report; the fleet's result.
CommandResult RunFleet(const RunOptions& options, RunOutput& output, ProgressMode progressMode,
                       const std::string& host, std::optional<std::uint32_t> multicastInterface,
                       const FleetHistory& history);

// How a session's result reads in the report.
FleetOutcome OutcomeOf(const CommandResult& result, bool interrupted);

// Coroutines still going on the loop, and a wait for the last of them to end.
class Outstanding {
 public:
  explicit Outstanding(asio::io_context& io) : idle_(io, asio::steady_timer::time_point::max()) {}
  void Add() { ++count_; }
  void Done() {
    if (--count_ == 0) idle_.cancel();
  }
  asio::awaitable<void> AllDone();

 private:
  std::size_t count_ = 0;
  asio::steady_timer idle_;
};

// Runs count coroutines made by make, all at once on the loop, until every one has ended; the
// first exception one of them raised, or none.
asio::awaitable<std::exception_ptr> RunAllOf(asio::io_context& io, std::size_t count,
                                             std::function<asio::awaitable<void>()> make);

class StationRun;

class FleetRun : private StationFleet {
 public:
  // On a loop of its own, or on the given one beside whatever else runs there (a server's
  // connections, say), which then outlives the run.
  FleetRun(const RunOptions& options, RunOutput& output, ProgressMode progressMode,
           std::string host, std::optional<std::uint32_t> multicastInterface,
           const FleetHistory& history, SessionLoop* loop = nullptr);
  ~FleetRun();
  FleetRun(const FleetRun&) = delete;
  FleetRun& operator=(const FleetRun&) = delete;

  // Prepare, then Execute on the loop until the run ends.
  CommandResult Run();
  // Everything that can be found wrong before anything is sent: the failure (nothing was sent),
  // or nothing when the run may go.
  std::optional<CommandResult> Prepare();
  // The run itself, once prepared, as a coroutine of the loop; its result. It ends only when
  // nothing of the run is left on the loop.
  asio::awaitable<CommandResult> Execute();
  // Ends this run alone as Ctrl-C ends it (a station stops; the runs under way are interrupted),
  // while the loop goes on.
  void Stop() { group_.Stop(); }
  bool Stopping() const { return group_.Stopping(); }
  // Sees every row as the report takes it, for a face that shows them as they come.
  void SetRowObserver(std::function<void(const ReportRow&)> observer) {
    rowObserver_ = std::move(observer);
  }
  // The image's SHA-256, once prepared.
  const std::string& Sha256() const override { return sha256_; }

 private:
  // The survey, then the adapters' sessions, at most --parallel at a time.
  asio::awaitable<void> Coordinate();
  // The adapters that run, each on a session of its own, with --parallel of them going at once.
  asio::awaitable<void> ProgramAll();
  // The survey; false when it did not end normally (then the rows are written).
  asio::awaitable<bool> Survey();
  // The adapters found, from the survey's answers; false when the fleet must not go on.
  bool ChooseTargets(
      const std::vector<ReplyBytes>& answered, const std::vector<AddressConflict>& conflicts,
      const std::function<std::optional<platform::InterfaceAddress>(AdapterId)>& interfaceOf);
  // The interface an adapter's own session sends to the group by: the named one, else the one
  // it answered on; nothing (every eligible one) when neither is known.
  std::optional<std::uint32_t> SessionInterface(const Target& target) const;
  // Fewer adapters found than --expect asks for: the failure, naming those found.
  std::optional<CommandResult> TooFewFound() const;
  // A target that must not be programmed gets its row here: no answer, an ID shared by adapters
  // at two addresses, or, with --unicast, an address that is no single adapter's.
  void SettleUnprogrammable(Target& target, const std::vector<AddressConflict>& conflicts,
                            bool hostIsLoopback) override;
  void SettleWithoutRun(Target& target, FleetOutcome outcome, int exit,
                        const std::string& detail) override;
  // With --skip-current: the history's word that the adapter carries this file already.
  std::optional<std::string> AlreadyCurrent(const Target& target) const;
  // The history's record of an adapter's run, from its report row.
  history::HistoryRecord RecordOf(const ReportRow& row) const;
  // An adapter's run as it ended: its row, its result and its own output.
  struct Ended {
    ReportRow row;
    std::optional<CommandResult> result;  // nothing: it never started
    std::unique_ptr<RunOutput> output;
  };

  // Takes the next adapter of the queue that runs, one after another, until none is left.
  asio::awaitable<void> Worker();
  // The queue's adapters, at most --parallel of them at once, until every one has ended.
  asio::awaitable<void> RunWorkers(std::vector<Target*> queue);
  // One adapter's run, and the recording of its end spawned; its row.
  asio::awaitable<ReportRow> RunOne(const Target& target) override;
  // A staged roll-out's view of an adapter's end: with --max-failures, too many stop the starts.
  void NoteEnded(const ReportRow& row);
  // The canaries' failures, if any: "canary failed: 00A3 (adapter-error)".
  std::optional<StopStarting> CanaryVerdict(const std::vector<Target*>& canaries) const override;
  // The highest exit code of the failed runs so far.
  int FailuresExit() const;
  void SettleNotStarted(Target& target) override;
  asio::awaitable<Ended> ProgramOne(const Target& target);
  // A second adapter answered as the target's ID: its run stops at once, or ends before it sends
  // anything when it has not begun, and its row says conflict.
  void Conflicted(Target& target, const AddressConflict& conflict) override;
  // The history's record of an adapter's run first, then its row in the report and its result:
  // whatever the report says ended is in the history too. The next adapter does not wait for it.
  asio::awaitable<void> Conclude(Ended ended);
  // The progress block's redraws, until the run is over.
  asio::awaitable<void> TickBoard();
  // An adapter's row with what is known without its run: an adapter that never ran has no more.
  ReportRow RowOf(const Target& target, FleetOutcome outcome, int exit,
                  const std::string& detail) const;
  void Record(const ReportRow& row);
  RunOptions AdapterOptions(const Target& target) const;
  // An adapter's own lines: its ID in front.
  std::unique_ptr<RunOutput> AdapterOutput(const std::string& idText) override;

  // The rest of what a station takes from the fleet.
  SessionGroup& Sessions() override { return group_; }
  const RunOptions& Options() const override { return options_; }
  RunOutput& Output() override { return output_; }
  FleetBoard& Board() override { return *board_; }
  const std::string& Host() const override { return host_; }
  std::optional<std::uint32_t> MulticastInterface() const override { return multicastInterface_; }
  void SetOnRecorded(std::function<void(const ReportRow&)> onRecorded) override {
    onRecorded_ = std::move(onRecorded);
  }
  const std::optional<StopStarting>& StartsStopped() const override { return stopStarting_; }
  void StopStarts(StopStarting why) override { stopStarting_ = std::move(why); }
  asio::awaitable<void> ConcludingDone() override { return concluding_.AllDone(); }
  void SetProgrammingSeconds(double seconds) override { programmingSeconds_ = seconds; }
  void SetSurveyFailure(CommandResult failure) override { surveyFailure_ = std::move(failure); }

  const RunOptions& options_;
  RunOutput& output_;
  ProgressMode progressMode_;
  std::string host_;
  std::optional<std::uint32_t> multicastInterface_;
  const FleetHistory& history_;
  std::uintmax_t fileSize_ = 0;
  std::string sha256_;

  std::unique_ptr<SessionLoop> ownLoop_;  // first: the sessions' sockets and timers go before it
  SessionLoop& loop_;
  SessionGroup group_;  // this run's sessions, which Stop or Ctrl-C interrupt
  std::unique_ptr<ReportWriter> report_;
  std::unique_ptr<FleetBoard> board_;
  std::unique_ptr<StationRun> station_;  // with --watch; before the board goes

  std::vector<AdapterId> wanted_;    // empty: every adapter that answers
  std::deque<Target> targets_;       // a station adds to it while the others run
  std::vector<Target*> queue_;       // the targets the workers take, in order
  std::size_t next_ = 0;             // the next one a worker takes
  std::vector<ReportRow> failures_;  // rows of the runs that did not complete
  std::optional<StopStarting> stopStarting_;
  TransientLine* transient_ = nullptr;  // what steps aside for a line: the block or the screen
  std::function<void(const ReportRow&)> onRecorded_;
  std::function<void(const ReportRow&)> rowObserver_;
  double programmingSeconds_ = 0;
  bool over_ = false;         // the sessions have ended: the block stops redrawing
  bool aloneOnLoop_ = false;  // one session programs at a time

  Outstanding concluding_{loop_.Io()};  // adapters whose end is still being recorded
  Outstanding ticking_{loop_.Io()};     // the block's redraws, until they have seen the end
  asio::steady_timer* boardTick_ = nullptr;
  FleetTally tally_;                    // of the rows recorded
  // The runs under way, by ID: a second adapter heard with one's ID stops it.
  std::map<std::string, AdapterSession*> sessions_;
  std::optional<std::string> reportFailure_;
  std::optional<CommandResult> surveyFailure_;
};

}  // namespace tgu::cli
