#include "cli/line_rate_limit.h"

namespace tgu::cli {

bool LineRateLimit::Admit(Clock::time_point now) {
  if (!started_ || now - secondStart_ >= std::chrono::seconds(1)) {
    started_ = true;
    secondStart_ = now;
    inSecond_ = 0;
  }
  if (inSecond_ < linesPerSecond_) {
    ++inSecond_;
    return true;
  }
  ++leftOut_;
  return false;
}

std::uint64_t LineRateLimit::TakeLeftOut() {
  const std::uint64_t count = leftOut_;
  leftOut_ = 0;
  return count;
}

}  // namespace tgu::cli
