#pragma once
// One adapter's session of tgu-cli: its own controller, socket and Timer1 on the loop that runs
// every session, driven through the operator's handlers as the window's buttons would drive it.
// The session is a coroutine: it reads as the operator's steps one after another, and each wait
// gives the loop to the other sessions until a reply, an expiry or Ctrl-C moves its state.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Loader/controller.h"
#include "link/asio.h"
#include "session/asio_timer.h"
#include "session/asio_udp_link.h"
#include "session/late_ack_watch.h"
#include "session/progress_figures.h"
#include "session/reply_focus.h"
#include "session/run_options.h"
#include "session/run_output.h"
#include "session/same_id_watch.h"
#include "session/session_panel.h"
#include "session/survey_answers.h"

namespace tgu::cli {

// A firmware file that can be programmed: a regular file (or a link to one) that can be read and
// is not empty. The error text otherwise; size receives the file's size.
std::optional<std::string> CheckFirmwareFile(const std::string& path, std::uintmax_t& size);

// What a session is doing, for a display that follows many.
enum class SessionStage { Capturing, Programming };

class AdapterSession {
 public:
  using Clock = std::chrono::steady_clock;
  // Stands between the controller and the real Timer1, so that a test can provoke what no adapter
  // can: a supervisor switched off during a run.
  using TimerFilter = std::function<std::unique_ptr<TimerDevice>(TimerDevice& real)>;

  AdapterSession(asio::io_context& io, const RunOptions& options, RunOutput& output,
                 ProgressView* progress = nullptr, const TimerFilter& timerFilter = {});
  // Stops reception before anything it reaches goes away.
  ~AdapterSession();
  AdapterSession(const AdapterSession&) = delete;
  AdapterSession& operator=(const AdapterSession&) = delete;

  // Start-up as the window's: raises when no socket can be made. Requests to a multicast group
  // leave by the interface with the local address multicastInterface, when one is given.
  void Open(const std::string& host, std::optional<std::uint32_t> multicastInterface = {});
  asio::awaitable<CommandResult> Run();

  // Ends the session's waits as Ctrl-C does ("interrupted").
  void Interrupt();
  // When the session is the only one on its loop, a reply is awaited in the read itself, for a
  // moment, before the loop's wait: a record then costs a send and a receive, as for the minimal
  // client, instead of a failed read, a re-arm and a wait besides.
  void SetAloneOnLoop(bool alone) { link_.SetPatientReads(alone); }
  // Whether the command sent its adapter anything that may change it (a capture request, a record,
  // an address, a reset): then it is an operation the history keeps, whatever its outcome.
  bool Attempted() const { return attempted_; }
  // The address the adapter reported before the command changed anything.
  const std::optional<IpAddress>& AddressBefore() const { return addressBefore_; }
  // Whether Ctrl-C (or Interrupt) reached the session.
  bool Interrupted() const { return interrupted_; }
  // Instead of a status request of its own, the command starts from this answer of its adapter to
  // an earlier one (a fleet's locate), as if it had just come in.
  void StartFrom(const ReplyBytes& located) { located_ = located; }
  void SetStageObserver(std::function<void(SessionStage)> observer) {
    stageObserver_ = std::move(observer);
  }
  void SetProgressObserver(std::function<void(const ProgramProgress&)> observer) {
    progressObserver_ = std::move(observer);
  }
  // A program command ends at once, exit 1, when its adapter's ID answers from a second address:
  // found by the session itself, or given here by whoever heard it (a station's survey).
  void AddressConflictFound(const AddressConflict& conflict) { sameId_.Conflict(conflict); }
  const std::optional<AddressConflict>& AddressConflictSeen() const { return sameId_.Found(); }

  // A status request to every adapter and the wait for the answers: the whole --wait, or, when
  // adapters are named, until all of them answered and late answers have landed. With repeat, the
  // request goes out again while it waits (after 250 ms, then doubling), and an answer to any copy
  // counts. An ID that answers from two addresses is warned about. Nothing, or the local failure
  // that ended it.
  asio::awaitable<std::optional<CommandResult>> Survey(const std::vector<AdapterId>& wanted,
                                                       bool repeat = true);
  // Every adapter's latest answer so far, in ID order (ID 0000 too, as it answered).
  std::vector<ReplyBytes> Answered() const;
  // The IDs that answered the survey from more than one address.
  std::vector<AddressConflict> Conflicts() const { return surveyAnswers_.Conflicts(); }
  // Sees every answer to a survey's request as it comes, whichever copy it answers.
  void SetSurveyObserver(std::function<void(const ReplyBytes&)> observer) {
    surveyAnswers_.SetAnswerObserver(std::move(observer));
  }
  // The PC's interface that this adapter answered on (or the one named); nothing when unknown,
  // as for an adapter reached through a unicast host.
  std::optional<platform::InterfaceAddress> InterfaceOf(AdapterId id) const {
    return link_.Control().InterfaceOf(id);
  }
  // From now on, each adapter and interface that an answer to a survey came in on, once each
  // since the last call (a station learns where each unit is now, not where its ID first was).
  void KeepHeardInterfaces() { link_.KeepHeardInterfaces(); }
  std::vector<std::pair<AdapterId, platform::InterfaceAddress>> TakeHeardInterfaces() {
    return link_.TakeHeardInterfaces();
  }

  // After the command changed its adapter's address: what asking it again showed.
  struct AddressConfirmation {
    std::optional<CommandResult> failure;  // a local failure or an interrupt ended the asking
    std::optional<IpAddress> reported;     // its latest answer's address; nothing: no answer
    int requests = 0;                      // status requests sent
    bool confirmed = false;                // it reported the address wanted
  };
  // Status requests to the command's adapter alone (again after 250 ms, then after twice as long
  // each time) until it reports wanted, or --wait has passed.
  asio::awaitable<AddressConfirmation> ConfirmAddress(const IpAddress& wanted);

 private:
  using MaybeFailure = asio::awaitable<std::optional<CommandResult>>;

  asio::awaitable<CommandResult> Locate();
  asio::awaitable<CommandResult> Capture();
  asio::awaitable<CommandResult> Program();
  // Program's steps up to its result; Program adds what the run did, however it ended.
  asio::awaitable<CommandResult> ProgramSteps();
  // The counts and the outcome of the run in the result, as a fleet's report row has them, also
  // for a run cut short.
  void DescribeRun(CommandResult& result);
  asio::awaitable<CommandResult> SetIp();
  asio::awaitable<CommandResult> Reset();

  // Status request, then the wait for this command's adapter; nothing when it answered. With an
  // answer to start from, that answer instead.
  MaybeFailure Discover();
  void Report(SessionStage stage) const {
    if (stageObserver_) stageObserver_(stage);
  }
  // The operator picks the adapter in the selector.
  void Select();
  // Capture until loader mode; nothing when the adapter reports it.
  MaybeFailure CaptureTarget();
  // The operator presses a button; nothing when no error box came up.
  std::optional<CommandResult> Press(void (Controller::*handler)());
  // Runs an operator's handler behind the toolkit's boundary, except that a request the
  // controller refuses to address is kept as the command's bad input, not a local failure.
  void RunPress(void (Controller::*handler)());
  // Gives the loop to others until done() holds, the deadline passes or something broke locally.
  asio::awaitable<bool> WaitUntil(std::function<bool()> done, Clock::time_point deadline);
  // Waits until the deadline or until something happens that may have moved the session's state.
  asio::awaitable<void> Pause(Clock::time_point deadline);
  // A reply, an expiry or an interrupt: ends the pause, if any.
  void Wake();
  // A refused request (bad input), or: standard output failed, an error box, reception ended on
  // a socket error, or an interrupt: the local failure it means.
  std::optional<CommandResult> LocalFailure() const;
  // A run or a capture under way without its supervisor armed would wait for ever on a silent
  // adapter, since nothing else ends it.
  std::optional<CommandResult> SupervisorLost() const;
  // The survey's status request, sent again while the wait lasts, and the wait for its answers.
  MaybeFailure AwaitSurvey(const std::vector<AdapterId>& wanted, bool repeat);
  // One warning for each ID that answered the survey from more than one address.
  void WarnAddressConflicts();
  // One warning for each adapter heard on a second interface, once: it stays on the first.
  void WarnInterfaceClashes();
  // An adapter's row for the output, with the interface it answered on.
  AdapterRow Describe(const ReplyBytes& record) const;
  // Whatever ends a wait early: a local failure, a lost supervisor or a second adapter with the
  // command's ID.
  std::optional<CommandResult> Broken() const;
  // "adapter 00A1 answered from 10.0.0.161 and 10.0.0.162: more than one adapter has this ID"
  void WarnAddressConflict(const AddressConflict& conflict);
  std::optional<CommandResult> SameIdFailure() const;
  // Keeps running while replies still come in, so late answers to the status request land
  // before anything is selected.
  asio::awaitable<void> Settle(Clock::time_point deadline);
  // The stored record of the command's adapter, if it answered.
  std::optional<ReplyBytes> AdapterRecord() const;
  // Waits for the adapter's reply of this type to the latest request.
  asio::awaitable<std::optional<ReplyBytes>> WaitForReply(std::uint8_t type,
                                                          Clock::time_point deadline);
  // Makes a request and waits --ack-timeout for its reply of this type, --tries times in all, as
  // a record is supervised. Nothing when no reply came, or on a failure, which is then set.
  asio::awaitable<std::optional<ReplyBytes>> Exchange(std::uint8_t type,
                                                      std::function<void()> request,
                                                      std::optional<CommandResult>& failure);
  // "adapter 00A1 did not confirm the reset (5 requests, 5000 ms each)"
  std::string Unconfirmed(const std::string& what) const;
  void StartProgressTicks();
  // A record went out again, or a late acknowledgement showed it reached the adapter twice: the
  // first few records are named, one line each, and the rest counted when the run ends.
  void WarnStoredTwice(const StoredAgain& record);
  void WarnStoredTwiceLeftOut();

  const RunOptions& options_;
  RunOutput& output_;

  // The loop outlives the session: a tick's handler that runs after it is gone finds this expired.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
  asio::steady_timer wake_;  // the pause of the session's current wait
  bool pausing_ = false;
  asio::steady_timer progressTick_;
  bool interrupted_ = false;
  std::optional<std::string> refused_;  // why the controller refused a press
  bool attempted_ = false;
  std::optional<IpAddress> addressBefore_;
  std::optional<ReplyBytes> located_;
  std::function<void(SessionStage)> stageObserver_;
  std::function<void(const ProgramProgress&)> progressObserver_;
  std::vector<std::uint64_t> namedStoredTwice_;  // the records named in a warning
  std::optional<Clock::time_point> runStart_;    // when the first record went out

  AsioTimerDevice asioTimer_;
  std::unique_ptr<TimerDevice> filteredTimer_;
  TimerDevice& timer_;
  AsioUdpLink link_;
  SameIdWatch sameId_;
  LateAckWatch ackWatch_;
  SurveyAnswers surveyAnswers_;
  SessionPanel panel_;
  ReplyFocus replyFocus_;
  ProgressView* progress_;  // nothing: the run's progress is shown by whoever observes it
  Controller controller_;
  bool opened_ = false;
};

}  // namespace tgu::cli
