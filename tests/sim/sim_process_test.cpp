// The real tgu-sim binary on its own loopback address, driven over a real UDP socket.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "protocol/status_reply.h"
#include "sim_frames.h"
#include "temp_dir.h"
#include "test_sockets.h"

namespace tgu::sim {
namespace {

using namespace testing;
using namespace std::chrono_literals;

const char* const kSimAddress = tgu::testing::TestLoopback("127.0.0.51");
constexpr auto kWait = 10s;  // generous bound for a loaded machine; normally milliseconds

// The real simulator, started with these options.
class SimProcess : public tgu::testing::ChildProcess {
 public:
  explicit SimProcess(std::vector<std::string> args)
      : ChildProcess(TGU_SIM_PATH, std::move(args)) {}
  std::optional<int> WaitListening() { return tgu::testing::StartSimulator(*this, kSimAddress); }
};

// The tool's end: a UDP socket on loopback with an OS-chosen port.
class ToolSocket {
 public:
  explicit ToolSocket(int simPort) {
    fd_ = tgu::testing::OpenUdpSocket();
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sim_.sin_family = AF_INET;
    sim_.sin_port = htons(static_cast<std::uint16_t>(simPort));
    inet_pton(AF_INET, kSimAddress, &sim_.sin_addr);
  }
  ~ToolSocket() { tgu::testing::CloseTestSocket(fd_); }

  void Send(const std::vector<std::uint8_t>& bytes) {
    tgu::testing::SendBytes(fd_, bytes.data(), bytes.size(), sim_);
  }

  std::optional<StatusReply> Receive() {
    if (!tgu::testing::WaitReadable(fd_,
                                    static_cast<int>(std::chrono::milliseconds(kWait).count()))) {
      return std::nullopt;
    }
    std::uint8_t buffer[512];
    const long long n = tgu::testing::ReceiveBytes(fd_, buffer, sizeof buffer);
    if (n < static_cast<long long>(reply::kMinLength)) return std::nullopt;
    return DecodeStatusReply(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
  }

  std::optional<StatusReply> Exchange(const std::vector<std::uint8_t>& request) {
    Send(request);
    return Receive();
  }

 private:
  tgu::testing::TestSocket fd_ = tgu::testing::kNoTestSocket;
  sockaddr_in sim_{};
};

TEST(SimProcessTest, AnswersAStatusRequestAndStopsCleanlyOnSigterm) {
  SimProcess sim({"--bind", kSimAddress, "--port", "0", "--verbose"});
  const auto port = sim.WaitListening();
  ASSERT_TRUE(port) << sim.Out() << sim.Err();
  // Appended, not ":" + ...: that form trips a false -Wrestrict in GCC 12 -O3.
  std::string listening = ":";
  listening += std::to_string(*port) + " as 00A1 00B2 12AB\n";
  EXPECT_NE(sim.Out().find(listening), std::string::npos);

  ToolSocket tool(*port);
  tool.Send(Frame(kAll, 0x0102, code::kStatus));
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    const auto reply = tool.Receive();
    ASSERT_TRUE(reply) << "reply " << i;
    EXPECT_EQ(reply->controlSeq, 0x0102);
    EXPECT_EQ(reply->type, code::kStatus);
    ids.push_back(IdText(reply->adapterId));
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"00A1", "00B2", "12AB"}));

  EXPECT_EQ(sim.Finish(SIGTERM), 0);
  EXPECT_NE(sim.Out().find("code 0 seq 258 to 0000 -> 00A1 status"), std::string::npos)
      << sim.Out();
  EXPECT_NE(sim.Out().find("tgu-sim stopped: 1 requests, 0 ignored datagrams, 3 datagrams sent"),
            std::string::npos)
      << sim.Out();
  EXPECT_NE(sim.Out().find("  00B2 10.0.0.178: 1 requests, 0 records, 0 bytes"), std::string::npos);
}

TEST(SimProcessTest, StopsCleanlyOnSigintWhileRequestsKeepComing) {
  SimProcess sim({"--bind", kSimAddress, "--port", "0", "--adapter", "a1"});
  const auto port = sim.WaitListening();
  ASSERT_TRUE(port) << sim.Out() << sim.Err();
  ToolSocket tool(*port);
  ASSERT_TRUE(tool.Exchange(Frame(kA1, 0, code::kStatus)));

  // Requests go on arriving while the signal is handled; the sender stops once the simulator is
  // gone or after a bounded number.
  std::atomic<bool> done{false};
  std::thread sender([&] {
    for (int i = 1; i < 200000 && !done.load(); ++i) {
      tool.Send(Frame(kA1, static_cast<std::uint16_t>(i), code::kStatus));
    }
  });
  std::this_thread::sleep_for(20ms);
  const auto code = sim.Finish(SIGINT);
  done.store(true);
  sender.join();
  EXPECT_EQ(code, 0) << sim.Err();
  EXPECT_NE(sim.Out().find("tgu-sim stopped: "), std::string::npos) << sim.Out();
  // A single adapter reports the address it answers from.
  EXPECT_NE(sim.Out().find(std::string("  00A1 ") + kSimAddress + ": "), std::string::npos)
      << sim.Out();
}

TEST(SimProcessTest, WritesTheImageAtResetAndTheUnfinishedOneAtExit) {
  const tgu::testing::TempDir temp("sim");
  const auto dir = temp.Path() / "images";
  SimProcess sim({"--bind", kSimAddress, "--port", "0", "--adapter", "a1=10.9.8.7", "--image-dir",
                  dir.string()});
  const auto port = sim.WaitListening();
  ASSERT_TRUE(port) << sim.Out() << sim.Err();
  ToolSocket tool(*port);
  const auto imageText = [&] {
    std::ifstream file(dir / "00A1.bin", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  const auto recordText = [](const Record& record) {
    return std::string(record.begin(), record.end());
  };

  std::uint16_t seq = 0;
  ASSERT_TRUE(tool.Exchange(Frame(kA1, seq++, code::kCapture)));
  ASSERT_TRUE(tool.Exchange(RecordFrame(kA1, seq++, MakeRecord(1))));
  ASSERT_TRUE(tool.Exchange(RecordFrame(kA1, seq++, MakeRecord(1))));
  const auto reset = tool.Exchange(Frame(kA1, seq++, code::kReset));
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->ipAddress, (IpAddress{10, 9, 8, 7}));
  EXPECT_EQ(imageText(), recordText(MakeRecord(1)) + recordText(MakeRecord(1)));

  ASSERT_TRUE(tool.Exchange(Frame(kA1, seq++, code::kCapture)));
  ASSERT_TRUE(tool.Exchange(RecordFrame(kA1, seq++, MakeRecord(9))));
  EXPECT_EQ(sim.Finish(SIGINT), 0);
  EXPECT_EQ(imageText(), recordText(MakeRecord(9)));
  EXPECT_NE(sim.Out().find("  00A1 10.9.8.7: 6 requests, 3 records, 72 bytes"), std::string::npos)
      << sim.Out();
  std::filesystem::remove_all(dir);
}

TEST(SimProcessTest, BadOptionExitsNonZeroWithAMessage) {
  SimProcess sim({"--adapter", "0000"});
  const auto code = sim.Finish(0);
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0);
  EXPECT_NE(sim.Err().find("0000"), std::string::npos) << sim.Err();
  EXPECT_EQ(sim.Out().find("listening"), std::string::npos);
}

TEST(SimProcessTest, AddressInUseExitsNonZeroWithAMessage) {
  SimProcess first({"--bind", kSimAddress, "--port", "0"});
  const auto port = first.WaitListening();
  ASSERT_TRUE(port);
  SimProcess second({"--bind", kSimAddress, "--port", std::to_string(*port)});
  const auto code = second.Finish(0);
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0);
  EXPECT_NE(second.Err().find("cannot listen on"), std::string::npos) << second.Err();
  EXPECT_EQ(first.Finish(SIGTERM), 0);
}

}  // namespace
}  // namespace tgu::sim
