#include "Loader/controller.h"

#include <array>

namespace tgu {
namespace {

// The log keeps at most this many lines; the test comes before the append, hence 101.
constexpr int kLogLineLimit = 100;

// Indexed by the numeric value of ControlName, so the order here must match the enum exactly.
constexpr std::array<std::string_view, 12> kObjectNames{
    "ESource", "BSource",    "BProgram",  "Memo1",       "CTGUselect", "CBIPaddr",
    "EIPAddr", "BUpdateTGU", "BLDR_Mode", "StopCapture", "Locate",     "BResetTGU"};

}  // namespace

std::string_view ObjectName(ControlName control) {
  return kObjectNames.at(static_cast<std::size_t>(control));
}

std::string ErrorBoxText(const std::string& message) {
  // The text is UTF-8: a character beyond ASCII ends in a byte of 0x80 or more, and its code
  // point is above '.' too, so the last byte read unsigned decides as the last character does.
  // Read as a signed char it is negative, and a localized error would never get its stop.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + '.';
  return message;
}

Controller::Controller(Controls& controls, TimerDevice& timer, Link& link)
    : controls_(controls), timer_(timer), link_(link) {
  timer_.SetExpiryCallback([this] { Timer1Expired(); });
}

Controller::~Controller() {
  // FormClose nulls the pointer after closing, so a file is not closed twice when both run.
  if (firmwareFile_ != nullptr) std::fclose(firmwareFile_);
}

void Controller::FormCreate(const std::string& host) {
  targetInLoaderMode_ = false;
  link_.Activate(host);
  controls_.ClearLog();
  logLineCount_ = 0;
  // Must follow the clearing and the count reset, or this line would be wiped or miscounted.
  LogLine("Target address: " + host);
  selectorItems_.Clear();
  controls_.ClearSelector();
  controls_.SetText(ControlName::EIPAddr, "");
  LockAdapterControls();
  // LockAdapterControls has just disabled Locate, so this has to come after it.
  controls_.SetEnabled(ControlName::Locate, true);
  controls_.SetEnabled(ControlName::StopCapture, false);
  targetId_ = AdapterId{};
  firmwareSelected_ = false;
  firmwareOpen_ = false;
  link_.StartReceiving(*this);
  controlSeq_.Reset();
}

void Controller::FormClose() {
  // Stopping the receive thread lets pending replies and timer events run on this thread; they
  // must find the run already abandoned, so nothing goes out once the close has begun.
  closing_ = true;
  Timer1Stop();
  if (firmwareFile_ != nullptr) std::fclose(firmwareFile_);
  firmwareFile_ = nullptr;
  firmwareOpen_ = false;
  link_.StopReceiving();
}

void Controller::OnReply(const ReplyBytes& replyBuffer, int replyLength) {
  if (closing_) return;
  // An error ends this one dispatch; reception goes on with the next datagram.
  try {
    ProcessReply(replyBuffer, replyLength);
  } catch (const std::exception& error) {
    LogLine(std::string("**ERROR ") + error.what());
  }
}

void Controller::OnReceiveFailed(const std::string& error) {
  if (closing_) return;
  LogLine("**ERROR " + error);
}

void Controller::LogLine(const std::string& text) {
  if (closing_) return;
  if (logLineCount_ > kLogLineLimit) {
    controls_.RemoveFirstLogLine();
    --logLineCount_;
  }
  controls_.AppendLogLine(text);
  ++logLineCount_;
}

void Controller::LogStatusFlags(std::uint16_t statusWord) {
  // Several bits may be set at once; each match gets its own line, in table order.
  for (const StatusFlag& flag : kStatusFlags) {
    if ((statusWord & flag.mask) != 0) LogLine(std::string(flag.line));
  }
}

void Controller::SetCBIPaddrChecked(bool checked) {
  if (controls_.IsChecked(ControlName::CBIPaddr) == checked) return;
  // The new state is stored before the handler runs, so the handler sees the box as it now stands.
  controls_.SetChecked(ControlName::CBIPaddr, checked);
  CBIPaddrClick();
}

void Controller::ApplyAdapterState(std::uint16_t statusWord) {
  targetInLoaderMode_ = false;
  controls_.SetEnabled(ControlName::Locate, true);
  controls_.SetEnabled(ControlName::BLDR_Mode, true);
  controls_.SetEnabled(ControlName::BResetTGU, true);
  controls_.SetEnabled(ControlName::BProgram, false);
  controls_.SetEnabled(ControlName::CBIPaddr, true);
  // Unchecking may run CBIPaddrClick, so the address field and update button are set afterwards
  // and end up disabled whatever the handler did.
  SetCBIPaddrChecked(false);
  controls_.SetEnabled(ControlName::EIPAddr, false);
  controls_.SetEnabled(ControlName::BUpdateTGU, false);
  if ((statusWord & status::kLoaderMode) != 0) {
    // During a run the timer supervises the record in flight and must keep running.
    if (!firmwareOpen_) Timer1Stop();
    controls_.SetEnabled(ControlName::StopCapture, false);
    targetInLoaderMode_ = true;
    // Program needs both a target in loader mode and a chosen file; without either it stays
    // disabled from above.
    if (firmwareSelected_) controls_.SetEnabled(ControlName::BProgram, true);
  }
}

void Controller::LockAdapterControls() {
  targetInLoaderMode_ = false;
  controls_.SetEnabled(ControlName::Locate, false);
  controls_.SetEnabled(ControlName::BResetTGU, false);
  controls_.SetEnabled(ControlName::BProgram, false);
  controls_.SetEnabled(ControlName::CBIPaddr, false);
  SetCBIPaddrChecked(false);
  controls_.SetEnabled(ControlName::EIPAddr, false);
  controls_.SetEnabled(ControlName::BUpdateTGU, false);
}

void Controller::SetTitle() {
  controls_.SetTitle(kWindowTitle);
}

// Sends the first length bytes of the shared commandFrame_, so the frame must be built beforehand
// and length must not exceed its size.
void Controller::SendFrame(std::size_t length) {
  if (closing_) return;
  link_.SendDatagram(std::span<const std::uint8_t>(commandFrame_.data(), length));
}

// Handler and interval are kept, so Timer1Start can resume with the same settings.
void Controller::Timer1Stop() {
  timer_.Stop();
}

void Controller::Timer1Start() {
  // A timer without a handler never fires.
  if (timer1Handler_ != Timer1Handler::None) timer_.Start(timer1Interval_);
}

void Controller::Timer1Arm(Timer1Handler handler, int intervalMs) {
  // Stopping first means that arming with None leaves the timer idle instead of running on at its
  // old interval.
  Timer1Stop();
  timer1Handler_ = handler;
  timer1Interval_ = intervalMs;
  Timer1Start();
}

void Controller::Timer1Expired() {
  if (closing_) return;
  switch (timer1Handler_) {
    case Timer1Handler::DiscoverySupervisor:
      RunHandler(&Controller::DiscoverySupervisor);
      break;
    case Timer1Handler::ProgramSupervisor:
      RunHandler(&Controller::ProgramSupervisor);
      break;
    case Timer1Handler::None:
      break;
  }
}

}  // namespace tgu
