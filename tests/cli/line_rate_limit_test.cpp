// How many lines of a flood are written, and how the rest are counted.
#include "cli/line_rate_limit.h"

#include <gtest/gtest.h>

namespace tgu::cli {
namespace {

using namespace std::chrono_literals;

TEST(LineRateLimitTest, AdmitsTheLimitInEachSecondAndCountsTheRest) {
  struct Step {
    std::chrono::milliseconds at;
    bool admitted;
    std::uint64_t leftOutSoFar;  // taken after this step when not 0
  };
  const LineRateLimit::Clock::time_point start{};
  LineRateLimit limit(3);
  const Step steps[] = {
      {0ms, true, 0},     {1ms, true, 0},    {2ms, true, 0},
      {3ms, false, 0},    {999ms, false, 2},  // the second that began at 0 ms ends before 1000 ms
      {1000ms, true, 0},  {1001ms, true, 0}, {1500ms, true, 0},
      {1600ms, false, 1}, {5000ms, true, 0},  // a quiet spell: the next line opens a second of its
                                              // own
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at.count());
    EXPECT_EQ(limit.Admit(start + step.at), step.admitted);
    if (step.leftOutSoFar != 0) {
      EXPECT_EQ(limit.TakeLeftOut(), step.leftOutSoFar);
    }
  }
  EXPECT_EQ(limit.TakeLeftOut(), 0u);
}

}  // namespace
}  // namespace tgu::cli
