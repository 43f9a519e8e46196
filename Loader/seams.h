#pragma once
// The narrow interfaces through which the controller reaches the outside world. Each has one real
// implementation (Qt widgets, QTimer or an Asio timer, the UDP link) and one test double. The
// link's own (Link, ReceiveSink, HandOff) live with the link, which implements them.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "link/link_seams.h"
#include "protocol/status_reply.h"

namespace tgu {

// The window's controls that the controller reads or sets. The names are the widgets' object names.
enum class ControlName {
  ESource,
  BSource,
  BProgram,
  Memo1,
  CTGUselect,
  CBIPaddr,
  EIPAddr,
  BUpdateTGU,
  BLDR_Mode,
  StopCapture,
  Locate,
  BResetTGU,
};
std::string_view ObjectName(ControlName control);

// How a programming run ended.
enum class RunOutcome {
  None,
  Complete,
  NotInLoaderMode,
  RecordError,
  Timeout,
  ReadError,
  Aborted,
  SendError,  // the first record could not be sent
};

// Progress of a programming run, for a bar and a short status text. Shown only, never logged.
struct ProgramProgress {
  bool running = false;
  RunOutcome outcome = RunOutcome::None;  // set once the run has ended
  std::uint64_t recordsSent = 0;   // records sent as new records (not counting retransmissions)
  std::uint64_t recordsTotal = 0;  // records in the file
  int attempt = 1;                 // transmissions of the record in flight, 1 to 5
  int attemptsAllowed = 5;
  int retryIntervalMs = 5000;
  std::uint64_t retransmissions = 0;  // records sent again after their acknowledgement timed out
};

// The operator's side. Setting a state through this seam never runs a handler: the controller
// applies the toolkit's rules (which change counts as a click) itself.
class Controls {
 public:
  virtual ~Controls() = default;

  virtual bool IsEnabled(ControlName control) const = 0;
  virtual void SetEnabled(ControlName control, bool enabled) = 0;
  virtual bool IsChecked(ControlName control) const = 0;
  virtual void SetChecked(ControlName control, bool checked) = 0;
  // ESource, EIPAddr and the selector's edit text.
  virtual std::string Text(ControlName control) const = 0;
  virtual void SetText(ControlName control, const std::string& text) = 0;

  // The selector's list. The controller keeps it sorted and says where each new item goes.
  virtual void InsertSelectorItem(int index, const std::string& text) = 0;
  virtual void ClearSelector() = 0;  // items, current item and text
  virtual int SelectorItemIndex() const = 0;
  virtual void SetSelectorItemIndex(int index) = 0;  // also shows that item's text

  // The log. The controller bounds its length.
  virtual void ClearLog() = 0;
  virtual void AppendLogLine(const std::string& line) = 0;
  virtual void RemoveFirstLogLine() = 0;

  virtual void SetTitle(const std::string& title) = 0;
  // The firmware open dialog, modal; nothing when cancelled. Replies are still handled meanwhile.
  virtual std::optional<std::string> ChooseFirmwareFile(const std::string& lastChoice) = 0;
  // A modal error box with an OK button and the application's title as caption.
  virtual void ShowErrorBox(const std::string& text) = 0;
  virtual void ShowProgress(const ProgramProgress& progress) = 0;
};

// The device behind Timer1: fires its expiry callback every interval while running. Starting it
// again counts the whole interval from that moment.
class TimerDevice {
 public:
  virtual ~TimerDevice() = default;
  virtual void SetExpiryCallback(std::function<void()> callback) = 0;
  virtual void Start(int intervalMs) = 0;
  virtual void Stop() = 0;
  virtual bool IsRunning() const = 0;
};

}  // namespace tgu
