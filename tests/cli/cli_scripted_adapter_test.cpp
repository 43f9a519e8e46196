// The real tgu-cli against an adapter that the test scripts reply by reply, for answers the
// simulator never gives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "child_process.h"
#include "protocol/status_reply.h"
#include "scripted_adapter.h"
#include "test_sockets.h"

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

// A second adapter answers in sequence, already in loader mode: during the capture, or in place of
// a record's acknowledgement. It is reported, but every request still goes to the adapter named on
// the command line and the result speaks of that one alone.
TEST(CliScriptedAdapter, AnotherAdaptersReplyTakesNeitherTheCaptureNorTheRun) {
  constexpr AdapterId kOther{0x00, 0xB2};
  constexpr int kRecords = 6;
  const std::filesystem::path file =
      std::filesystem::path(::testing::TempDir()) / "scripted-foreign.dvf";
  std::ofstream(file, std::ios::binary) << std::string(24 * kRecords, '\x22');
  const auto fromOther = [&](const Request& request) {
    Bytes reply = ScriptedReply(request, status::kLoaderMode, IpAddress{10, 0, 0, 178});
    reply.at(reply::kAdapterIdOffset) = kOther.high;
    reply.at(reply::kAdapterIdOffset + 1) = kOther.low;
    return reply;
  };

  for (const std::uint8_t answeredByOther : {code::kCapture, code::kDataRecord}) {
    SCOPED_TRACE(answeredByOther == code::kCapture ? "during the capture" : "during the run");
    std::atomic<int> captures{0};
    std::atomic<int> records{0};
    std::atomic<int> elsewhere{0};  // requests addressed to any adapter but 00A1
    const std::string address = TestLoopback("127.0.10.41");
    ScriptedAdapter adapter(address, [&](const Request& request) -> std::vector<Bytes> {
      if (request.code == code::kStatus) return {ScriptedReply(request, 0)};
      if (request.target != ScriptedAdapter::kId) {
        // Whatever reaches the other adapter, it acknowledges as a willing loader would.
        ++elsewhere;
        return {fromOther(request)};
      }
      if (request.code == code::kCapture) {
        // The first capture request gets the other adapter's answer alone.
        if (++captures == 1 && answeredByOther == code::kCapture) return {fromOther(request)};
        return {ScriptedReply(request, status::kLoaderMode)};
      }
      if (request.code != code::kDataRecord) return {};
      // The second record: the other adapter's answer first, then the acknowledgement.
      if (++records == 2 && answeredByOther == code::kDataRecord) {
        return {fromOther(request), ScriptedReply(request, status::kLoaderMode)};
      }
      return {ScriptedReply(request, status::kLoaderMode)};
    });
    ChildProcess cli(TGU_CLI_PATH, {"--host", address, "--port", std::to_string(adapter.Port()),
                                    "--progress", "none", "program", "00A1", file.string(),
                                    "--capture", "--capture-timeout", "10"});
    const auto exit = cli.Finish(0, 30s);
    ASSERT_TRUE(exit.has_value()) << "tgu-cli did not end\n" << cli.Out() << cli.Err();
    EXPECT_EQ(*exit, 0) << cli.Out() << cli.Err();
    EXPECT_EQ(elsewhere.load(), 0) << cli.Out();
    EXPECT_EQ(records.load(), kRecords);
    EXPECT_NE(cli.Out().find("TGU ID:              00B2"), std::string::npos) << cli.Out();
    EXPECT_NE(cli.Out().find(std::to_string(kRecords) + " records programmed into 00A1"),
              std::string::npos)
        << cli.Out() << cli.Err();
  }
}

}  // namespace
}  // namespace tgu::testing
