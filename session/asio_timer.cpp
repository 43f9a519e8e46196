#include "session/asio_timer.h"

#include <exception>

namespace tgu {

AsioTimerDevice::AsioTimerDevice(asio::io_context& io) : timer_(io) {}

void AsioTimerDevice::SetExpiryCallback(std::function<void()> callback) {
  callback_ = std::move(callback);
}

void AsioTimerDevice::Start(int intervalMs) {
  interval_ = std::chrono::milliseconds(intervalMs);
  due_ = Clock::now() + interval_;
  running_ = true;
  Arm();
}

void AsioTimerDevice::Stop() {
  // The outstanding wait, if any, finds the timer stopped and ends quietly.
  running_ = false;
}

void AsioTimerDevice::Arm() {
  if (waiting_ && timer_.expiry() <= due_) return;
  // Moving the expiry cancels the outstanding wait; its handler sees a stale id.
  timer_.expires_at(due_);
  waiting_ = true;
  const std::uint64_t id = ++waitId_;
  timer_.async_wait([this, id, alive = std::weak_ptr<char>(alive_)](const AsioError&) {
    if (alive.expired()) return;
    OnWaitEnded(id);
  });
}

void AsioTimerDevice::OnWaitEnded(std::uint64_t waitId) {
  if (waitId != waitId_) return;
  waiting_ = false;
  if (!running_) return;
  const Clock::time_point now = Clock::now();
  if (now < due_) {
    // Restarted since this wait began: wait for the new deadline.
    Arm();
    return;
  }
  // Periodic, as the window's timer: the next expiry one interval after this one.
  due_ += interval_;
  if (due_ <= now) due_ = now + interval_;
  Arm();
  if (callback_) callback_();
  if (observer_) observer_();
}

}  // namespace tgu
