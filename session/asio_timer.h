#pragma once
// Timer1 on a standalone Asio io_context, for the command line.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "Loader/seams.h"
#include "link/asio.h"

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
  // Runs after every expiry's callback: tells whoever waits on the loop that the state moved.
  void SetExpiryObserver(std::function<void()> observer) { observer_ = std::move(observer); }

 private:
  using Clock = std::chrono::steady_clock;

  // Makes sure a wait is outstanding that ends no later than due_.
  void Arm();
  void OnWaitEnded(std::uint64_t waitId);

  asio::steady_timer timer_;
  std::function<void()> callback_;
  std::function<void()> observer_;
  Clock::duration interval_{};
  Clock::time_point due_{};
  bool running_ = false;
  bool waiting_ = false;
  std::uint64_t waitId_ = 0;  // tells the live wait from cancelled ones
  // The loop outlives the device: a wait's handler that runs after it is gone finds this expired.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace tgu
