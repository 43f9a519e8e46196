#pragma once
// The tool's one window on Win32 (user32, comctl32, comdlg32): the operator's controls as native
// controls, each carrying the ID of its name (control_ids.h). It owns the link, the timer and the
// controller, and passes every operator action to the controller, as the Qt window does.
#include <windows.h>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Loader/controller.h"
#include "Loader/seams.h"
#include "link/udp_link.h"
#include "window_win32/win32_seams.h"

#ifdef TGU_WINDOW_HISTORY
#include "Loader/window_history.h"
#endif

namespace tgu::win32 {

struct WindowOptions {
  // The INI file lies beside this path; empty means the running executable.
  std::string executablePath;
  // Destination port and receive timeout; tests move the port off the adapters' one.
  LinkSettings link;
  // The program's window ends the message loop when it is destroyed; a test's window does not.
  bool quitOnDestroy = false;
};

class TForm1 final : public Controls {
 public:
  explicit TForm1(const WindowOptions& options = {});
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Reads the target address and the multicast interface, opens the link and brings the controls
  // into their start-up state. Raises when the INI file names an interface that this machine does
  // not have, or when the link cannot be opened.
  void FormCreate();
  void Show();

  // Controls.
  bool IsEnabled(ControlName control) const override;
  void SetEnabled(ControlName control, bool enabled) override;
  bool IsChecked(ControlName control) const override;
  void SetChecked(ControlName control, bool checked) override;
  std::string Text(ControlName control) const override;
  void SetText(ControlName control, const std::string& text) override;
  void InsertSelectorItem(int index, const std::string& text) override;
  void ClearSelector() override;
  int SelectorItemIndex() const override;
  void SetSelectorItemIndex(int index) override;
  void ClearLog() override;
  void AppendLogLine(const std::string& line) override;
  void RemoveFirstLogLine() override;
  void SetTitle(const std::string& title) override;
  std::optional<std::string> ChooseFirmwareFile(const std::string& lastChoice) override;
  void ShowErrorBox(const std::string& text) override;
  void ShowProgress(const ProgramProgress& progress) override;

  // Stand-ins for the two modal dialogs, for the demonstration run and for tests.
  using FileDialogHook = std::function<std::optional<std::string>(const std::string& lastChoice)>;
  using ErrorBoxHook = std::function<void(const std::string& text)>;
  void SetFileDialogHook(FileDialogHook hook) { fileDialogHook_ = std::move(hook); }
  void SetErrorBoxHook(ErrorBoxHook hook) { errorBoxHook_ = std::move(hook); }

  HWND Handle() const { return window_; }
  HWND Control(ControlName control) const;
  tgu::Controller& Engine() { return *controller_; }
  const std::string& TargetAddress() const { return targetAddress_; }
  // The log as the window holds it: one entry per log line, whatever breaks a line has.
  const std::deque<std::string>& LogLines() const { return logLines_; }

  // The program's message loop: runs until the window is destroyed; IsDialogMessage gives the
  // keyboard's Tab order and keys.
  static int RunMessageLoop(HWND window);

 private:
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void OnCommand(int id, int code);

  void BuildControls();
  HWND MakeChild(const wchar_t* windowClass, const std::string& text, DWORD style, int id,
                 int x, int y, int width, int height, DWORD exStyle = 0);
  void FormClose();

  WindowOptions options_;
  std::string targetAddress_;
  bool linkStopped_ = true;
  // Set while the program changes a control itself: the notifications it causes are no operator's.
  int programChanging_ = 0;

  HWND window_ = nullptr;
  HFONT controlFont_ = nullptr;
  HFONT logFont_ = nullptr;
  HBRUSH logBackground_ = nullptr;
  std::array<HWND, 12> controls_{};
  HWND progressBar_ = nullptr;
  HWND progressLabel_ = nullptr;
  std::deque<std::string> logLines_;
  std::deque<std::size_t> logLengths_;  // characters each line takes in the edit, its CR LF too

  FileDialogHook fileDialogHook_;
  ErrorBoxHook errorBoxHook_;

  // Declared in the order they depend on each other; the controller goes first on destruction.
  std::unique_ptr<Win32HandOff> handOff_;
  std::unique_ptr<UdpLink> link_;
#ifdef TGU_WINDOW_HISTORY
  std::unique_ptr<WindowHistory> history_;  // between the controller and the link
#endif
  std::unique_ptr<Win32TimerDevice> timer_;
  std::unique_ptr<tgu::Controller> controller_;
};

}  // namespace tgu::win32
