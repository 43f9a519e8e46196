#pragma once
// The timer and the receive thread's hand-off on Qt's event loop, for the window.
#include <QObject>
#include <QTimer>
#include <functional>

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
class QtHandOff final : public HandOff {
 public:
  QtHandOff();

  // Safe from the main thread too: the work then runs at once. An error raised by the work is
  // raised again in the calling thread.
  void RunOnMainThread(const std::function<void()>& work) override;
  // Runs waiting hand-offs and timers, but no operator input, so nothing new starts while the
  // window waits for the receive thread.
  void ProcessPending() override;

 private:
  QObject context_;  // lives on the main thread; queued calls run in its thread
};

}  // namespace tgu
