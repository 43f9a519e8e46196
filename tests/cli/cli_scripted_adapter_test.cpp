// The real tgu-cli against an adapter that the test scripts reply by reply, for answers the
// simulator never gives.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "child_process.h"
#include "link_test_support.h"
#include "protocol/command_frame.h"
#include "protocol/status_reply.h"

namespace tgu::testing {
namespace {

using namespace std::chrono_literals;

constexpr AdapterId kAdapter{0x00, 0xA1};

// Answers a request as the adapter would, echoing its sequence number.
void Answer(test::UdpPeer& adapter, const test::PeerDatagram& request, std::uint8_t type) {
  StatusReply fields;
  fields.controlSeq = static_cast<std::uint16_t>((request.bytes.at(frame::kControlSeqOffset) << 8) |
                                                 request.bytes.at(frame::kControlSeqOffset + 1));
  fields.type = type;
  fields.adapterId = kAdapter;
  fields.ipAddress = {10, 0, 0, 5};
  fields.statusWord = status::kLoaderMode;
  ReplyBytes reply{};
  EncodeStatusReply(fields, reply);
  adapter.SendTo(request.sourcePort, std::span(reply.data(), reply::kMinLength));
}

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
    test::UdpPeer adapter("127.0.0.1");
    ChildProcess cli(TGU_CLI_PATH, {"--host", "127.0.0.1", "--port", std::to_string(adapter.Port()),
                                    "--ack-timeout", "100", "--tries", "5", "--progress", "none",
                                    "program", "00A1", file.string()});
    int records = 0;
    int afterErase = 0;
    // Until the tool has been quiet for a second; bounded in any case.
    for (int look = 0; look < 200; ++look) {
      const auto request = adapter.Receive(1000ms);
      if (!request) break;
      const std::uint8_t code = request->bytes.at(frame::kCodeOffset);
      if (code == code::kStatus) Answer(adapter, *request, code::kStatus);
      if (code != code::kDataRecord) continue;
      ++records;
      if (records < 3) Answer(adapter, *request, code::kDataRecord);
      if (records == 3) Answer(adapter, *request, type);
      if (records > 3) ++afterErase;
    }
    const auto exit = cli.Finish(0, 10s);
    ASSERT_TRUE(exit.has_value()) << "tgu-cli did not end\n" << cli.Out() << cli.Err();
    EXPECT_EQ(*exit, 3) << cli.Out() << cli.Err();
    EXPECT_EQ(afterErase, 4);  // the third record's four retransmissions
    EXPECT_NE(cli.Out().find(line), std::string::npos) << cli.Out();
    EXPECT_NE(cli.Out().find("FAILED - Comms Timeout Error Programming TGU"), std::string::npos)
        << cli.Out();
  }
}

}  // namespace
}  // namespace tgu::testing
