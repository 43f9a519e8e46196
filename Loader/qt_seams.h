#pragma once
// The timer and the receive thread's hand-off on Qt's event loop, for the window.
#include <QObject>
#include <QSemaphore>
#include <QTimer>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>

#include "Loader/seams.h"

namespace tgu {

// Timer1 as a QTimer: periodic while running; Start counts the whole interval from now.
class QtTimerDevice final : public TimerDevice {
 public:
  QtTimerDevice();

  void SetExpiryCallback(std::function<void()> callback) override;
  void Start(int intervalMs) override;
  void Stop() override;
  bool IsRunning() const override;

 private:
  QTimer timer_;
  std::function<void()> callback_;
};

// Runs the receive thread's work inside the main thread's event loop and blocks the receive thread
// until it has run. Create it on the main thread.
//
// A reply costs the main loop at most one wake-up, and none while the main thread is still busy
// with the reply before: it then runs the next one as soon as it has released the receive thread,
// for up to a few milliseconds before the loop gets its turn again.
class QtHandOff final : public HandOff {
 public:
  QtHandOff();
  ~QtHandOff() override;

  // Safe from the main thread too: the work then runs at once. An error raised by the work is
  // raised again in the calling thread.
  void RunOnMainThread(const std::function<void()>& work) override;
  // Runs the waiting work, then waiting timers and events, but no operator input, so nothing new
  // starts while the window waits for the receive thread.
  void ProcessPending() override;

 private:
  class Receiver;

  // Main thread: the work waiting, if any, then the receive thread released. False when none.
  bool RunWaiting();
  // Main thread, woken: runs the work as it comes while the budget lasts.
  void OnWake();
  void PostWake();

  std::unique_ptr<Receiver> receiver_;  // lives on the main thread; the wake-up goes to it
  std::atomic<const std::function<void()>*> waiting_{nullptr};
  // Set while a wake-up is on its way or the main thread is running work: the receive thread then
  // posts none, since the main thread looks for its work before it stops.
  std::atomic<bool> awake_{false};
  std::exception_ptr error_;  // written by the main thread before it releases the waiting one
  QSemaphore done_;
};

}  // namespace tgu
