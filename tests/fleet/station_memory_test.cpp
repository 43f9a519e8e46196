// A station keeps nothing of a unit once its row is written: run in this process against the real
// tgu-sim, whose adapters come and go as units on fixtures do, the heap in use when the last of
// several hundred units ends is what it was after the first few dozen. glibc's own count of the
// bytes in use (mallinfo2), read as each unit's result is written: no timing, no resident pages.
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli_end_to_end.h"
#include "fleet/fleet_run.h"
#include "random_bytes.h"
#include "session/history_recording.h"

namespace tgu::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;  // the sanitizer's heap, which glibc does not count
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif
#else
constexpr bool kOwnAllocator = false;
#endif

constexpr auto kStationLimit = std::chrono::seconds(60);

std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Standard output of the station: the heap in use each time an adapter's result is written.
struct ResultSampler {
  std::vector<std::size_t> heapAtResult;
  std::string pending;

  static ssize_t Write(void* cookie, const char* bytes, std::size_t size) {
    auto* self = static_cast<ResultSampler*>(cookie);
    self->pending.append(bytes, size);
    for (auto end = self->pending.find('\n'); end != std::string::npos;
         end = self->pending.find('\n')) {
      if (self->pending.substr(0, end).find("\"event\":\"adapter-result\"") != std::string::npos) {
        self->heapAtResult.push_back(HeapInUse());
      }
      self->pending.erase(0, end + 1);
    }
    return static_cast<ssize_t>(size);
  }
};

TEST_F(CliEndToEnd, AStationsHeapStaysFlatOverHundredsOfUnits) {
  if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator is not counted by glibc";
  // 40 fixtures, each with a unit on it for 0.5 s and none for 0.3 s: 50 units a second, and
  // appearances for twice the units, in case a loaded machine lets the station miss some.
  constexpr int kFixtures = 40;
  constexpr int kCycles = 16;
  constexpr int kUnits = 300;
  constexpr int kSettled = 50;
  std::vector<std::string> sim;
  for (int fixture = 0; fixture < kFixtures; ++fixture) {
    char id[8];
    std::snprintf(id, sizeof id, "%04X", 0x0301 + fixture);
    sim.insert(sim.end(), {"--adapter", id});
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      const double appear = 0.2 + 0.02 * fixture + 0.8 * cycle;
      char at[32];
      std::snprintf(at, sizeof at, "%s=%.3f", id, appear);
      sim.insert(sim.end(), {"--appear-after", at});
      std::snprintf(at, sizeof at, "%s=%.3f", id, appear + 0.5);
      sim.insert(sim.end(), {"--leave-after", at});
    }
  }
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.108", sim));
  const std::string file = WriteFile("fw.dvf", RandomBytes(24 * 4, 108));

  std::vector<std::string> args{"tgu-cli",      "--host",    address_,     "--port",
                                port_,          "--history", "off",        "--json",
                                "--progress",   "none",      "program",    "--all",
                                "--capture",    "--watch",   "--interval", "0.05",
                                "--gone-after", "0.2",       "--count",    std::to_string(kUnits),
                                "--parallel",   "8",         file};
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::ostringstream usage;
  auto parsed = cli::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), usage, usage);
  ASSERT_TRUE(std::holds_alternative<cli::CliOptions>(parsed)) << usage.str();
  const cli::CliOptions& options = std::get<cli::CliOptions>(parsed);

  ResultSampler sampler;
  std::FILE* out = fopencookie(&sampler, "w", {nullptr, &ResultSampler::Write, nullptr, nullptr});
  ASSERT_NE(out, nullptr);
  std::setvbuf(out, nullptr, _IOLBF, 0);
  std::FILE* err = std::fopen("/dev/null", "w");
  ASSERT_NE(err, nullptr);
  cli::CommandResult result;
  {
    cli::Output output(cli::OutputFormat::Json, false, out, err);
    cli::HistoryRecorder recorder;
    const std::vector<history::HistoryRecord> latest;
    const cli::FleetHistory history{recorder, latest, ""};
    // Should the station not take its units, Ctrl-C ends it, as an operator would.
    std::mutex mutex;
    std::condition_variable ended;
    bool over = false;
    std::thread watchdog([&] {
      std::unique_lock lock(mutex);
      if (!ended.wait_for(lock, kStationLimit, [&] { return over; })) kill(getpid(), SIGINT);
    });
    result =
        cli::RunFleet(options, output, cli::ProgressMode::None, address_, std::nullopt, history);
    {
      const std::lock_guard lock(mutex);
      over = true;
    }
    ended.notify_all();
    watchdog.join();
  }
  std::fclose(out);
  std::fclose(err);

  // Whatever became of each unit (on a loaded machine one may leave mid-run), each has its row;
  // units that appear once --count is reached get a not-started row of their own as well.
  ASSERT_GE(sampler.heapAtResult.size(), static_cast<std::size_t>(kUnits)) << result.message;
  // Before: about 1 KB more for every unit (its target and its row), 220 KB over these units.
  const std::size_t settled = sampler.heapAtResult[kSettled - 1];
  const std::size_t last = sampler.heapAtResult[kUnits - 1];
  EXPECT_LT(last, settled + 64 * 1024) << "heap in use after " << kSettled << " units " << settled
                                       << " bytes, after " << kUnits << " " << last;
}

}  // namespace
}  // namespace tgu::testing
