/*
 * Plays a scripted demonstration on the real window by sending it what an operator's actions
 * would. A thread timer calls OnTick from the message loop, which hands the tick to the script;
 * the script acts back on the form through the DemoWindow overrides. EndProgram stops the ticks,
 * records the status and asks the window to close, so ExitStatus is to be read after the message
 * loop has ended.
 */
#include "window_win32/demo_run_win32.h"

#include <windows.h>

#include "Loader/demo_script.h"
#include "window_win32/control_ids.h"
#include "window_win32/tform1_win32.h"
#include "window_win32/window_picture.h"

namespace tgu::win32 {

class DemoRun::Driver final : public DemoWindow {
 public:
  Driver(TForm1& form, std::string firmware, std::string screenshot)
      : form_(form), screenshot_(std::move(screenshot)), script_(*this, std::move(firmware)) {}
  ~Driver() override { StopTicks(); }

  void Start() {
    form_.SetErrorBoxHook([this](const std::string& text) { script_.OnErrorBox(text); });
    // The first step runs inside the message loop, as every later one.
    running_ = this;
    // With no window given, SetTimer ignores the ID passed in and returns a new one, which
    // StopTicks needs to kill the timer.
    tick_ = SetTimer(nullptr, 0, DemoScript::kTickMs, &Driver::OnTick);
    started_ = false;
  }
  int ExitStatus() const { return status_; }

  Controller& Engine() override { return form_.Engine(); }
  void Press(ControlName button) override {
    HWND control = form_.Control(button);
    // As the operator's click: a disabled button takes none.
    if (IsWindowEnabled(control)) SendMessageW(control, BM_CLICK, 0, 0);
  }
  int SelectorCount() const override {
    return static_cast<int>(
        SendMessageW(form_.Control(ControlName::CTGUselect), CB_GETCOUNT, 0, 0));
  }
  void PickSelectorItem(int index) override {
    HWND selector = form_.Control(ControlName::CTGUselect);
    // CB_SETCURSEL sends no notification, so the form would not notice the pick without the
    // message below.
    SendMessageW(selector, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    // What the box tells its window when the operator picks an item.
    SendMessageW(form_.Handle(), WM_COMMAND,
                 MAKEWPARAM(ControlId(ControlName::CTGUselect), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(selector));
  }
  void AnswerFileDialog(const std::string& path) override {
    form_.SetFileDialogHook([path](const std::string&) { return path; });
  }
  void SaveScreenshot() override {
    if (!screenshot_.empty()) SaveWindowPicture(form_.Handle(), screenshot_);
  }
  void EndProgram(int status) override {
    StopTicks();
    status_ = status;
    // Not from inside the handler that is running now.
    if (form_.Handle() != nullptr) PostMessageW(form_.Handle(), WM_CLOSE, 0, 0);
  }

 private:
  static void CALLBACK OnTick(HWND, UINT, UINT_PTR, DWORD) {
    if (running_ != nullptr) running_->Tick();
  }
  void Tick() {
    // The first tick only starts the script; its own Tick begins with the second.
    if (!started_) {
      started_ = true;
      script_.Start();
      return;
    }
    script_.Tick();
  }
  // Runs from EndProgram and again from the destructor, so it must bear repeating. KillTimer
  // leaves a WM_TIMER that is already queued; clearing running_ makes OnTick ignore it.
  void StopTicks() {
    if (tick_ != 0) KillTimer(nullptr, tick_);
    tick_ = 0;
    if (running_ == this) running_ = nullptr;
  }

  static inline Driver* running_ = nullptr;  // a thread timer's callback has no context of its own

  TForm1& form_;
  std::string screenshot_;
  DemoScript script_;
  UINT_PTR tick_ = 0;
  bool started_ = false;
  // Stays 1, a failure, if the window is closed before the script ends the program.
  int status_ = 1;
};

DemoRun::DemoRun(TForm1& form, const std::string& firmware, const std::string& screenshot)
    : driver_(std::make_unique<Driver>(form, firmware, screenshot)) {}

// Defined here, where Driver is complete, because unique_ptr must see the whole type to delete it.
DemoRun::~DemoRun() = default;

void DemoRun::Start() {
  driver_->Start();
}

int DemoRun::ExitStatus() const {
  return driver_->ExitStatus();
}

}  // namespace tgu::win32
