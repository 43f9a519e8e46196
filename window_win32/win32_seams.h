#pragma once
// Timer1 and the receive thread's hand-off on the window's own message queue.
#include <windows.h>

#include <functional>

#include "Loader/seams.h"

namespace tgu::win32 {

// The window messages these use; the window procedure passes them on.
inline constexpr UINT kHandOffMessage = WM_APP + 1;

// Timer1 as a window timer (SetTimer, WM_TIMER): periodic while running; Start counts the whole
// interval from now. Each start takes a timer ID of its own, so an expiry of a timer that was
// stopped or replaced, should its WM_TIMER still wait in the queue, runs nothing.
class Win32TimerDevice final : public TimerDevice {
 public:
  explicit Win32TimerDevice(HWND window) : window_(window) {}
  ~Win32TimerDevice() override { Stop(); }

  void SetExpiryCallback(std::function<void()> callback) override;
  void Start(int intervalMs) override;
  void Stop() override;
  bool IsRunning() const override { return running_; }

  // The window procedure's WM_TIMER.
  void OnTimerMessage(WPARAM timerId);

 private:
  HWND window_;
  std::function<void()> callback_;
  UINT_PTR timerId_ = 0;
  UINT_PTR lastId_ = 0;
  bool running_ = false;
};

// The receive thread's work sent to the window (SendMessage): it runs on the window's thread, in
// order, while the receive thread waits for it. Waiting sent messages run whenever the window's
// thread looks at its queue, also inside a modal box or dialog, so replies are handled meanwhile.
class Win32HandOff final : public HandOff {
 public:
  explicit Win32HandOff(HWND window);

  // From the window's own thread the work runs at once. An error raised by the work is raised
  // again in the calling thread.
  void RunOnMainThread(const std::function<void()>& work) override;
  // Runs the work waiting to be sent, and nothing else: no timer, no operator input.
  void ProcessPending() override;

  // The window procedure's kHandOffMessage.
  static LRESULT OnHandOffMessage(LPARAM call);

 private:
  HWND window_;
  DWORD windowThread_;
};

}  // namespace tgu::win32
