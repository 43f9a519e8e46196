#pragma once
// Bounds how many lines of one kind are written per second, so that a flood of datagrams does not
// become a flood of output. The lines that are written keep their text; the rest are counted.
#include <chrono>
#include <cstdint>

namespace tgu::cli {

class LineRateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LineRateLimit(int linesPerSecond) : linesPerSecond_(linesPerSecond) {}

  // Whether a line that comes now may be written. A second starts with the first line after the
  // previous second has passed.
  bool Admit(Clock::time_point now);
  // The lines refused since the last call.
  std::uint64_t TakeLeftOut();

 private:
  int linesPerSecond_;
  bool started_ = false;
  Clock::time_point secondStart_{};
  int inSecond_ = 0;
  std::uint64_t leftOut_ = 0;
};

}  // namespace tgu::cli
