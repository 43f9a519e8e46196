// Timer1 and the hand-off on a real io_context, with short intervals.
#include "session/asio_timer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace tgu {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(AsioTimerDeviceTest, FiresEveryIntervalUntilStopped) {
  asio::io_context io;
  AsioTimerDevice timer(io);
  std::vector<Clock::time_point> expiries;
  timer.SetExpiryCallback([&] {
    expiries.push_back(Clock::now());
    // Stops the timer from inside its own callback: 200 ms has room for about ten expiries, so
    // exactly three shows that none follows.
    if (expiries.size() == 3) timer.Stop();
  });
  const auto start = Clock::now();
  timer.Start(20);
  EXPECT_TRUE(timer.IsRunning());
  io.run_for(200ms);
  ASSERT_EQ(expiries.size(), 3u);
  EXPECT_FALSE(timer.IsRunning());
  // Lower bounds only, as a loaded machine may run callbacks late; three intervals of 20 ms make
  // the 60 ms below.
  EXPECT_GE(expiries[0] - start, 20ms);
  EXPECT_GE(expiries[2] - start, 60ms);
}

TEST(AsioTimerDeviceTest, StartAgainCountsTheWholeIntervalFromThen) {
  asio::io_context io;
  AsioTimerDevice timer(io);
  Clock::time_point fired{};
  timer.SetExpiryCallback([&] {
    fired = Clock::now();
    timer.Stop();
  });
  timer.Start(60);
  io.run_for(30ms);
  const auto restarted = Clock::now();
  // About 30 ms of the first interval are left here, so an expiry surviving from the first start
  // would fail the 60 ms check.
  timer.Start(60);  // as a new record does
  io.run_for(200ms);
  ASSERT_NE(fired, Clock::time_point{});
  EXPECT_GE(fired - restarted, 60ms);
}

TEST(AsioTimerDeviceTest, AShorterIntervalAfterALongerOneIsHonoured) {
  asio::io_context io;
  AsioTimerDevice timer(io);
  int expiries = 0;
  timer.SetExpiryCallback([&] {
    ++expiries;
    timer.Stop();
  });
  timer.Start(5000);
  timer.Stop();
  // The loop runs for 150 ms, so the one expiry can't come from the 5000 ms wait.
  timer.Start(20);
  io.run_for(150ms);
  EXPECT_EQ(expiries, 1);
}

}  // namespace
}  // namespace tgu
