#pragma once
// What the tests of the real Win32 window share: the window started as the program starts it, a
// bounded message loop, and the messages an operator's actions produce.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "control_state_cases.h"
#include "stand_in_adapter.h"
#include "window_win32/control_ids.h"
#include "window_win32/tform1_win32.h"
#include "window_win32/win32_text.h"

namespace tgu::testing {

// Where CI=true the display is part of the stage (scripts/windows.sh starts Xvfb): a window that
// cannot be made there fails the test instead of skipping it.
#define TGU_WIN32_WINDOW_OR_SKIP(form, reason)                            \
  do {                                                                    \
    if ((form) == nullptr) {                                              \
      const char* ci = std::getenv("CI");                                 \
      if (ci != nullptr && std::string(ci) == "true") FAIL() << (reason); \
      GTEST_SKIP() << (reason);                                           \
    }                                                                     \
  } while (false)

// Runs the thread's messages until the condition holds or the time is up; false when it is up.
inline bool PumpUntil(const std::function<bool()>& condition, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 2, QS_ALLINPUT);
  }
}

inline std::string ControlText(HWND control) {
  const int length = GetWindowTextLengthW(control);
  std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(control, text.data(), length + 1)));
  return win32::Narrow(text);
}

// The log as the edit control shows it, one entry per line it draws.
inline std::vector<std::string> ShownLines(HWND memo) {
  std::vector<std::string> lines;
  const std::string text = ControlText(memo);
  if (text.empty()) return lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return lines;
    start = end + 2;
  }
}

// What the error box showed, read while it is open, then answered with OK.
struct SeenBox {
  std::string caption;
  std::string text;
  bool errorIcon = false;
  bool okOnly = false;
  int seen = 0;
};
inline SeenBox seenBox;

inline BOOL CALLBACK AnswerBox(HWND window, LPARAM) {
  wchar_t className[16] = {};
  GetClassNameW(window, className, 16);
  if (std::wstring(className) != L"#32770" || !IsWindowVisible(window)) return TRUE;
  ++seenBox.seen;
  seenBox.caption = ControlText(window);
  seenBox.text = ControlText(GetDlgItem(window, 0xFFFF));  // the box's text
  // The box's icon is a static control of the icon style; an error box's is the system's hand.
  HICON icon = nullptr;
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
      icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
    }
  }
  seenBox.errorIcon = icon != nullptr && icon == LoadIconW(nullptr, MAKEINTRESOURCEW(32513));
  seenBox.okOnly = GetDlgItem(window, IDOK) != nullptr && GetDlgItem(window, IDCANCEL) == nullptr;
  SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(window, IDOK)));
  return FALSE;
}

inline void CALLBACK LookForBox(HWND, UINT, UINT_PTR, DWORD) {
  EnumThreadWindows(GetCurrentThreadId(), &AnswerBox, 0);
}

// Sends the click; an error box it opens is read into seenBox and answered by a timer, from
// inside the box's own loop. Returns once the click's handler has.
inline void ClickAnsweringBox(HWND control) {
  seenBox = {};
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, &LookForBox);
  SendMessageW(control, BM_CLICK, 0, 0);
  KillTimer(nullptr, timer);
}

class Win32WindowDriver final : public WindowDriver {
 public:
  explicit Win32WindowDriver(win32::TForm1& form) : form_(form) {}

  // BM_CLICK: what a mouse click and an accessibility tool's default action send.
  void Press(ControlName control) override { SendMessageW(form_.Control(control), BM_CLICK, 0, 0); }
  std::string PressAnsweringErrorBox(ControlName control) override {
    ClickAnsweringBox(form_.Control(control));
    return seenBox.text;
  }
  // The keys the operator types reach the selector's edit field as characters.
  void TypeSelectorText(const std::string& text) override {
    HWND edit = FindWindowExW(form_.Control(ControlName::CTGUselect), nullptr, L"Edit", nullptr);
    ASSERT_NE(edit, nullptr);
    SetFocus(edit);
    SendMessageW(edit, EM_SETSEL, 0, -1);
    for (const wchar_t character : win32::Widen(text)) {
      SendMessageW(edit, WM_CHAR, character, 1);
    }
  }
  // What the box does when the operator picks an item: it selects it and tells its window.
  void PickSelectorItem(int index) override {
    HWND selector = form_.Control(ControlName::CTGUselect);
    SendMessageW(selector, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageW(form_.Handle(), WM_COMMAND,
                 MAKEWPARAM(win32::ControlId(ControlName::CTGUselect), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(selector));
  }
  void AnswerFileDialog(const std::string& path) override {
    form_.SetFileDialogHook([path](const std::string&) { return path; });
  }
  bool IsEnabled(ControlName control) const override {
    return IsWindowEnabled(form_.Control(control)) != 0;
  }
  bool IsChecked(ControlName control) const override {
    return SendMessageW(form_.Control(control), BM_GETCHECK, 0, 0) == BST_CHECKED;
  }
  std::vector<std::string> LogLines() const override {
    return ShownLines(form_.Control(ControlName::Memo1));
  }
  bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) override {
    return PumpUntil(condition, timeoutMs);
  }

 private:
  win32::TForm1& form_;
};

// A window test's folder, its INI file and its stand-in adapter; the window is made by Start.
class Win32WindowFixture {
 public:
  Win32WindowFixture() {
    directory_ = std::filesystem::temp_directory_path() /
                 ("tgu-win32-" + std::to_string(GetCurrentProcessId()) + "-" +
                  std::to_string(GetTickCount64()));
    std::filesystem::create_directories(directory_);
  }
  ~Win32WindowFixture() {
    form_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  // The window as the program starts it, with the INI file holding this address (none: no file)
  // and requests going to this port (0: the stand-in adapter's). Null, with the reason, when this
  // system cannot show a window at all.
  win32::TForm1* Start(const std::optional<std::string>& iniAddress, std::string& reason,
                       int receiveTimeoutMs = 200, std::uint16_t port = 0) {
    const std::filesystem::path executable = directory_ / "tgu-loader.exe";
    if (iniAddress) {
      std::ofstream(directory_ / "tgu-loader.INI") << "[Net]\nAddress=" << *iniAddress << "\n";
    }
    win32::WindowOptions options;
    options.executablePath = executable.string();
    options.link.port = port != 0 ? port : adapter_.Port();
    options.link.receiveTimeoutMs = receiveTimeoutMs;
    try {
      form_ = std::make_unique<win32::TForm1>(options);
    } catch (const std::exception& error) {
      reason = std::string(error.what()) + ": no display for Wine (scripts/windows.sh starts Xvfb)";
      return nullptr;
    }
    form_->FormCreate();
    form_->Show();
    return form_.get();
  }

  std::string Path(const std::string& name) const { return (directory_ / name).string(); }
  StandInAdapter& Adapter() { return adapter_; }
  win32::TForm1& Form() { return *form_; }
  void Close() { form_.reset(); }

 private:
  std::filesystem::path directory_;
  StandInAdapter adapter_;
  std::unique_ptr<win32::TForm1> form_;
};

}  // namespace tgu::testing
