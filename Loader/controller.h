#pragma once
// The controller: every piece of the tool's state, owned here and touched only on the main thread.
// The window and the command line drive it; it reaches the outside only through the seams.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "Loader/seams.h"
#include "protocol/command_frame.h"
#include "protocol/status_reply.h"
#include "registry/adapter_table.h"

namespace tgu {

inline constexpr const char* kWindowTitle = "Darvelo Encrypted Ethernet Loader Utility";
inline constexpr const char* kDefaultTargetAddress = "230.10.10.11";

// Text of the error box for an error that escaped a handler: a full stop is appended when the
// text's last character sorts after ".".
std::string ErrorBoxText(const std::string& message);

// A press that the controller refuses before anything is sent, with the reason as its text: the
// selected adapter reports 0000, which every adapter takes as its own.
class RequestRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using RecordBuffer = std::array<std::uint8_t, 256>;

// What a reply is reported and stored as: the receive buffer with a zero after the reply, so that
// bytes of longer, earlier datagrams stay behind it as they were.
ReplyBytes ReplyWorkingCopy(const ReplyBytes& replyBuffer, int replyLength);

// Which handler Timer1 runs when it expires.
enum class Timer1Handler { None, DiscoverySupervisor, ProgramSupervisor };

// Timing of the record supervisor; the window keeps the defaults, the command line may set them.
struct SupervisorSettings {
  int captureIntervalMs = 500;
  int ackTimeoutMs = 5000;
  int transmissions = 5;  // the last expiry fails the run
};

class Controller : private ReceiveSink {
 public:
  Controller(Controls& controls, TimerDevice& timer, Link& link);
  ~Controller() override;
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Start-up with the target address already read; activates the link and the receive thread.
  void FormCreate(const std::string& host);
  // Abandons any run and stops the receive thread; from here on nothing is sent or logged.
  void FormClose();

  // Operator handlers. Run them through RunHandler so that an escaping error shows the error box.
  void LocateClick();
  void BLDR_ModeClick();
  void StopCaptureClick();
  void BSourceClick();
  void BProgramClick();
  void CBIPaddrClick();
  void BUpdateTGUClick();
  void BResetTGUClick();
  void CTGUselectChange();

  // The toolkit's boundary: an error that escapes an operator or timer handler becomes an error
  // box.
  template <typename Handler>
  void RunHandler(Handler&& handler) {
    try {
      handler();
    } catch (const std::exception& error) {
      controls_.ShowErrorBox(ErrorBoxText(error.what()));
    }
  }
  void RunHandler(void (Controller::*handler)()) {
    RunHandler([this, handler] { (this->*handler)(); });
  }

  // Timer1 expired: runs its current handler.
  void Timer1Expired();
  void DiscoverySupervisor();
  void ProgramSupervisor();

  // The reply dispatcher, on the main thread; errors escape to the hand-off boundary.
  void ProcessReply(const ReplyBytes& replyBuffer, int replyLength);

  // Shared operations.
  void LogLine(const std::string& text);
  void LogStatusFlags(std::uint16_t statusWord);
  void ApplyAdapterState(std::uint16_t statusWord);
  void LockAdapterControls();

  // Registry.
  int FindSelectedAdapter() const;
  void ShowSelectedAddress();
  void ReportStatus(const ReplyBytes& record);
  void AddAdapterRecord(const ReplyBytes& record);
  void UpdateAdapterRecord(const ReplyBytes& record);

  // Frames.
  // 0, with nothing written, when no adapter is selected or the selected one reports 0000.
  int BuildTargetHeader();
  void SendReset();
  // A status request to the selected adapter alone (not a window's button: the command line asks
  // an adapter again whether a change took). Nothing is sent when no adapter is selected.
  void SendStatusRequest();
  void SendSetAddress();
  // False when no adapter of its own is selected: nothing went out.
  bool SendDataRecord(const RecordBuffer& record);

  // Read access for the window, the command line and tests.
  const AdapterTable& Adapters() const { return adapterTable_; }
  const SelectorItems& SelectorList() const { return selectorItems_; }
  std::uint16_t ControlSeq() const { return controlSeq_.Value(); }
  ControlSeqCounter& ControlSeqForTesting() { return controlSeq_; }
  // A session that starts from an answer to a status request sent by someone else (a fleet's
  // survey) counts that request as its own, so its frames carry what they would alone.
  void CountStatusRequestSentElsewhere() { controlSeq_.Increment(); }
  AdapterId TargetId() const { return targetId_; }
  bool TargetInLoaderMode() const { return targetInLoaderMode_; }
  bool FirmwareSelected() const { return firmwareSelected_; }
  bool FirmwareOpen() const { return firmwareOpen_; }
  const std::string& FirmwarePath() const { return firmwarePath_; }
  int RetryCount() const { return retryCount_; }
  Timer1Handler Timer1CurrentHandler() const { return timer1Handler_; }
  const ProgramProgress& Progress() const { return progress_; }

  void SetSupervisorSettings(const SupervisorSettings& settings) { supervisor_ = settings; }
  // Before start-up: room for this many adapters instead of the window's seventeen.
  void SetAdapterCapacity(int slots) { adapterTable_ = AdapterTable(slots); }

 private:
  void OnReply(const ReplyBytes& replyBuffer, int replyLength) override;
  void OnReceiveFailed(const std::string& error) override;

  // While a run, or a capture of a chosen adapter, is under way, only the operator moves the
  // selection: the next request is built for it, and no reply may send that elsewhere.
  bool SelectionHeld() const;
  // Raises RequestRefused when the selected adapter reports 0000: a request to it would reach
  // every adapter. The action completes "cannot be ... on its own".
  void RefuseEveryAdapterSelected(const std::string& action) const;
  // Lists a replying adapter; false when the table has no room left for it.
  bool RegisterAdapter(const ReplyBytes& record, const std::string& idText);
  void LogStatusReport(const StatusReply& fields, const std::string& idText);
  // The status report of another adapter's reply during a capture or a run: listed and logged as
  // always, but the selection stays with the adapter the operation addresses.
  void ReportOtherAdapter(const ReplyBytes& record);

  // Changing the box's checked state counts as a click: the handler runs when the state changes.
  void SetCBIPaddrChecked(bool checked);
  void SendFrame(std::size_t length);
  // A run's first record; when it cannot be sent the run ends before it began.
  void SendFirstRecord();
  void SetTitle();

  // Timer1 as the window's one timer: a handler, an interval and an enabled state.
  void Timer1Stop();
  void Timer1Start();
  void Timer1Arm(Timer1Handler handler, int intervalMs);

  // Firmware programming.
  void ProcessRecordReply(const ReplyBytes& replyBuffer, int replyLength, std::uint16_t statusWord);
  bool OpenFirmware();
  void CloseFirmware(RunOutcome outcome = RunOutcome::Aborted);
  // The next record into RecordBuffer; nothing when the read failed, which has ended the run.
  std::optional<std::size_t> ReadRecord();
  // Arms the record supervisor, then sends RecordBuffer.
  void SendSupervisedRecord();
  // Ends the run: the line, the stored status of the selected adapter applied, the file closed.
  void FailRun(const std::string& line, RunOutcome outcome);
  void PublishProgress(bool now);

  Controls& controls_;
  TimerDevice& timer_;
  Link& link_;

  CommandFrame commandFrame_{};
  ControlSeqCounter controlSeq_;
  AdapterId targetId_;
  // The adapter the latest capture request went to; 0000 when it went to every adapter.
  AdapterId captureTarget_;

  AdapterTable adapterTable_;
  SelectorItems selectorItems_;

  bool targetInLoaderMode_ = false;
  bool firmwareSelected_ = false;
  bool firmwareOpen_ = false;

  std::FILE* firmwareFile_ = nullptr;
  std::string firmwarePath_;
  std::string lastDialogChoice_;
  RecordBuffer recordBuffer_{};
  // The firmware file's buffer (the file is closed before it goes). Records are read one at a time
  // as their acknowledgements come: 1 KiB still takes dozens of them per read, where the library's
  // own 4 KiB would be a fifth of a fleet session's memory.
  std::array<char, 512> readBuffer_{};
  int retryCount_ = 0;

  Timer1Handler timer1Handler_ = Timer1Handler::None;
  int timer1Interval_ = 0;
  SupervisorSettings supervisor_;

  int logLineCount_ = 0;
  bool closing_ = false;
  ProgramProgress progress_;
  std::chrono::steady_clock::time_point lastProgressPublish_{};
};

}  // namespace tgu
