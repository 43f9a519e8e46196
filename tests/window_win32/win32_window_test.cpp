// The real Win32 window under Wine, driven by the messages an operator's actions produce: its
// controls, the check box's rule, the log's length, the error box and the close.
#include <gtest/gtest.h>
#include <windows.h>

// Needs windows.h before it.
#include <commctrl.h>

#include <fstream>
#include <map>
#include <thread>

#include "Loader/window_layout.h"
#include "win32_window_driver.h"

namespace tgu::testing {
namespace {

constexpr int kWaitMs = 3000;

class Win32Window : public ::testing::Test {
 protected:
  // The window with the INI file holding this address; skips the test without a display.
  win32::TForm1* Start(const std::optional<std::string>& iniAddress) {
    std::string reason;
    win32::TForm1* form = fixture_.Start(iniAddress, reason);
    if (form == nullptr) skipReason_ = reason;
    return form;
  }
  HWND Find(ControlName control) { return fixture_.Form().Control(control); }
  std::vector<std::string> LogLines() { return ShownLines(Find(ControlName::Memo1)); }

  // Locate, answered by the stand-in adapter with this status, and its report in the log.
  void LocateAndAnswer(std::uint16_t statusWord) {
    SendMessageW(Find(ControlName::Locate), BM_CLICK, 0, 0);
    std::optional<StandInAdapter::Bytes> request;
    ASSERT_TRUE(PumpUntil(
        [&] { return (request = adapter().TryReceive(code::kStatus)).has_value(); }, kWaitMs));
    adapter().Reply(*request, AdapterId{0x12, 0x34}, IpAddress{10, 0, 0, 9}, statusWord);
    ASSERT_TRUE(
        PumpUntil([&] { return IsWindowEnabled(Find(ControlName::BResetTGU)) != 0; }, kWaitMs));
  }
  StandInAdapter& adapter() { return fixture_.Adapter(); }

  Win32WindowFixture fixture_;
  std::string skipReason_;
};

#define START_OR_SKIP(form, address)    \
  win32::TForm1* form = Start(address); \
  TGU_WIN32_WINDOW_OR_SKIP(form, skipReason_)

TEST_F(Win32Window, ControlsCarryTheirNamesCaptionsAndKeyboardOrder) {
  START_OR_SKIP(form, std::nullopt);
  EXPECT_EQ(ControlText(form->Handle()), kWindowTitle);
  const std::map<std::string_view, const char*> captions{
      {"BSource", layout::kBSourceCaption},     {"BProgram", layout::kBProgramCaption},
      {"CBIPaddr", layout::kCBIPaddrCaption},   {"BUpdateTGU", layout::kBUpdateTGUCaption},
      {"BLDR_Mode", layout::kBLDR_ModeCaption}, {"StopCapture", layout::kStopCaptureCaption},
      {"Locate", layout::kLocateCaption},       {"BResetTGU", layout::kBResetTGUCaption},
      {"Label1", layout::kLabel1Caption},       {"GroupBox1", layout::kGroupBox1Caption}};
  for (const auto& named : win32::kNamedControls) {
    SCOPED_TRACE(std::string(named.name));
    HWND control = GetDlgItem(form->Handle(), named.id);
    ASSERT_NE(control, nullptr);
    if (const auto caption = captions.find(named.name); caption != captions.end()) {
      EXPECT_EQ(ControlText(control), caption->second);
    }
  }
  wchar_t className[64] = {};
  GetClassNameW(GetDlgItem(form->Handle(), win32::kProgramProgressId), className, 64);
  EXPECT_EQ(std::wstring(className), PROGRESS_CLASSW);

  // Tab goes through the operator's controls in the order of the window's children.
  std::vector<ControlName> order;
  for (HWND child = GetWindow(form->Handle(), GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    const int id = GetDlgCtrlID(child) - win32::kFirstControlId;
    if (id >= 0 && id < 12 && (GetWindowLongW(child, GWL_STYLE) & WS_TABSTOP) != 0) {
      order.push_back(static_cast<ControlName>(id));
    }
  }
  EXPECT_EQ(order, std::vector<ControlName>(layout::kTabOrder.begin(), layout::kTabOrder.end()));
}

TEST_F(Win32Window, TheOperatorsCheckBoxChangesRunItsClickAndTheProgramsFireNothing) {
  START_OR_SKIP(form, "127.0.0.1");
  LocateAndAnswer(0);
  HWND box = Find(ControlName::CBIPaddr);
  ASSERT_FALSE(IsWindowEnabled(Find(ControlName::EIPAddr)));
  // The space bar, as the keyboard ticks it.
  SetFocus(box);
  SendMessageW(box, WM_KEYDOWN, VK_SPACE, 0x00390001);
  SendMessageW(box, WM_KEYUP, VK_SPACE, static_cast<LPARAM>(0xC0390001u));
  EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_TRUE(IsWindowEnabled(Find(ControlName::EIPAddr)));
  EXPECT_TRUE(IsWindowEnabled(Find(ControlName::BUpdateTGU)));
  // The mouse (and an accessibility tool's default action) unticks it.
  SendMessageW(box, BM_CLICK, 0, 0);
  EXPECT_FALSE(IsWindowEnabled(Find(ControlName::EIPAddr)));
  // The program's own change through the seam runs no handler.
  form->SetChecked(ControlName::CBIPaddr, true);
  EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_FALSE(IsWindowEnabled(Find(ControlName::EIPAddr)));
}

TEST_F(Win32Window, LogKeepsTheLast101LinesAndShowsTheNewest) {
  START_OR_SKIP(form, std::nullopt);
  // A line with a break in it (a socket error's text has one) is still one line of the log.
  form->Engine().LogLine("**ERROR Socket Error # 1\nOperation not permitted");
  for (int line = 1; line <= 150; ++line) form->Engine().LogLine("line " + std::to_string(line));
  ASSERT_EQ(form->LogLines().size(), 101u);
  EXPECT_EQ(form->LogLines().front(), "line 50");
  const auto shown = LogLines();
  ASSERT_EQ(shown.size(), 101u);
  EXPECT_EQ(shown.front(), "line 50");
  EXPECT_EQ(shown.back(), "line 150");
  // Scrolled to the end: the last line is in view.
  HWND memo = Find(ControlName::Memo1);
  SCROLLINFO bar{};
  bar.cbSize = sizeof bar;
  bar.fMask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(memo, SB_VERT, &bar));
  EXPECT_GT(bar.nMax, 0);
  EXPECT_GE(bar.nPos + static_cast<int>(bar.nPage), bar.nMax);
}

TEST_F(Win32Window, FailedSendShowsTheErrorBoxAndTheToolGoesOn) {
  // A name the resolver rejects without asking a name server: nothing leaves the host.
  START_OR_SKIP(form, "no..such-host");
  ASSERT_EQ(LogLines(), std::vector<std::string>{"Target address: no..such-host"});
  for (int press = 0; press < 2; ++press) {
    SCOPED_TRACE(press);
    ClickAnsweringBox(Find(ControlName::Locate));
    EXPECT_EQ(seenBox.seen, 1);
    EXPECT_EQ(seenBox.text.rfind("Socket Error # ", 0), 0u) << seenBox.text;
    EXPECT_EQ(seenBox.caption, kWindowTitle);
    EXPECT_TRUE(seenBox.errorIcon);
    EXPECT_TRUE(seenBox.okOnly);
    EXPECT_EQ(LogLines().size(), 1u);
    EXPECT_TRUE(IsWindowEnabled(Find(ControlName::Locate)));
  }
}

TEST_F(Win32Window, ClosingDuringARunSendsNothingMore) {
  START_OR_SKIP(form, "127.0.0.1");
  LocateAndAnswer(status::kLoaderMode);
  const std::string firmware = fixture_.Path("close.dvf");
  std::ofstream(firmware, std::ios::binary) << std::string(48, '\x5a');
  form->SetFileDialogHook([&](const std::string&) { return firmware; });
  SendMessageW(Find(ControlName::BSource), BM_CLICK, 0, 0);
  ASSERT_TRUE(IsWindowEnabled(Find(ControlName::BProgram)));
  SendMessageW(Find(ControlName::BProgram), BM_CLICK, 0, 0);
  std::optional<StandInAdapter::Bytes> record;
  ASSERT_TRUE(PumpUntil(
      [&] { return (record = adapter().TryReceive(code::kDataRecord)).has_value(); }, kWaitMs));

  // Close just before the supervisor's expiry, with the window's loop not running: the expiry is
  // pending while the close stops the receive thread.
  PumpUntil([] { return false; }, 4500);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const std::size_t logged = form->LogLines().size();
  SendMessageW(form->Handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(form->Handle(), nullptr);  // the window is gone
  // The record's acknowledgement arrives after the close: no next record follows it.
  adapter().Reply(*record, AdapterId{0x12, 0x34}, IpAddress{10, 0, 0, 9}, status::kLoaderMode);
  PumpUntil([] { return false; }, 800);
  EXPECT_FALSE(adapter().TryReceive().has_value());
  EXPECT_EQ(form->LogLines().size(), logged);
}

}  // namespace
}  // namespace tgu::testing
