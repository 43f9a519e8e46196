#include "window_win32/win32_seams.h"

#include <exception>
#include <utility>

namespace tgu::win32 {
namespace {

// Timer IDs of their own, clear of the IDs that other code may give the window's timers.
constexpr UINT_PTR kFirstTimerId = 0x7100;
constexpr UINT_PTR kTimerIdCount = 0x0100;

struct HandOffCall {
  const std::function<void()>* work;
  std::exception_ptr error;
};

}  // namespace

void Win32TimerDevice::SetExpiryCallback(std::function<void()> callback) {
  callback_ = std::move(callback);
}

void Win32TimerDevice::Start(int intervalMs) {
  Stop();
  lastId_ = kFirstTimerId + (lastId_ + 1 - kFirstTimerId) % kTimerIdCount;
  timerId_ = SetTimer(window_, lastId_, static_cast<UINT>(intervalMs), nullptr);
  running_ = timerId_ != 0;
}

void Win32TimerDevice::Stop() {
  if (timerId_ != 0) KillTimer(window_, timerId_);
  timerId_ = 0;
  running_ = false;
}

void Win32TimerDevice::OnTimerMessage(WPARAM timerId) {
  if (!running_ || timerId != timerId_) return;
  if (callback_) callback_();
}

Win32HandOff::Win32HandOff(HWND window)
    : window_(window), windowThread_(GetWindowThreadProcessId(window, nullptr)) {}

void Win32HandOff::RunOnMainThread(const std::function<void()>& work) {
  if (GetCurrentThreadId() == windowThread_) {
    // Sending to our own thread would only call the window procedure; the same, directly.
    work();
    return;
  }
  HandOffCall call{&work, nullptr};
  // Blocks until the window's thread has run it; returns at once once the window is gone.
  SendMessageW(window_, kHandOffMessage, 0, reinterpret_cast<LPARAM>(&call));
  if (call.error) std::rethrow_exception(call.error);
}

void Win32HandOff::ProcessPending() {
  MSG message;
  // Looking at the queue runs the messages other threads sent; nothing posted is taken.
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

LRESULT Win32HandOff::OnHandOffMessage(LPARAM call) {
  auto* handOff = reinterpret_cast<HandOffCall*>(call);
  // An exception must not cross the window procedure; hand it back to the waiting thread.
  try {
    (*handOff->work)();
  } catch (...) {
    handOff->error = std::current_exception();
  }
  return 0;
}

}  // namespace tgu::win32
