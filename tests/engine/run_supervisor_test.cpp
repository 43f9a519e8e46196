// A run keeps its supervisor until the run itself ends: replies, buttons and failed sends never
// leave a run with its file open and no timer.
#include <gtest/gtest.h>

#include "program_rig.h"
#include "random_bytes.h"

namespace tgu::testing {
namespace {

constexpr const char* kTimeoutLine = "FAILED - Comms Timeout Error Programming TGU";

// The run's supervisor is armed and will retransmit the record in flight.
void ExpectSupervised(ProgramRig& rig) {
  // Calling this costs the run five seconds and one of its retransmissions. Tests that go on to
  // count expiries must include it.
  EXPECT_TRUE(rig.controller.FirmwareOpen());
  EXPECT_TRUE(rig.timer.IsRunning());
  EXPECT_EQ(rig.controller.Timer1CurrentHandler(), Timer1Handler::ProgramSupervisor);
  const std::size_t sent = rig.link.sent.size();
  rig.timer.Advance(5000);
  EXPECT_EQ(rig.link.sent.size(), sent + 1);
}

// An erase reply is logged but does not acknowledge the record in flight, so the supervisor keeps
// counting towards its timeout.
TEST(RunSupervisor, EraseRepliesAreReportedButTheRunGoesOn) {
  const std::vector<std::pair<std::uint8_t, const char*>> erases{
      {code::kEraseDevice, "Device Erased"},
      {code::kEraseProgramMemory, "PGM Memory Only Erased"},
      {code::kEraseEeprom, "EEPROM Erased"}};
  for (const auto& [type, line] : erases) {
    SCOPED_TRACE(line);
    ProgramRig rig(WriteFile("erase.dvf", RandomBytes(48, 20)));
    rig.Press(&Controller::BProgramClick);
    rig.Reply(type, kA1, status::kLoaderMode);
    EXPECT_TRUE(rig.Logged(line));
    ExpectSupervised(rig);
    // ExpectSupervised used the first expiry. Three more retransmissions fall at 10, 15 and 20
    // seconds, and the expiry at 25 seconds gives up, logs the timeout and closes the file.
    rig.timer.Advance(20000);
    EXPECT_EQ(rig.panel.log.back(), kTimeoutLine);
    EXPECT_FALSE(rig.controller.FirmwareOpen());
  }
}

// The capture and the run share Timer1. If StopCapture could still stop that timer, the run would
// wait for an acknowledgement forever with its file open.
TEST(RunSupervisor, StopCaptureIsDisabledForTheRunAndCannotStopIt) {
  ProgramRig rig(WriteFile("stop.dvf", RandomBytes(48, 21)));
  rig.Press(&Controller::BLDR_ModeClick);  // capture request unanswered
  ASSERT_TRUE(rig.panel.IsEnabled(ControlName::StopCapture));
  rig.Press(&Controller::BProgramClick);
  EXPECT_FALSE(rig.panel.IsEnabled(ControlName::StopCapture));
  rig.Press(&Controller::StopCaptureClick);  // pressed anyway, as a script or a stale click might
  ExpectSupervised(rig);
}

// A capture request takes the place of a run, so the run must be over before the request is tried.
// Both failures are covered: the counter that throws at 0xFFFF and the link that refuses the
// datagram.
TEST(RunSupervisor, CaptureDuringARunEndsItCompletelyEvenWhenTheCaptureCannotGoOut) {
  for (const bool overflow : {false, true}) {
    SCOPED_TRACE(overflow ? "counter at FFFF" : "network unreachable");
    ProgramRig rig(WriteFile("capture-fail.dvf", RandomBytes(48, 22)));
    rig.Press(&Controller::BProgramClick);
    if (overflow) {
      rig.controller.ControlSeqForTesting().SetForTesting(0xFFFF);
    } else {
      // One more than the attempts so far names the very next send, here the capture request.
      rig.link.failSendNumber = rig.link.sendAttempts + 1;
    }
    rig.Press(&Controller::BLDR_ModeClick);
    // The user pressed a button, so the failure is shown in a box, and in one only although a run
    // was ended as well.
    EXPECT_EQ(rig.panel.errorBoxes.size(), 1U);
    EXPECT_TRUE(rig.Logged("  Programming Aborted"));
    EXPECT_FALSE(rig.controller.FirmwareOpen());
    EXPECT_FALSE(rig.timer.IsRunning());
    // The stored loader-mode status is applied: the run's locked controls come back.
    for (ControlName control : {ControlName::Locate, ControlName::BResetTGU, ControlName::CBIPaddr,
                                ControlName::BProgram}) {
      EXPECT_TRUE(rig.panel.IsEnabled(control)) << ObjectName(control);
    }
    // Thirty seconds is longer than the 25 a supervised run needs to give up, so a timer left
    // armed would show as another send or as the timeout line.
    const std::size_t sent = rig.link.sent.size();
    rig.timer.Advance(30000);
    EXPECT_EQ(rig.link.sent.size(), sent);
    EXPECT_FALSE(rig.Logged(kTimeoutLine));
  }
}

// With no record out there is nothing to retransmit, so the run ends inside the click, reports
// SendError as its outcome and gives the controls back.
TEST(RunSupervisor, AFirstRecordThatCannotBeSentEndsTheRunAtOnce) {
  for (const bool overflow : {false, true}) {
    SCOPED_TRACE(overflow ? "counter at FFFF" : "network unreachable");
    ProgramRig rig(WriteFile("first-fail.dvf", RandomBytes(48, 23)));
    if (overflow) {
      rig.controller.ControlSeqForTesting().SetForTesting(0xFFFF);
    } else {
      rig.link.failSendNumber = rig.link.sendAttempts + 1;
    }
    rig.Press(&Controller::BProgramClick);
    ASSERT_EQ(rig.panel.errorBoxes.size(), 1U);
    EXPECT_FALSE(rig.controller.FirmwareOpen());
    EXPECT_FALSE(rig.timer.IsRunning());
    for (ControlName control : {ControlName::Locate, ControlName::BResetTGU, ControlName::CBIPaddr,
                                ControlName::BProgram}) {
      EXPECT_TRUE(rig.panel.IsEnabled(control)) << ObjectName(control);
    }
    EXPECT_FALSE(rig.controller.Progress().running);
    EXPECT_EQ(rig.controller.Progress().outcome, RunOutcome::SendError);
    rig.timer.Advance(30000);
    EXPECT_TRUE(rig.link.sent.empty());
  }
}

// Seventy-two bytes make three records of 24. The second fails when the first acknowledgement
// sends it; the failure goes to the log, not to a box, and the supervisor treats it like a
// datagram lost on the way.
TEST(RunSupervisor, ALaterRecordThatCannotBeSentIsALostTransmission) {
  ProgramRig rig(WriteFile("lost.dvf", RandomBytes(72, 24)));
  rig.Press(&Controller::BProgramClick);
  rig.link.failSendNumber = rig.link.sendAttempts + 1;  // the second record, sent from the ack
  rig.Ack();
  EXPECT_EQ(rig.panel.log.back(), "**ERROR Socket Error # 101\nNetwork is unreachable");
  EXPECT_TRUE(rig.panel.errorBoxes.empty());
  ExpectSupervised(rig);  // retried at the next expiry
  // This acknowledges the second record, which ExpectSupervised got out, and sends the third; the
  // next one completes the run.
  rig.Ack();
  rig.Ack();
  EXPECT_TRUE(rig.Logged("Programming Complete"));
}

// The first record goes out and four retransmissions fail, each with its own log line. Failed
// sends use up tries like unanswered ones, so the fifth expiry ends the run.
TEST(RunSupervisor, AnOutageFailsTheRunAfterTheLastTryWithoutErrorBoxes) {
  ProgramRig rig(WriteFile("outage.dvf", RandomBytes(48, 25)));
  rig.Press(&Controller::BProgramClick);
  rig.link.failText = "Socket Error # 101";
  for (int retransmission = 1; retransmission <= 4; ++retransmission) {
    // Set again on each pass, because the number names a single attempt and the count has moved on
    // since the last expiry.
    rig.link.failSendNumber = rig.link.sendAttempts + 1;
    rig.timer.Advance(5000);
  }
  EXPECT_EQ(std::count(rig.panel.log.begin(), rig.panel.log.end(), "**ERROR Socket Error # 101"),
            4);
  EXPECT_TRUE(rig.panel.errorBoxes.empty());
  EXPECT_TRUE(rig.controller.FirmwareOpen());
  rig.timer.Advance(5000);
  EXPECT_EQ(rig.panel.log.back(), kTimeoutLine);
  EXPECT_FALSE(rig.controller.FirmwareOpen());
  EXPECT_FALSE(rig.timer.IsRunning());
}

// The receive thread's stop runs what was waiting for the main thread, as the window's event
// pump does: an expiry of Timer1 and a reply.
class PumpingLink : public RecordingLink {
 public:
  using RecordingLink::RecordingLink;
  void StopReceiving() override {
    // The controller is linked only after it has been built, hence the null check. Both events run
    // before the base class stops receiving, when a run that is still alive would react to them.
    if (controller != nullptr) controller->Timer1Expired();
    if (sink != nullptr) {
      // A data-record reply numbered one below the current counter stands for the acknowledgement
      // of the record just sent. A live run would answer it with the next record.
      sink->OnReply(MakeReply(static_cast<std::uint16_t>(controller->ControlSeq() - 1),
                              code::kDataRecord, kA1, {10, 0, 0, 5}, status::kLoaderMode),
                    19);
    }
    RecordingLink::StopReceiving();
  }
  Controller* controller = nullptr;
};

// Built by hand instead of with a rig, because the controller needs a PumpingLink. FormClose must
// end the run before it stops the link; in the other order the pending expiry would retransmit and
// the pending reply would send the second record.
TEST(RunSupervisor, ClosingAbandonsTheRunBeforeAnythingPendingRuns) {
  ManualTimer timer;
  MemoryPanel panel;
  PumpingLink link(&timer);
  Controller controller(panel, timer, link);
  link.controller = &controller;
  controller.FormCreate("230.10.10.11");
  controller.RunHandler(&Controller::LocateClick);
  link.sink->OnReply(MakeReply(0, code::kStatus, kA1, {10, 0, 0, 5}, status::kLoaderMode), 19);
  panel.dialogAnswer = WriteFile("close.dvf", RandomBytes(72, 26));
  controller.RunHandler(&Controller::BSourceClick);
  controller.RunHandler(&Controller::BProgramClick);
  // Stops short of the first expiry at 5000 ms, so only the first record is out and the run is
  // waiting when the window closes.
  timer.Advance(4500);
  const std::size_t sent = link.sent.size();
  const std::size_t logged = panel.log.size();

  controller.FormClose();
  EXPECT_EQ(link.sent.size(), sent);
  EXPECT_EQ(panel.log.size(), logged);
  EXPECT_FALSE(timer.IsRunning());
  EXPECT_FALSE(controller.FirmwareOpen());
  timer.Advance(30000);
  EXPECT_EQ(link.sent.size(), sent);
}

}  // namespace
}  // namespace tgu::testing
