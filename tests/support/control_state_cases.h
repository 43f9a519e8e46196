#pragma once
// The control states of the window after the operator's steps, as one table for every face of the
// window: the Qt window and the Win32 window each drive their real window through a driver of
// their own, against a stand-in adapter on loopback, and check the same cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Loader/seams.h"
#include "stand_in_adapter.h"

namespace tgu::testing {

// What a test does to the real window, as the operator would.
class WindowDriver {
 public:
  virtual ~WindowDriver() = default;
  // A click on the button or the check box.
  virtual void Press(ControlName control) = 0;
  // A click whose error box, if one opens, is answered with OK: the box's text, or "" for none.
  virtual std::string PressAnsweringErrorBox(ControlName control) = 0;
  // Typing into the selector's edit field, replacing its text.
  virtual void TypeSelectorText(const std::string& text) = 0;
  // Picking an item from the selector's list.
  virtual void PickSelectorItem(int index) = 0;
  // The open-file dialog answers with this path from now on.
  virtual void AnswerFileDialog(const std::string& path) = 0;
  virtual bool IsEnabled(ControlName control) const = 0;
  virtual bool IsChecked(ControlName control) const = 0;
  virtual std::vector<std::string> LogLines() const = 0;
  // Runs the window's loop until the condition holds or the time is up; false when it is up.
  virtual bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) = 0;
};

// The operator's steps, each with the stand-in adapter's answer where it gives one.
enum class Step {
  Locate,             // Locate TGU; the adapter answers with its status
  CaptureUnanswered,  // Capture Target; the adapter does not answer, the request repeats
  Capture,            // Capture Target; the adapter answers in loader mode
  StopCapture,        // Stop Capture
  SelectFile,         // Select; the dialog answers with a firmware file of three records
  ProgramUnderWay,    // Program; the first record goes out and stays unanswered
  Program,            // Program; every record acknowledged until "Programming Complete"
  TickModifyIp,       // a click on Modify IP Address
  Update,             // Update; the adapter answers with its (unchanged) address
  Reset,              // Reset TGU; the adapter answers, out of loader mode
  TypeUnknownId,      // types an ID that no adapter has
  PickFirst,          // picks the first adapter of the list
};

struct ControlStateCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<ControlName> enabled;  // every other control of the twelve is disabled
  bool checked = false;              // Modify IP Address
};

inline const std::vector<ControlStateCase>& ControlStateCases() {
  using C = ControlName;
  using S = Step;
  // Never disabled by either rule, and Capture Target, which neither rule disables.
  const std::vector<C> always{C::ESource, C::BSource, C::Memo1, C::CTGUselect, C::BLDR_Mode};
  const auto with = [&](std::vector<C> more) {
    std::vector<C> all = always;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const std::vector<C> located = with({C::Locate, C::BResetTGU, C::CBIPaddr});
  const auto locatedWith = [&](std::vector<C> more) {
    std::vector<C> all = located;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  static const std::vector<ControlStateCase> cases{
      {"StartUp", {}, with({C::Locate})},
      {"Located", {S::Locate}, located},
      {"Capturing", {S::Locate, S::CaptureUnanswered}, locatedWith({C::StopCapture})},
      {"CaptureStopped", {S::Locate, S::CaptureUnanswered, S::StopCapture}, located},
      {"CapturedWithoutAFile", {S::Locate, S::Capture}, located},
      {"CapturedThenSelected", {S::Locate, S::Capture, S::SelectFile}, locatedWith({C::BProgram})},
      {"SelectedThenCaptured", {S::Locate, S::SelectFile, S::Capture}, locatedWith({C::BProgram})},
      {"SelectedOutsideLoaderMode", {S::Locate, S::SelectFile}, located},
      {"ProgramUnderWay", {S::Locate, S::Capture, S::SelectFile, S::ProgramUnderWay}, always},
      {"ProgramComplete",
       {S::Locate, S::Capture, S::SelectFile, S::Program},
       locatedWith({C::BProgram})},
      {"ModifyIpTicked",
       {S::Locate, S::TickModifyIp},
       locatedWith({C::EIPAddr, C::BUpdateTGU}),
       true},
      {"ModifyIpUnticked", {S::Locate, S::TickModifyIp, S::TickModifyIp}, located},
      {"Updated", {S::Locate, S::TickModifyIp, S::Update}, located},
      {"ResetOutOfLoaderMode", {S::Locate, S::Capture, S::SelectFile, S::Reset}, located},
      {"UnknownIdTyped", {S::Locate, S::TypeUnknownId}, always},
      {"TickedThenUnknownIdTyped", {S::Locate, S::TickModifyIp, S::TypeUnknownId}, always},
      {"UnknownIdTypedThenPicked", {S::Locate, S::TypeUnknownId, S::PickFirst}, located},
  };
  return cases;
}

// The case's name in test listings, not its bytes.
inline void PrintTo(const ControlStateCase& testCase, std::ostream* out) {
  *out << testCase.name;
}

inline std::string ControlStateCaseName(const ::testing::TestParamInfo<ControlStateCase>& info) {
  return info.param.name;
}

// Runs the case's steps on the window, then checks the twelve controls. The adapter is 00AB at
// 10.0.0.5; firmware names a file of three records.
inline void RunControlStateCase(const ControlStateCase& testCase, WindowDriver& window,
                                StandInAdapter& adapter, const std::string& firmware) {
  constexpr int kWaitMs = 3000;
  const AdapterId id{0x00, 0xAB};
  const IpAddress ip{10, 0, 0, 5};
  std::uint16_t statusWord = 0;
  const auto count = [&](const std::string& line) {
    const auto lines = window.LogLines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  };
  const std::string separator = "______________________________________";
  const auto press = [&](ControlName control) {
    // The operator cannot press what is disabled.
    ASSERT_TRUE(window.IsEnabled(control)) << ObjectName(control) << " is disabled";
    window.Press(control);
  };
  const auto receive = [&](std::uint8_t code) {
    std::optional<StandInAdapter::Bytes> request;
    EXPECT_TRUE(
        window.WaitUntil([&] { return (request = adapter.TryReceive(code)).has_value(); }, kWaitMs))
        << "no request with code " << int{code};
    return request;
  };
  // Answers the request and waits for its status report in the log.
  const auto answer = [&](const StandInAdapter::Bytes& request) {
    const int reports = count(separator);
    adapter.Reply(request, id, ip, statusWord);
    ASSERT_TRUE(window.WaitUntil([&] { return count(separator) > reports; }, kWaitMs));
  };

  for (const Step step : testCase.steps) {
    SCOPED_TRACE("step " + std::to_string(static_cast<int>(step)));
    switch (step) {
      case Step::Locate: {
        press(ControlName::Locate);
        const auto request = receive(code::kStatus);
        ASSERT_TRUE(request);
        answer(*request);
        break;
      }
      case Step::CaptureUnanswered:
        press(ControlName::BLDR_Mode);
        ASSERT_TRUE(receive(code::kCapture));
        break;
      case Step::Capture: {
        press(ControlName::BLDR_Mode);
        const auto request = receive(code::kCapture);
        ASSERT_TRUE(request);
        statusWord |= status::kLoaderMode;
        answer(*request);
        break;
      }
      case Step::StopCapture:
        press(ControlName::StopCapture);
        break;
      case Step::SelectFile:
        window.AnswerFileDialog(firmware);
        press(ControlName::BSource);
        break;
      case Step::ProgramUnderWay:
        press(ControlName::BProgram);
        ASSERT_TRUE(receive(code::kDataRecord));
        break;
      case Step::Program: {
        press(ControlName::BProgram);
        for (int record = 0; record < 3; ++record) {
          const auto request = receive(code::kDataRecord);
          ASSERT_TRUE(request) << "record " << record;
          adapter.Reply(*request, id, ip, statusWord);
        }
        ASSERT_TRUE(window.WaitUntil([&] { return count("Programming Complete") == 1; }, kWaitMs));
        break;
      }
      case Step::TickModifyIp:
        press(ControlName::CBIPaddr);
        break;
      case Step::Update: {
        press(ControlName::BUpdateTGU);
        const auto request = receive(code::kSetAddress);
        ASSERT_TRUE(request);
        answer(*request);
        break;
      }
      case Step::Reset: {
        press(ControlName::BResetTGU);
        const auto request = receive(code::kReset);
        ASSERT_TRUE(request);
        statusWord = 0;
        answer(*request);
        break;
      }
      case Step::TypeUnknownId:
        window.TypeSelectorText("FFFF");
        break;
      case Step::PickFirst:
        window.PickSelectorItem(0);
        break;
    }
  }

  for (int index = 0; index < 12; ++index) {
    const auto control = static_cast<ControlName>(index);
    const bool expected = std::find(testCase.enabled.begin(), testCase.enabled.end(), control) !=
                          testCase.enabled.end();
    EXPECT_EQ(window.IsEnabled(control), expected) << ObjectName(control);
  }
  EXPECT_EQ(window.IsChecked(ControlName::CBIPaddr), testCase.checked);
}

// 0000 is every adapter's address: while the adapter that reports it is selected, Reset TGU and
// Update are refused with an error box that says why, and nothing reaches the network.
inline void RunEveryAdapterIdRefusal(WindowDriver& window, StandInAdapter& adapter) {
  constexpr int kWaitMs = 3000;
  window.Press(ControlName::Locate);
  std::optional<StandInAdapter::Bytes> request;
  ASSERT_TRUE(window.WaitUntil(
      [&] { return (request = adapter.TryReceive(code::kStatus)).has_value(); }, kWaitMs));
  adapter.Reply(*request, AdapterId{}, IpAddress{10, 0, 0, 5}, 0);
  ASSERT_TRUE(window.WaitUntil([&] { return window.IsEnabled(ControlName::BResetTGU); }, kWaitMs));

  EXPECT_EQ(window.PressAnsweringErrorBox(ControlName::BResetTGU),
            "The selected adapter 0000 cannot be reset on its own.");
  window.Press(ControlName::CBIPaddr);
  ASSERT_TRUE(window.IsEnabled(ControlName::BUpdateTGU));
  EXPECT_EQ(window.PressAnsweringErrorBox(ControlName::BUpdateTGU),
            "The selected adapter 0000 cannot be given a new address on its own.");
  EXPECT_TRUE(window.IsChecked(ControlName::CBIPaddr));

  // Time enough for a request to arrive, had one been sent.
  window.WaitUntil([] { return false; }, 200);
  EXPECT_FALSE(adapter.TryReceive().has_value());
}

}  // namespace tgu::testing
