#pragma once
// Bounds how many lines of one kind are written per second, so that a flood of datagrams does not
// become a flood of output. One limit may serve several writers (a fleet's sessions): together
// they get the limit's lines.
#include <chrono>

namespace tgu::cli {

class LineRateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LineRateLimit(int linesPerSecond) : linesPerSecond_(linesPerSecond) {}

  // Whether a line that comes now may be written. A second starts with the first line after the
  // previous second has passed.
  bool Admit(Clock::time_point now);

 private:
  const int linesPerSecond_;
  bool started_ = false;
  Clock::time_point secondStart_{};
  int inSecond_ = 0;
};

}  // namespace tgu::cli
