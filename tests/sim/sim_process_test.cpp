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

// Tests that expect a listening simulator pass this to --bind, and ToolSocket sends to the same
// address; the two must agree or no request arrives.
const char* const kSimAddress = tgu::testing::TestLoopback("127.0.0.51");
constexpr auto kWait = 10s;  // generous bound for a loaded machine; normally milliseconds

// The real simulator, started with these options.
class SimProcess : public tgu::testing::ChildProcess {
 public:
  explicit SimProcess(std::vector<std::string> args)
      : ChildProcess(TGU_SIM_PATH, std::move(args)) {}
  // Gives the port the simulator really listens on. The tests mostly pass --port 0, so the number
  // is unknown until this returns, and a ToolSocket can only be made afterwards.
  std::optional<int> WaitListening() { return tgu::testing::StartSimulator(*this, kSimAddress); }
};

// The tool's end: a UDP socket on loopback with an OS-chosen port.
class ToolSocket {
 public:
  explicit ToolSocket(int simPort) {
    fd_ = tgu::testing::OpenUdpSocket();
    // Zero-initialised, so sin_port stays 0 and bind picks a free port.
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

  // Waits up to kWait for one datagram. An empty result stands for a timeout or a datagram shorter
  // than a status reply, so a reply that never comes costs the full ten seconds.
  std::optional<StatusReply> Receive() {
    if (!tgu::testing::WaitReadable(fd_,
                                    static_cast<int>(std::chrono::milliseconds(kWait).count()))) {
      return std::nullopt;
    }
    std::uint8_t buffer[512];
    const long long n = tgu::testing::ReceiveBytes(fd_, buffer, sizeof buffer);
    // The minimum is cast to the signed type so that a negative n counts as too short and never
    // reaches the cast to size_t below.
    if (n < static_cast<long long>(reply::kMinLength)) return std::nullopt;
    return DecodeStatusReply(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
  }

  // Returns whichever datagram arrives next, without matching it to the request. With several
  // requests under way the caller has to compare controlSeq itself.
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
  // One request addressed to 0000 is answered once by each of the three default adapters, all
  // repeating its sequence number.
  tool.Send(Frame(kAll, 0x0102, code::kStatus));
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    const auto reply = tool.Receive();
    ASSERT_TRUE(reply) << "reply " << i;
    EXPECT_EQ(reply->controlSeq, 0x0102);
    EXPECT_EQ(reply->type, code::kStatus);
    ids.push_back(IdText(reply->adapterId));
  }
  // The order of the three replies is not part of what is tested.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"00A1", "00B2", "12AB"}));

  // The log is searched after the process has ended, when the closing summary has been written.
  // Sequence 0x0102 shows up there as 258. The single broadcast counts as one request in the total
  // and also as one for 00B2.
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
  // One answered request shows that the simulator is serving before the flood starts.
  ASSERT_TRUE(tool.Exchange(Frame(kA1, 0, code::kStatus)));

  // Requests go on arriving while the signal is handled; the sender stops once the simulator is
  // gone or after a bounded number.
  std::atomic<bool> done{false};
  // Captures tool and done by reference, so the thread must be joined before either goes out of
  // scope.
  std::thread sender([&] {
    for (int i = 1; i < 200000 && !done.load(); ++i) {
      // The counter runs past 65535 and the cast wraps it, so 65536 goes out as 0. The replies are
      // left unread.
      tool.Send(Frame(kA1, static_cast<std::uint16_t>(i), code::kStatus));
    }
  });
  std::this_thread::sleep_for(20ms);
  const auto code = sim.Finish(SIGINT);
  // Stop and join come before the checks, so the thread has finished whatever the results are.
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
  // Opens the file afresh at each call, because the simulator replaces its contents during the
  // test. A missing file reads as an empty string and fails the comparison.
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
  // The same contents under a new sequence number count as a second record, so the image must hold
  // them twice.
  ASSERT_TRUE(tool.Exchange(RecordFrame(kA1, seq++, MakeRecord(1))));
  const auto reset = tool.Exchange(Frame(kA1, seq++, code::kReset));
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->ipAddress, (IpAddress{10, 9, 8, 7}));
  // Read right after the reset reply, so the image has to be complete by the time that reply
  // arrives.
  EXPECT_EQ(imageText(), recordText(MakeRecord(1)) + recordText(MakeRecord(1)));

  ASSERT_TRUE(tool.Exchange(Frame(kA1, seq++, code::kCapture)));
  ASSERT_TRUE(tool.Exchange(RecordFrame(kA1, seq++, MakeRecord(9))));
  // No reset was sent for this second capture, so the exit has to write it. The file then holds
  // only record 9, not the earlier two.
  EXPECT_EQ(sim.Finish(SIGINT), 0);
  EXPECT_EQ(imageText(), recordText(MakeRecord(9)));
  // Two captures, three records and one reset make 6 requests; three records of 24 bytes make 72.
  EXPECT_NE(sim.Out().find("  00A1 10.9.8.7: 6 requests, 3 records, 72 bytes"), std::string::npos)
      << sim.Out();
  std::filesystem::remove_all(dir);
}

TEST(SimProcessTest, BadOptionExitsNonZeroWithAMessage) {
  SimProcess sim({"--adapter", "0000"});
  // With 0 in place of a signal, the process is expected to end by itself.
  const auto code = sim.Finish(0);
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0);
  EXPECT_NE(sim.Err().find("0000"), std::string::npos) << sim.Err();
  EXPECT_EQ(sim.Out().find("listening"), std::string::npos);
}

TEST(SimProcessTest, ValueForAnAdapterThatIsNotSimulatedIsBadUsage) {
  SimProcess sim({"--bind", kSimAddress, "--port", "0", "--error-at", "00A5=3:0040"});
  // The same usage error as in the option tests, here seen as the exit code of the real process.
  EXPECT_EQ(sim.Finish(0), 2);
  EXPECT_NE(sim.Err().find("no adapter 00A5"), std::string::npos) << sim.Err();
}

TEST(SimProcessTest, FaultsForOneAdapterTouchOnlyThatAdapter) {
  constexpr AdapterId kA2{0x00, 0xA2};
  constexpr AdapterId kA3{0x00, 0xA3};
  constexpr AdapterId kA4{0x00, 0xA4};
  // A store time for all of them, a fraction of a millisecond: their acknowledgements take the
  // timer's way out.
  SimProcess sim({"--bind",          kSimAddress, "--port",      "0",    "--adapter",  "a1",
                  "--adapter",       "a2",        "--adapter",   "a3",   "--adapter",  "a4",
                  "--capture-after", "a1=2",      "--drop-ack",  "a2=1", "--error-at", "a3=2:0040",
                  "--silent-after",  "a4=1",      "--ack-delay", "0.5"});
  const auto port = sim.WaitListening();
  ASSERT_TRUE(port) << sim.Out() << sim.Err();
  ToolSocket tool(*port);
  std::uint16_t seq = 100;
  // The frame argument is built with seq++ before the body runs, so seq - 1 is the number just
  // sent. ASSERT macros need a void function, hence EXPECT plus an empty StatusReply that lets the
  // caller go on to read statusWord.
  const auto exchange = [&](AdapterId id, const std::vector<std::uint8_t>& frame) {
    const auto reply = tool.Exchange(frame);
    EXPECT_TRUE(reply && reply->adapterId == id && reply->controlSeq == seq - 1)
        << IdText(id) << " seq " << seq - 1;
    return reply.value_or(StatusReply{});
  };
  // The next reply answers the status request that follows the record: the record got none.
  const auto unanswered = [&](AdapterId id, const Record& record) {
    tool.Send(RecordFrame(id, seq++, record));
    const auto reply = tool.Exchange(Frame(id, seq++, code::kStatus));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->controlSeq, seq - 1) << IdText(id);
  };

  // Only 00A1 needs two captures.
  EXPECT_EQ(exchange(kA1, Frame(kA1, seq++, code::kCapture)).statusWord, 0);
  // This is the second capture for 00A1 and the first for the others, so all four enter loader
  // mode here.
  for (const AdapterId id : {kA1, kA2, kA3, kA4}) {
    EXPECT_EQ(exchange(id, Frame(id, seq++, code::kCapture)).statusWord, status::kLoaderMode);
  }
  // Record 1: only 00A2's acknowledgement is lost.
  EXPECT_EQ(exchange(kA1, RecordFrame(kA1, seq++, MakeRecord(1))).statusWord, status::kLoaderMode);
  unanswered(kA2, MakeRecord(1));
  EXPECT_EQ(exchange(kA3, RecordFrame(kA3, seq++, MakeRecord(1))).statusWord, status::kLoaderMode);
  EXPECT_EQ(exchange(kA4, RecordFrame(kA4, seq++, MakeRecord(1))).statusWord, status::kLoaderMode);
  // Record 2: 00A3 reports a checksum error and 00A4 has fallen silent.
  for (const AdapterId id : {kA1, kA2}) {
    EXPECT_EQ(exchange(id, RecordFrame(id, seq++, MakeRecord(2))).statusWord, status::kLoaderMode);
  }
  // The mask 0040 from --error-at is added to the status word, and the adapter stays in loader
  // mode.
  EXPECT_EQ(exchange(kA3, RecordFrame(kA3, seq++, MakeRecord(2))).statusWord,
            status::kLoaderMode | status::kRecordChecksumError);
  // Silent after one record means silent to records: the status request that follows is still
  // answered.
  unanswered(kA4, MakeRecord(2));

  // The status requests sent by unanswered count too. 00A2 had one capture, two records and one
  // status, so 4 requests, while 00A3 had one capture and two records, so 3.
  EXPECT_EQ(sim.Finish(SIGTERM), 0);
  // 00A2's lost acknowledgement was for a stored record; 00A3's refused record was not stored.
  for (const char* line :
       {"  00A1 10.0.0.161: 4 requests, 2 records", "  00A2 10.0.0.162: 4 requests, 2 records",
        "  00A3 10.0.0.163: 3 requests, 1 records", "  00A4 10.0.0.164: 4 requests, 1 records"}) {
    EXPECT_NE(sim.Out().find(line), std::string::npos) << line << "\n" << sim.Out();
  }
}

TEST(SimProcessTest, AckDelayHoldsOneAdapterWhileTheOthersAnswer) {
  using Clock = std::chrono::steady_clock;
  // Must match the 600 in the --ack-delay option below.
  constexpr auto kDelay = 600ms;
  // Well before the delay, yet ample time for a loaded machine to answer a datagram.
  constexpr auto kPrompt = kDelay / 2;
  SimProcess sim({"--bind", kSimAddress, "--port", "0", "--adapter", "a1", "--adapter", "b2",
                  "--ack-delay", "a1=600"});
  const auto port = sim.WaitListening();
  ASSERT_TRUE(port) << sim.Out() << sim.Err();
  ToolSocket tool(*port);
  ASSERT_TRUE(tool.Exchange(Frame(kA1, 1, code::kCapture)));
  ASSERT_TRUE(tool.Exchange(Frame(kB2, 2, code::kCapture)));

  // Taken before the first send, so the measured times can only be longer than the simulator's own
  // delay and the lower bound on after[2] holds.
  const auto start = Clock::now();
  tool.Send(RecordFrame(kA1, 10, MakeRecord(1)));
  tool.Send(Frame(kA1, 11, code::kStatus));  // waits behind 00A1's acknowledgement
  tool.Send(Frame(kB2, 12, code::kStatus));
  tool.Send(RecordFrame(kB2, 13, MakeRecord(1)));
  std::vector<std::string> order;
  std::vector<Clock::duration> after;
  for (int i = 0; i < 4; ++i) {
    const auto reply = tool.Receive();
    ASSERT_TRUE(reply) << "reply " << i;
    order.push_back(IdText(reply->adapterId) + " " + std::to_string(reply->controlSeq));
    after.push_back(Clock::now() - start);
  }
  // 00B2 answers both of its requests first, although they were sent last. Within each adapter the
  // order of sending is kept.
  EXPECT_EQ(order, (std::vector<std::string>{"00B2 12", "00B2 13", "00A1 10", "00A1 11"}));
  // Index 1 is the last reply from 00B2 and index 2 the first from 00A1, so the two checks bracket
  // the gap between them.
  EXPECT_LT(after[1], kPrompt);
  EXPECT_GE(after[2], kDelay);
  EXPECT_EQ(sim.Finish(SIGTERM), 0);
}

TEST(SimProcessTest, AddressInUseExitsNonZeroWithAMessage) {
  SimProcess first({"--bind", kSimAddress, "--port", "0"});
  const auto port = first.WaitListening();
  ASSERT_TRUE(port);
  // Uses the real port of the first process, which is still running, so the second one cannot bind
  // and has to give up by itself.
  SimProcess second({"--bind", kSimAddress, "--port", std::to_string(*port)});
  const auto code = second.Finish(0);
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0);
  EXPECT_NE(second.Err().find("cannot listen on"), std::string::npos) << second.Err();
  // The failed start of the second process must leave the first one running and able to stop
  // normally.
  EXPECT_EQ(first.Finish(SIGTERM), 0);
}

}  // namespace
}  // namespace tgu::sim
