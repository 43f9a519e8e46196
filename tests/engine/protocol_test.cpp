/*
 * Checks the wire format of replies and requests, the text printed for status bits and the
 * overflow of the control counter. Fixed datagrams go through the decoders, and a decoded reply is
 * encoded again and compared with its source, so a swapped byte order shows on either side. The
 * flag test is table-driven: a Rig logs one status word and the panel's log is compared line by
 * line. The request and counter tests need no Rig, since they work on plain values.
 */
#include <gtest/gtest.h>

#include "fakes.h"

namespace tgu::testing {
namespace {

TEST(StatusReply, DecodesFieldsAtTheirOffsetsHighByteFirst) {
  ReplyBytes bytes{};
  // The offsets follow from counting: 0x01 0x02 at 4 and 5 give 258, type 3 is at 6, the ID at 10,
  // the address at 12, the status word at 16 and the data number at 18.
  const std::uint8_t datagram[] = {0x5A, 0xA5, 0,   0,   0x01, 0x02, 0x03, 0,    0,   0,
                                   0x12, 0xAB, 192, 168, 0,    1,    0x40, 0x00, 0x0A};
  std::copy(std::begin(datagram), std::end(datagram), bytes.begin());
  const StatusReply fields = DecodeStatusReply(bytes);
  EXPECT_EQ(fields.controlSeq, 258);
  EXPECT_EQ(fields.type, 3);
  EXPECT_EQ(fields.adapterId, (AdapterId{0x12, 0xAB}));
  EXPECT_EQ(FormatIpAddress(fields.ipAddress), "192.168.0.1");
  EXPECT_EQ(fields.statusWord, 0x4000);  // not 0x0040
  EXPECT_EQ(fields.dataSeq, 0x0A);

  ReplyBytes encoded{};
  // The first four bytes are copied by hand because no field of StatusReply checked here carries
  // them; without the copy the comparison with the datagram would start from zeros.
  std::copy(std::begin(datagram), std::begin(datagram) + 4, encoded.begin());
  EncodeStatusReply(fields, encoded);
  EXPECT_TRUE(std::equal(std::begin(datagram), std::end(datagram), encoded.begin()));
}

struct FlagCase {
  std::uint16_t statusWord;
  std::vector<std::string> lines;
};

class LogStatusFlagsTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(LogStatusFlagsTest, PrintsOneLinePerSetBitInReportOrder) {
  Rig rig;
  rig.panel.log.clear();
  rig.controller.LogStatusFlags(GetParam().statusWord);
  EXPECT_EQ(rig.panel.LogLines(), GetParam().lines);
}

// Lines come in report order, not bit order: 0x0400 prints before 0x4000. Bit 0x0001 prints
// nothing, so 0xFFFF gives 15 lines from 16 bits, and 0x0A42 is 0x0800 + 0x0200 + 0x0040 + 0x0002,
// four lines.
INSTANTIATE_TEST_SUITE_P(
    Words, LogStatusFlagsTest,
    ::testing::Values(
        FlagCase{0x0000, {}}, FlagCase{0x0001, {}}, FlagCase{0x4000, {"  in loader mode"}},
        FlagCase{0x0401, {"  multicast IP packet processed"}},
        FlagCase{0x0A42,
                 {"  record frame length error", "  record framing error",
                  "  record checksum error", "  Error - missing Type 4 record"}},
        FlagCase{0xFFFF,
                 {"  multicast IP packet processed", "  pending Reset vector", "  in loader mode",
                  "  user code space invalid", "  LDR command while not in LDR_Mode",
                  "  record frame length error", "  record framing error",
                  "  unsupported record type", "  ID and configuration record skipped",
                  "  record checksum error", "  error - attempt to overwrite loader",
                  "  finished programing current record", "  finished programing file",
                  "  EEPROM updated", "  Error - missing Type 4 record"}}));

TEST(Request, DecodesWhatTheToolWrites) {
  CommandFrame frame{};
  WriteRequestHeader(frame, AdapterId{0x12, 0xAB}, 0x0102);
  frame[frame::kCodeOffset] = code::kReset;
  const auto request = DecodeRequest(std::span(frame.data(), frame::kPlainLength));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->target, (AdapterId{0x12, 0xAB}));
  EXPECT_EQ(request->controlSeq, 0x0102);
  EXPECT_EQ(request->code, code::kReset);
  EXPECT_TRUE(request->payload.empty());

  EXPECT_FALSE(DecodeRequest(std::span(frame.data(), 6)));  // no code
  frame[0] = 0x00;
  EXPECT_FALSE(DecodeRequest(std::span(frame.data(), frame::kPlainLength)));  // no marker
}

// Stepping past 0xFFFF throws and leaves the counter at 0, so a caller that catches the exception
// goes on from 0.
TEST(ControlSeqCounter, NeverWrapsSilently) {
  ControlSeqCounter counter;
  counter.SetForTesting(0xFFFE);
  counter.Increment();
  EXPECT_EQ(counter.Value(), 0xFFFF);
  EXPECT_THROW(counter.Increment(), IntegerOverflow);
  EXPECT_EQ(counter.Value(), 0);
}

}  // namespace
}  // namespace tgu::testing
