// Locate (a status request to every adapter) and capture (the loader-mode request, repeated every
// 500 ms until the adapter reports loader mode or the operator stops it).
#include "Loader/controller.h"

namespace tgu {

void Controller::LocateClick() {
  WriteRequestHeader(commandFrame_, AdapterId{}, controlSeq_.Value());
  controlSeq_.Increment();
  commandFrame_[frame::kCodeOffset] = code::kStatus;
  SendFrame(frame::kPlainLength);
}

void Controller::SendStatusRequest() {
  const int pos = BuildTargetHeader();
  if (pos == 0) return;
  commandFrame_[static_cast<std::size_t>(pos)] = code::kStatus;
  SendFrame(frame::kPlainLength);
}

void Controller::BLDR_ModeClick() {
  if (firmwareOpen_) {
    // The timer is about to supervise the capture instead, so the run ends completely first: its
    // locked controls come back and its supervisor stops even if the capture cannot be sent.
    FailRun("  Programming Aborted", RunOutcome::Aborted);
    Timer1Stop();
  }
  controls_.SetEnabled(ControlName::StopCapture, true);
  const int slot = FindSelectedAdapter();
  AdapterId target{};
  if (slot >= 0) {
    target = adapterTable_.IdAt(slot);
    targetId_ = target;
  }
  captureTarget_ = target;
  WriteRequestHeader(commandFrame_, target, controlSeq_.Value());
  controlSeq_.Increment();
  commandFrame_[frame::kCodeOffset] = code::kCapture;
  SendFrame(frame::kPlainLength);
  Timer1Arm(Timer1Handler::DiscoverySupervisor, supervisor_.captureIntervalMs);
}

void Controller::DiscoverySupervisor() {
  Timer1Stop();
  try {
    BLDR_ModeClick();
  } catch (const IntegerOverflow&) {
    // The counter is back at 0: the same capture goes out at once and the repetition goes on.
    BLDR_ModeClick();
  }
}

void Controller::StopCaptureClick() {
  // Disabled during a run, but a run's supervisor is never the capture's to stop.
  if (!firmwareOpen_) Timer1Stop();
  controls_.SetEnabled(ControlName::StopCapture, false);
  controls_.SetEnabled(ControlName::BLDR_Mode, true);
}

}  // namespace tgu
