// The bounded log, the two control-state rules and the error box of the toolkit's boundary.
#include <gtest/gtest.h>

#include "fakes.h"

namespace tgu::testing {
namespace {

// Rig's constructor has already run FormCreate, so the test presses nothing and reads what
// start-up left behind. MemoryPanel reports a control that was never set as enabled, so the six
// disabled controls prove that FormCreate switched them off, while the two enabled ones would also
// pass untouched.
TEST(StartUp, LeavesTheControlsInTheirInitialStates) {
  Rig rig;
  EXPECT_EQ(rig.link.host, "230.10.10.11");
  EXPECT_EQ(rig.panel.LogLines(), std::vector<std::string>{"Target address: 230.10.10.11"});
  for (ControlName on : {ControlName::BLDR_Mode, ControlName::Locate}) {
    EXPECT_TRUE(rig.panel.IsEnabled(on)) << ObjectName(on);
  }
  for (ControlName off :
       {ControlName::BProgram, ControlName::CBIPaddr, ControlName::EIPAddr, ControlName::BUpdateTGU,
        ControlName::BResetTGU, ControlName::StopCapture}) {
    EXPECT_FALSE(rig.panel.IsEnabled(off)) << ObjectName(off);
  }
  EXPECT_FALSE(rig.panel.IsChecked(ControlName::CBIPaddr));
  EXPECT_EQ(rig.controller.ControlSeq(), 0);
  EXPECT_TRUE(rig.controller.TargetId().IsNone());
  // Replies reach the controller through this pointer. ReplyRaw dereferences it, so start-up has
  // to begin reception before a test can hand in a reply.
  EXPECT_NE(rig.link.sink, nullptr);
}

TEST(LogLine, KeepsAtMost101Lines) {
  Rig rig;
  // Start-up wrote the first line, so these 100 lines, 2 to 101, fill the log to its limit without
  // dropping one.
  for (int line = 2; line <= 101; ++line) rig.controller.LogLine("line " + std::to_string(line));
  ASSERT_EQ(rig.panel.log.size(), 101U);
  EXPECT_EQ(rig.panel.log.front(), "Target address: 230.10.10.11");
  rig.controller.LogLine("line 102");
  ASSERT_EQ(rig.panel.log.size(), 101U);
  EXPECT_EQ(rig.panel.log.front(), "line 2");
  EXPECT_EQ(rig.panel.log.back(), "line 102");
}

// One status word with the state expected after it. The program field is true only where loader
// mode and a chosen firmware file come together, and timerStopped also decides whether StopCapture
// ends up disabled.
struct StateCase {
  const char* name;
  std::uint16_t statusWord;
  bool firmwareSelected;
  bool program;
  bool loaderMode;
  bool timerStopped;
};

class ApplyAdapterStateTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(ApplyAdapterStateTest, SetsTheControlsForTheStatusWord) {
  const StateCase& c = GetParam();
  Rig rig;
  rig.Discover({kA1});  // registers an adapter so the selector names one
  // Without this press dialogAnswer stays empty and no path is chosen. The path is enough to count
  // as selected; the test writes no file there.
  if (c.firmwareSelected) {
    rig.panel.dialogAnswer = "/tmp/x.dvf";
    rig.Press(&Controller::BSourceClick);
  }
  rig.Press(&Controller::BLDR_ModeClick);  // a capture is repeating
  // These three start opposite to what is expected below, so the checks show ApplyAdapterState
  // changing them and not just leaving them alone.
  rig.panel.SetChecked(ControlName::CBIPaddr, true);
  rig.panel.SetEnabled(ControlName::EIPAddr, true);
  rig.panel.SetEnabled(ControlName::BUpdateTGU, true);

  rig.controller.ApplyAdapterState(c.statusWord);

  EXPECT_EQ(rig.controller.TargetInLoaderMode(), c.loaderMode);
  EXPECT_EQ(rig.panel.IsEnabled(ControlName::BProgram), c.program);
  // These are enabled for all four words, so they depend neither on loader mode nor on a chosen
  // file.
  for (ControlName on : {ControlName::Locate, ControlName::BLDR_Mode, ControlName::BResetTGU,
                         ControlName::CBIPaddr}) {
    EXPECT_TRUE(rig.panel.IsEnabled(on)) << ObjectName(on);
  }
  EXPECT_FALSE(rig.panel.IsChecked(ControlName::CBIPaddr));
  EXPECT_FALSE(rig.panel.IsEnabled(ControlName::EIPAddr));
  EXPECT_FALSE(rig.panel.IsEnabled(ControlName::BUpdateTGU));
  // A loader-mode word ends the repeating capture, and StopCapture follows the timer: 0x4000
  // leaves both off, 0xBFFF leaves both on.
  EXPECT_EQ(rig.timer.IsRunning(), !c.timerStopped);
  EXPECT_EQ(rig.panel.IsEnabled(ControlName::StopCapture), !c.timerStopped);
}

// 0xBFFF sets every bit except 0x4000, so the first two rows show that no other bits stand in for
// loader mode, even with a file chosen. The last two differ only in the file, which decides
// BProgram alone. The names become test name suffixes, so they have to be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Words, ApplyAdapterStateTest,
    ::testing::Values(StateCase{"NoStatus", 0x0000, true, false, false, false},
                      StateCase{"OtherBits", 0xBFFF, true, false, false, false},
                      StateCase{"LoaderModeNoFile", 0x4000, false, false, true, true},
                      StateCase{"LoaderModeWithFile", 0x4000, true, true, true, true}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The order of the set-up matters: a loader-mode status stops the timer, so the capture is started
// after the discovery. Starting in loader mode also lets the first check see the flag being
// cleared. Unlike ApplyAdapterState, locking disables CBIPaddr as well.
TEST(LockAdapterControls, DisablesAdapterControlsAndLeavesCaptureAlone) {
  Rig rig;
  rig.Discover({kA1}, status::kLoaderMode);
  rig.Press(&Controller::BLDR_ModeClick);
  rig.panel.SetChecked(ControlName::CBIPaddr, true);

  rig.controller.LockAdapterControls();

  EXPECT_FALSE(rig.controller.TargetInLoaderMode());
  for (ControlName off : {ControlName::Locate, ControlName::BResetTGU, ControlName::BProgram,
                          ControlName::CBIPaddr, ControlName::EIPAddr, ControlName::BUpdateTGU}) {
    EXPECT_FALSE(rig.panel.IsEnabled(off)) << ObjectName(off);
  }
  EXPECT_FALSE(rig.panel.IsChecked(ControlName::CBIPaddr));
  EXPECT_TRUE(rig.panel.IsEnabled(ControlName::BLDR_Mode));
  EXPECT_TRUE(rig.panel.IsEnabled(ControlName::StopCapture));
  EXPECT_TRUE(rig.timer.IsRunning());
}

TEST(ControlStateRules, ClearingTheBoxCountsAsAClickOnlyWhenItWasTicked) {
  for (bool ticked : {true, false}) {
    for (bool lock : {true, false}) {
      Rig rig;
      rig.Discover({kA1});
      rig.panel.SetText(ControlName::EIPAddr, "typed");
      rig.panel.SetChecked(ControlName::CBIPaddr, ticked);
      if (lock) {
        rig.controller.LockAdapterControls();
      } else {
        rig.controller.ApplyAdapterState(0);
      }
      // The click handler shows the stored address again; without a click the text stays.
      EXPECT_EQ(rig.panel.Text(ControlName::EIPAddr), ticked ? "10.0.0.5" : "typed")
          << "ticked " << ticked << " lock " << lock;
      EXPECT_FALSE(rig.panel.IsChecked(ControlName::CBIPaddr));
      EXPECT_FALSE(rig.panel.IsEnabled(ControlName::EIPAddr));
      EXPECT_FALSE(rig.panel.IsEnabled(ControlName::BUpdateTGU));
    }
  }
}

TEST(ErrorBox, AppendsAFullStopOnlyAfterCharactersSortingAfterIt) {
  EXPECT_EQ(ErrorBoxText("Integer overflow"), "Integer overflow.");
  EXPECT_EQ(ErrorBoxText("Not all bytes sent."), "Not all bytes sent.");
  EXPECT_EQ(ErrorBoxText("Socket Error # 2\nName or service not known"),
            "Socket Error # 2\nName or service not known.");
  EXPECT_EQ(ErrorBoxText("ends with a blank "), "ends with a blank ");
  EXPECT_EQ(ErrorBoxText("Error (2)"), "Error (2)");
  EXPECT_EQ(ErrorBoxText(""), "");
  // A localized error ends in a character beyond ASCII, which sorts after "." too.
  EXPECT_EQ(ErrorBoxText("Socket Error # 101\nСеть недоступна"),
            "Socket Error # 101\nСеть недоступна.");
  EXPECT_EQ(ErrorBoxText("Délai dépassé"), "Délai dépassé.");
  EXPECT_EQ(ErrorBoxText("接続が拒否されました"), "接続が拒否されました.");
}

TEST(ErrorBox, AFailedSendShowsTheBoxWritesNoLineAndTheToolGoesOn) {
  Rig rig;
  // Start-up sends nothing, so the first Locate makes attempt 1 and meets the failure.
  rig.link.failSendNumber = 1;
  rig.link.failText = "Socket Error # 13\nPermission denied";
  rig.Press(&Controller::LocateClick);
  EXPECT_EQ(rig.panel.errorBoxes,
            std::vector<std::string>{"Socket Error # 13\nPermission denied."});
  EXPECT_EQ(rig.panel.log.size(), 1U);
  EXPECT_EQ(rig.controller.ControlSeq(), 1);  // the counter had already advanced
  // This is attempt 2, which no longer matches failSendNumber, so the frame is recorded.
  rig.Press(&Controller::LocateClick);
  EXPECT_EQ(rig.link.sent.size(), 1U);
}

}  // namespace
}  // namespace tgu::testing
