#pragma once
// Timer1 and the receive thread's hand-off on a standalone Asio io_context, for the command line.
#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "Loader/seams.h"

namespace tgu {

// Timer1 on an asio::steady_timer: fires every interval while running, and Start counts the whole
// interval from that moment. A run restarts the timer for every record, so a restart only moves a
// deadline; the underlying wait is re-armed when it fires early, not on every Start.
class AsioTimerDevice final : public TimerDevice {
 public:
  explicit AsioTimerDevice(asio::io_context& io);

  void SetExpiryCallback(std::function<void()> callback) override;
  void Start(int intervalMs) override;
  void Stop() override;
  bool IsRunning() const override { return running_; }

 private:
  using Clock = std::chrono::steady_clock;

  // Makes sure a wait is outstanding that ends no later than due_.
  void Arm();
  void OnWaitEnded(std::uint64_t waitId);

  asio::steady_timer timer_;
  std::function<void()> callback_;
  Clock::duration interval_{};
  Clock::time_point due_{};
  bool running_ = false;
  bool waiting_ = false;
  std::uint64_t waitId_ = 0;  // tells the live wait from cancelled ones
};

// Runs the receive thread's work on the io_context's thread and blocks the receive thread until
// it has run. Create it on the thread that runs the io_context.
class AsioHandOff final : public HandOff {
 public:
  explicit AsioHandOff(asio::io_context& io);

  // From the main thread itself the work runs at once. An error raised by the work is raised
  // again in the calling thread.
  void RunOnMainThread(const std::function<void()>& work) override;
  // Runs whatever is ready on the io_context without waiting.
  void ProcessPending() override;

  // Hand-offs run so far; lets the main loop see that replies are still coming in.
  std::uint64_t Completed() const { return completed_; }

 private:
  asio::io_context& io_;
  std::thread::id mainThread_;
  std::mutex mutex_;
  std::condition_variable ran_;
  std::uint64_t completed_ = 0;  // main thread only
};

}  // namespace tgu
