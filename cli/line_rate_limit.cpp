/*
 * Admits lines up to a count per second; refused ones neither count nor prolong that second.
 */
#include "cli/line_rate_limit.h"

namespace tgu::cli {

bool LineRateLimit::Admit(Clock::time_point now) {
  if (!started_ || now - secondStart_ >= std::chrono::seconds(1)) {
    started_ = true;
    secondStart_ = now;
    inSecond_ = 0;
  }
  if (inSecond_ >= linesPerSecond_) return false;
  ++inSecond_;
  return true;
}

}  // namespace tgu::cli
