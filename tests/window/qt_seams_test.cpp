// The window's timer and hand-off on Qt's event loop, with short intervals of their own.
#include "Loader/qt_seams.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tgu {
namespace {

TEST(QtTimerDevice, FiresEveryIntervalUntilStopped) {
  QtTimerDevice timer;
  int expiries = 0;
  timer.SetExpiryCallback([&] { ++expiries; });
  EXPECT_FALSE(timer.IsRunning());
  timer.Start(20);
  EXPECT_TRUE(timer.IsRunning());
  QElapsedTimer clock;
  clock.start();
  while (expiries < 3 && clock.elapsed() < 2000) QTest::qWait(5);
  EXPECT_GE(expiries, 3);
  timer.Stop();
  EXPECT_FALSE(timer.IsRunning());
  const int atStop = expiries;
  QTest::qWait(60);
  EXPECT_EQ(expiries, atStop);
}

TEST(QtTimerDevice, StartingAgainCountsTheWholeIntervalFromThen) {
  QtTimerDevice timer;
  int expiries = 0;
  timer.SetExpiryCallback([&] { ++expiries; });
  timer.Start(200);
  QTest::qWait(150);
  timer.Start(200);
  QElapsedTimer sinceRestart;
  sinceRestart.start();
  QTest::qWait(100);
  // Past the first start's expiry, and still nothing, unless this machine was too slow to tell.
  if (sinceRestart.elapsed() < 190) {
    EXPECT_EQ(expiries, 0);
  }
  QElapsedTimer clock;
  clock.start();
  while (expiries == 0 && clock.elapsed() < 2000) QTest::qWait(5);
  EXPECT_EQ(expiries, 1);
}

TEST(QtHandOff, OnTheMainThreadTheWorkRunsAtOnce) {
  QtHandOff handOff;
  bool ran = false;
  handOff.RunOnMainThread([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(QtHandOff, ReceiveThreadWaitsUntilTheMainThreadHasRunTheWork) {
  QtHandOff handOff;
  const auto mainThread = std::this_thread::get_id();
  std::atomic<bool> returned{false};
  std::thread::id ranOn;
  std::thread worker([&] {
    handOff.RunOnMainThread([&] { ranOn = std::this_thread::get_id(); });
    returned = true;
  });
  // Nothing runs while the main thread does not look at its events.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned);
  QElapsedTimer clock;
  clock.start();
  while (!returned && clock.elapsed() < 2000) handOff.ProcessPending();
  worker.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(ranOn, mainThread);
}

TEST(QtHandOff, AnErrorOfTheWorkReachesTheWaitingThread) {
  QtHandOff handOff;
  std::atomic<bool> caught{false};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    try {
      handOff.RunOnMainThread([] { throw std::runtime_error("Not all bytes sent."); });
    } catch (const std::runtime_error& error) {
      caught = std::string(error.what()) == "Not all bytes sent.";
    }
    done = true;
  });
  QElapsedTimer clock;
  clock.start();
  while (!done && clock.elapsed() < 2000) QTest::qWait(5);
  worker.join();
  EXPECT_TRUE(caught);
}

TEST(QtHandOff, ReplyAfterReplyRunsInOrderAndTheLoopStillGetsItsTurns) {
  QtHandOff handOff;
  constexpr int kHandOffs = 3000;
  std::vector<int> ran;
  std::atomic<bool> done{false};
  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  tick.start(1);
  std::thread worker([&] {
    for (int i = 0; i < kHandOffs; ++i) {
      handOff.RunOnMainThread([&ran, i] {
        ran.push_back(i);
        // Slow work, so that the whole series outlasts many ticks of the timer.
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      });
    }
    done = true;
  });
  QElapsedTimer clock;
  clock.start();
  while (!done && clock.elapsed() < 20000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  }
  worker.join();
  ASSERT_EQ(ran.size(), static_cast<std::size_t>(kHandOffs));
  for (int i = 0; i < kHandOffs; ++i) ASSERT_EQ(ran[static_cast<std::size_t>(i)], i);
  // Work that keeps coming never holds the loop for long: the timer fired along the way.
  EXPECT_GT(ticks, 5);
}

}  // namespace
}  // namespace tgu
