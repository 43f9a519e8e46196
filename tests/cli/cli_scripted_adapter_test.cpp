// The real tgu-cli against an adapter that the test scripts reply by reply, for answers the
// simulator never gives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "child_process.h"
#include "protocol/status_reply.h"
#include "random_bytes.h"
#include "scripted_adapter.h"
#include "test_sockets.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace tgu::testing {
namespace {

using namespace std::chrono_literals;

// An erase reply to a data record is reported, but the run goes on under its supervisor: the
// record is retransmitted and, unanswered, fails as a timeout instead of waiting for ever.
TEST(CliScriptedAdapter, AnEraseReplyToARecordLeavesTheRunSupervised) {
  const std::pair<std::uint8_t, const char*> cases[] = {
      {code::kEraseDevice, "Device Erased"},
      {code::kEraseProgramMemory, "PGM Memory Only Erased"},
      {code::kEraseEeprom, "EEPROM Erased"}};
  const std::filesystem::path file =
      std::filesystem::path(::testing::TempDir()) / "scripted-erase.dvf";
  std::ofstream(file, std::ios::binary) << std::string(24 * 6, '\x11');

  for (const auto& [type, line] : cases) {
    SCOPED_TRACE(line);
    std::atomic<int> records{0};
    std::atomic<int> afterErase{0};
    const std::uint8_t eraseType = type;
    const std::string address = TestLoopback("127.0.10.40");
    ScriptedAdapter adapter(address, [&](const Request& request) -> std::vector<Bytes> {
      if (request.code == code::kStatus) return {ScriptedReply(request, status::kLoaderMode)};
      if (request.code != code::kDataRecord) return {};
      const int record = ++records;
      if (record > 3) ++afterErase;
      if (record > 3) return {};
      Bytes reply = ScriptedReply(request, status::kLoaderMode);
      if (record == 3) reply.at(reply::kTypeOffset) = eraseType;
      return {reply};
    });
    ChildProcess cli(TGU_CLI_PATH, {"--host", address, "--port", std::to_string(adapter.Port()),
                                    "--ack-timeout", "100", "--tries", "5", "--progress", "none",
                                    "program", "00A1", file.string()});
    const auto exit = cli.Finish(0, 20s);
    ASSERT_TRUE(exit.has_value()) << "tgu-cli did not end\n" << cli.Out() << cli.Err();
    EXPECT_EQ(*exit, 3) << cli.Out() << cli.Err();
    EXPECT_EQ(afterErase.load(), 4);  // the third record's four retransmissions
    EXPECT_NE(cli.Out().find(line), std::string::npos) << cli.Out();
    EXPECT_NE(cli.Out().find("FAILED - Comms Timeout Error Programming TGU"), std::string::npos)
        << cli.Out();
  }
}

// An adapter that stores every transmission but whose acknowledgements go missing: each
// transmission after the first is one more stored copy, and the result counts each of them.
TEST(CliScriptedAdapter, EveryRetransmissionCountsAsOnePossibleExtraCopy) {
  constexpr int kRecords = 4;
  constexpr int kUnansweredRecord = 2;
  const Bytes firmware = RandomBytes(24 * kRecords, 43);
  const std::filesystem::path file =
      std::filesystem::path(::testing::TempDir()) / "scripted-copies.dvf";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(firmware.data()),
             static_cast<std::streamsize>(firmware.size()));
  for (const int unanswered : {1, 3}) {
    SCOPED_TRACE(unanswered);
    std::mutex imageMutex;
    Bytes image;
    int records = 0;  // transmissions of records, on the serving thread only
    int ofTheRecord = 0;
    const std::string address = TestLoopback("127.0.10.43");
    ScriptedAdapter adapter(address, [&](const Request& request) -> std::vector<Bytes> {
      if (request.code == code::kDataRecord) {
        {
          const std::lock_guard lock(imageMutex);
          image.insert(image.end(), request.payload.begin(), request.payload.end());
        }
        ++records;
        if (records >= kUnansweredRecord && ofTheRecord < unanswered) {
          ++ofTheRecord;
          return {};  // stored, but its acknowledgement is lost
        }
      }
      return {ScriptedReply(request, status::kLoaderMode)};
    });
    ChildProcess cli(TGU_CLI_PATH, {"--host", address, "--port", std::to_string(adapter.Port()),
                                    "--json", "--ack-timeout", "100", "--tries", "5", "--progress",
                                    "none", "program", "00A1", file.string()});
    const auto exit = cli.Finish(0, 20s);
    ASSERT_TRUE(exit.has_value()) << "tgu-cli did not end\n" << cli.Out() << cli.Err();
    ASSERT_EQ(*exit, 0) << cli.Out() << cli.Err();
    std::istringstream lines(cli.Out());
    std::string last;
    int warnings = 0;
    for (std::string line; std::getline(lines, line);) {
      last = line;
      if (line.find(R"("event":"warning")") != std::string::npos) ++warnings;
    }
    const auto result = nlohmann::json::parse(last);
    const std::lock_guard lock(imageMutex);
    EXPECT_EQ(image.size(), firmware.size() + 24u * static_cast<std::size_t>(unanswered));
    EXPECT_EQ(result["records_possibly_stored_twice"], unanswered) << last;
    EXPECT_EQ(warnings, unanswered) << cli.Out();
  }
}

#ifndef _WIN32
// Fills a receive buffer to the brim: large datagrams first, then tiny ones into what is left, so
// that not even a short reply fits.
void FloodFrom(test::UdpPeer& stranger, const std::string& address, std::uint16_t port) {
  constexpr int kLarge = 128;
  constexpr int kTiny = 4096;
  const std::vector<std::uint8_t> large(60000, 0x55);
  const std::vector<std::uint8_t> tiny(1, 0x55);
  for (int i = 0; i < kLarge + kTiny; ++i) {
    try {
      stranger.SendTo(port, i < kLarge ? large : tiny, address);
    } catch (const std::runtime_error&) {
      // A datagram the system would not take is as good as dropped.
    }
  }
}

// Whether the process has stopped on a signal, as /proc shows it; waits a bounded while.
bool WaitUntilStopped(int pid) {
  for (int poll = 0; poll < 200; ++poll) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto end = text.rfind(") ");
    if (end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'T') return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}
#endif

// While tgu-cli waits for a record's acknowledgement, a sender on another address fills its
// socket's receive buffer: tgu-cli is stopped, flooded, sent the acknowledgement, and let go on.
// Only a socket the system ties to the adapter keeps that acknowledgement; a lost one would make
// the record go out again, and the adapter, which has no record numbers, would store it twice.
TEST(CliScriptedAdapter, AFloodFromAnotherAddressCostsNoAcknowledgementAndNoStoredCopy) {
#ifdef _WIN32
  GTEST_SKIP() << "tgu-cli is held still with a POSIX stop signal";
#else
  constexpr int kRecords = 6;
  constexpr int kFloodedRecord = 3;
  const Bytes firmware = RandomBytes(24 * kRecords, 42);
  const std::filesystem::path file =
      std::filesystem::path(::testing::TempDir()) / "scripted-flood.dvf";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(firmware.data()),
             static_cast<std::streamsize>(firmware.size()));

  test::UdpPeer stranger("127.0.10.42");
  std::atomic<int> pid{-1};
  std::atomic<bool> stopped{false};
  std::mutex imageMutex;
  Bytes image;
  int records = 0;  // on the serving thread only
  const std::string address = "127.0.10.41";
  std::atomic<ScriptedAdapter*> self{nullptr};
  ScriptedAdapter adapter(
      address,
      [&](const Request& request) -> std::vector<Bytes> {
        if (request.code == code::kDataRecord) {
          {
            const std::lock_guard lock(imageMutex);
            image.insert(image.end(), request.payload.begin(), request.payload.end());
          }
          if (++records == kFloodedRecord && pid.load() > 0) {
            kill(pid.load(), SIGSTOP);
            stopped = WaitUntilStopped(pid.load());
            FloodFrom(stranger, address, self.load()->ToolPort());
          }
        }
        return {ScriptedReply(request, status::kLoaderMode)};
      },
      [&](const Request&) {
        if (records == kFloodedRecord && pid.load() > 0) kill(pid.load(), SIGCONT);
      });
  self = &adapter;
  // An acknowledgement timeout far longer than the stop: only a lost acknowledgement brings a
  // retransmission.
  ChildProcess cli(TGU_CLI_PATH, {"--host", address, "--port", std::to_string(adapter.Port()),
                                  "--json", "--ack-timeout", "2000", "--progress", "none",
                                  "program", "00A1", file.string()});
  pid = cli.Pid();
  const auto exit = cli.Finish(0, 30s);
  ASSERT_TRUE(exit.has_value()) << "tgu-cli did not end\n" << cli.Out() << cli.Err();
  ASSERT_EQ(*exit, 0) << cli.Out() << cli.Err();
  EXPECT_TRUE(stopped.load()) << "tgu-cli was never held still: the flood proved nothing";
  std::istringstream lines(cli.Out());
  std::string last;
  for (std::string line; std::getline(lines, line);) last = line;
  const auto result = nlohmann::json::parse(last);
  const std::lock_guard lock(imageMutex);
  // Whatever was stored more than once is owned up to...
  const std::size_t extraCopies = (image.size() - firmware.size()) / 24;
  EXPECT_LE(extraCopies, result["records_possibly_stored_twice"].get<std::size_t>()) << last;
  // ...and with the flood kept out, nothing was.
  EXPECT_EQ(image, firmware);
#endif
}

}  // namespace
}  // namespace tgu::testing
