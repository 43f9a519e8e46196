// tgu-cli's session in this process, against the real tgu-sim, for faults that only a seam can
// provoke.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "child_process.h"
#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "random_bytes.h"
#include "session/adapter_session.h"
#include "session/session_loop.h"
#include "temp_dir.h"
#include "test_sockets.h"

namespace tgu::cli {
namespace {

using namespace std::chrono_literals;

constexpr auto kRunLimit = 10s;  // generous for a loaded machine; the runs take milliseconds

// Timer1 as a handler that wrongly switched it off would leave it: from its n-th start on, it
// stays stopped.
class TimerThatFallsSilent final : public TimerDevice {
 public:
  TimerThatFallsSilent(TimerDevice& real, int silentFromStart)
      : real_(real), silentFromStart_(silentFromStart) {}

  void SetExpiryCallback(std::function<void()> callback) override {
    real_.SetExpiryCallback(std::move(callback));
  }
  void Start(int intervalMs) override {
    if (++starts_ >= silentFromStart_) {
      real_.Stop();
      return;
    }
    real_.Start(intervalMs);
  }
  void Stop() override { real_.Stop(); }
  bool IsRunning() const override { return real_.IsRunning(); }

 private:
  TimerDevice& real_;
  int silentFromStart_;
  int starts_ = 0;
};

class AdapterSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.Path().empty());
    dir_ = temp_.Path();
  }
  void TearDown() override { sim_.reset(); }

  void StartSim(const std::string& address, std::vector<std::string> extra) {
    std::vector<std::string> args{"--bind", address, "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    sim_ = std::make_unique<testing::ChildProcess>(TGU_SIM_PATH, args);
    const auto port = testing::StartSimulator(*sim_, address);
    ASSERT_TRUE(port) << sim_->Out() << sim_->Err();
    options_.host = address;
    options_.port = static_cast<std::uint16_t>(*port);
  }

  // One command with Timer1 falling silent at its n-th start. A session that would wait for ever
  // is interrupted after kRunLimit, which it reports as a local failure.
  CommandResult RunWithSilentTimer(int silentFromStart) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Output output(OutputFormat::Text, false, out, err);
    CommandResult result;
    {
      SessionLoop loop;
      AdapterSession session(loop.Io(), options_, output, nullptr,
                             [silentFromStart](TimerDevice& real) {
                               return std::make_unique<TimerThatFallsSilent>(real, silentFromStart);
                             });
      const SessionLoop::Enlistment enlisted(loop, session);
      session.Open(*options_.host);
      asio::steady_timer watchdog(loop.Io(), kRunLimit);
      watchdog.async_wait([&session](const AsioError& error) {
        if (error) return;
        ADD_FAILURE() << "the session was still waiting after " << kRunLimit.count() << " s";
        session.Interrupt();
      });
      result = loop.Run(session.Run());
      watchdog.cancel();
    }
    std::fclose(out);
    std::fclose(err);
    return result;
  }

  testing::TempDir temp_{"cli-session"};
  std::filesystem::path dir_;
  std::unique_ptr<testing::ChildProcess> sim_;
  CliOptions options_;
};

TEST_F(AdapterSessionTest, ARunLeftWithoutItsSupervisorEndsAsNoAnswerAndSaysWhy) {
  // The fourth record is never acknowledged: only its supervisor could end the run.
  ASSERT_NO_FATAL_FAILURE(StartSim(testing::TestLoopback("127.0.10.1"), {"--silent-after", "3"}));
  const auto firmware = dir_ / "fw.dvf";
  const auto bytes = testing::RandomBytes(24 * 20, 101);
  std::ofstream(firmware, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  options_.command = Command::Program;
  options_.adapter = AdapterId{0x00, 0xA1};
  options_.idText = "00A1";
  options_.file = firmware.string();
  options_.capture = true;
  // Starts: the capture's request, then records 1, 2 and 3; the fourth record goes out without.
  const auto started = std::chrono::steady_clock::now();
  const CommandResult result = RunWithSilentTimer(5);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);  // sooner than one 5 s expiry
  EXPECT_EQ(result.exit, kExitNoAnswer) << result.message;
  EXPECT_NE(result.message.find("stopped at record 4"), std::string::npos) << result.message;
  EXPECT_NE(result.message.find("without its acknowledgement timer"), std::string::npos);
}

TEST_F(AdapterSessionTest, ACaptureThatStopsRepeatingEndsAsNoAnswerAndSaysWhy) {
  // The adapter needs three requests; the first one's timer never runs.
  ASSERT_NO_FATAL_FAILURE(StartSim(testing::TestLoopback("127.0.10.2"), {"--capture-after", "3"}));
  options_.command = Command::Capture;
  options_.adapter = AdapterId{0x00, 0xB2};
  options_.idText = "00B2";
  options_.captureTimeoutS = 20;
  const auto started = std::chrono::steady_clock::now();
  const CommandResult result = RunWithSilentTimer(1);
  EXPECT_EQ(result.exit, kExitNoAnswer) << result.message;
  EXPECT_NE(result.message.find("no longer repeated"), std::string::npos) << result.message;
  // At once, not after the capture's own 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace
}  // namespace tgu::cli
