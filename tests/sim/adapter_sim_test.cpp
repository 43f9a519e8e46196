/*
 * Feeds request frames to an in-memory AdapterSim and checks what comes back: the encoded replies,
 * the state each adapter keeps and the images handed over on reset. A frame goes through Send into
 * Feed, Replies decodes the answers that hold a reply, and Only insists on exactly one. The
 * fixture uses the default adapters, so index 0 is 00A1, 1 is 00B2 and 2 is 12AB; derived fixtures
 * change just the behaviour. Order matters: records are stored only after a capture has brought
 * loader mode, and a lost acknowledgement must be reported before the retransmission is fed.
 */
#include "sim/adapter_sim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/sim_options.h"
#include "sim_frames.h"

namespace tgu::sim {
namespace {

using namespace testing;

// The replies of one request, decoded.
std::vector<StatusReply> Replies(const FeedResult& result) {
  // Answers without a reply are left out, so the result can be shorter than result.answers and its
  // positions are not adapter indexes. Tests that care about silence read answers directly.
  std::vector<StatusReply> replies;
  for (const auto& answer : result.answers) {
    if (!answer.reply) continue;
    EXPECT_EQ(answer.reply->size(), kReplyLength);
    replies.push_back(DecodeStatusReply(*answer.reply));
  }
  return replies;
}

class AdapterSimTest : public ::testing::Test {
 protected:
  // The default argument lets plain TEST_F tests build the fixture without arguments; a derived
  // fixture passes the behaviour its adapters share.
  explicit AdapterSimTest(Behaviour behaviour = {}) : sim_(DefaultAdapters(), behaviour) {}

  FeedResult Send(const std::vector<std::uint8_t>& frame) { return sim_.Feed(frame); }
  // EXPECT does not stop the test, so the empty case needs a value of its own: front() on an empty
  // vector is undefined. The failure is already recorded when the default reply reaches the
  // caller.
  StatusReply Only(const std::vector<std::uint8_t>& frame) {
    const auto replies = Replies(Send(frame));
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? StatusReply{} : replies.front();
  }
  // The reply is not checked here, so a capture that fails shows up only in the later checks of
  // the test.
  void Capture(AdapterId id) { Send(Frame(id, nextSeq_++, code::kCapture)); }
  // Each call takes a fresh ControlSeq, so sending the same record twice makes two requests and
  // not one duplicated datagram. Afterwards nextSeq_ - 1 is the number just used, which tests pass
  // to SetAckDelivered.
  StatusReply SendRecord(AdapterId id, const Record& record) {
    return Only(RecordFrame(id, nextSeq_++, record));
  }
  const AdapterState& State(std::size_t index) { return sim_.Adapters()[index]; }
  // An image is the stored records back to back with nothing between them, so one comparison
  // covers content, order and length.
  static std::vector<std::uint8_t> Image(std::initializer_list<Record> records) {
    std::vector<std::uint8_t> bytes;
    for (const auto& record : records) bytes.insert(bytes.end(), record.begin(), record.end());
    return bytes;
  }

  AdapterSim sim_;
  // Starts above the small literal numbers that some tests use, so that the two do not meet: an
  // identical record under a repeated ControlSeq is read as a duplicate.
  std::uint16_t nextSeq_ = 10;
};

TEST_F(AdapterSimTest, ReplyCarriesEveryFieldAtItsOffset) {
  const auto result = Send(Frame(kB2, 0x0102, code::kStatus));
  ASSERT_EQ(result.answers.size(), 1u);
  const Reply expected{0x5A, 0xA5, 0,  0, 0x01, 0x02, 0x00, 0,    0,   0,
                       0x00, 0xB2, 10, 0, 0,    178,  0x00, 0x00, 0x00};
  EXPECT_EQ(*result.answers[0].reply, expected);
}

struct AddressingCase {
  const char* name;
  AdapterId target;
  std::uint8_t code;
  // IDs as text, in configuration order; empty means that no adapter may answer.
  std::vector<std::string> answering;
  // GoogleTest picks this up by argument-dependent lookup and prints the name in failures instead
  // of the raw bytes of the struct.
  friend void PrintTo(const AddressingCase& c, std::ostream* os) { *os << c.name; }
};

class AddressingTest : public AdapterSimTest,
                       public ::testing::WithParamInterface<AddressingCase> {};

TEST_P(AddressingTest, RequestReachesExactlyTheAddressedAdapters) {
  const auto& param = GetParam();
  // The same four payload bytes go with every code. They are an address only in the set-address
  // case, and the address in the reply is not looked at here.
  const auto result = Send(Frame(param.target, 77, param.code, {10, 0, 0, 9}));
  // A request for an unknown ID is still recognised as a request; it just gets no answers.
  ASSERT_TRUE(result.request);
  std::vector<std::string> answering;
  for (const auto& reply : Replies(result)) {
    answering.push_back(IdText(reply.adapterId));
    EXPECT_EQ(reply.controlSeq, 77);
    EXPECT_EQ(reply.type, param.code);
  }
  EXPECT_EQ(answering, param.answering);
}

// 00A2 lies next to the configured 00A1, so a lookup that settled for the nearest ID would fail.
// The case names become part of the test names and must be unique and without spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddressingTest,
    ::testing::Values(AddressingCase{"StatusToAll", kAll, code::kStatus, {"00A1", "00B2", "12AB"}},
                      AddressingCase{"StatusToOne", k12AB, code::kStatus, {"12AB"}},
                      AddressingCase{"StatusToUnknown", {0x0B, 0xAD}, code::kStatus, {}},
                      AddressingCase{
                          "CaptureToAll", kAll, code::kCapture, {"00A1", "00B2", "12AB"}},
                      AddressingCase{"SetAddressToOne", kA1, code::kSetAddress, {"00A1"}},
                      AddressingCase{"ResetToUnknown", {0x00, 0xA2}, code::kReset, {}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Adapters are found by their ID: configured out of ID order, and with one ID twice, a request
// reaches exactly the adapters with its ID, in the order they were configured.
TEST(AdapterSimAddressingTest, AnIdFindsEveryAdapterWithItInConfigurationOrder) {
  AdapterSim sim({AdapterConfig{k12AB, {10, 0, 0, 1}}, AdapterConfig{kB2, {10, 0, 0, 2}},
                  AdapterConfig{kA1, {10, 0, 0, 3}}, AdapterConfig{kB2, {10, 0, 0, 4}}},
                 Behaviour{});
  // Collects positions in the configuration instead of IDs, because two of the adapters could not
  // be told apart by ID.
  const auto answering = [&](AdapterId target) {
    std::vector<std::size_t> adapters;
    for (const Answer& answer : sim.Feed(Frame(target, 5, code::kStatus)).answers) {
      adapters.push_back(answer.adapter);
    }
    return adapters;
  };
  EXPECT_EQ(answering(kB2), (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(answering(k12AB), (std::vector<std::size_t>{0}));
  EXPECT_EQ(answering(kA1), (std::vector<std::size_t>{2}));
  // 00B0 falls between two configured IDs and FFFF above the highest, two places where a search
  // through sorted IDs ends without a match.
  EXPECT_EQ(answering(AdapterId{0x00, 0xB0}), (std::vector<std::size_t>{}));
  EXPECT_EQ(answering(AdapterId{0xFF, 0xFF}), (std::vector<std::size_t>{}));
  // The order is that of configuration; by rising ID it would be 2, 1, 3, 0.
  EXPECT_EQ(answering(kAll), (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST_F(AdapterSimTest, DatagramsThatAreNotRequestsAreIgnored) {
  // But for its second marker byte this is a status request to all adapters, so the marker alone
  // decides that it is ignored.
  auto noMarker = Frame(kAll, 1, code::kStatus);
  noMarker[1] = 0x00;
  // Covers a datagram with no bytes, a bare marker, six bytes whose second is not 0xA5, and a full
  // frame with a broken marker.
  for (const auto& bytes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0x5A, 0xA5},
                            std::vector<std::uint8_t>(6, 0x5A), noMarker}) {
    const auto result = Send(bytes);
    EXPECT_FALSE(result.request);
    EXPECT_TRUE(result.answers.empty());
  }
  // The frame with the broken marker was addressed to every adapter, so adapter 0 would have
  // counted it had it passed as a request.
  EXPECT_EQ(State(0).requests, 0u);
}

// Loader mode outlasts the reply to the capture, and it belongs to one adapter: 00B2 still reports
// 0.
TEST_F(AdapterSimTest, CaptureEntersLoaderModeAndStatusShowsIt) {
  EXPECT_EQ(Only(Frame(kA1, 1, code::kCapture)).statusWord, status::kLoaderMode);
  EXPECT_EQ(Only(Frame(kA1, 2, code::kStatus)).statusWord, status::kLoaderMode);
  EXPECT_EQ(Only(Frame(kB2, 3, code::kStatus)).statusWord, 0);
}

class CaptureAfterTest : public AdapterSimTest {
 protected:
  // The values go by position, and the leading 3 is the capture from which loader mode is
  // reported. A change in the field order of Behaviour must be followed here.
  CaptureAfterTest() : AdapterSimTest(Behaviour{3, std::nullopt, std::nullopt, std::nullopt}) {}
};

TEST_F(CaptureAfterTest, LoaderModeOnlyFromTheKthCaptureAndAgainAfterReset) {
  // In each round captures 1 and 2 report 0, captures 3 and 4 loader mode. The second round
  // matches only because reset clears the capture count along with the mode; otherwise its first
  // capture would be the fifth and succeed at once.
  for (int round = 0; round < 2; ++round) {
    std::vector<std::uint16_t> words;
    for (int i = 0; i < 4; ++i)
      words.push_back(Only(Frame(kA1, nextSeq_++, code::kCapture)).statusWord);
    EXPECT_EQ(words, (std::vector<std::uint16_t>{0, 0, status::kLoaderMode, status::kLoaderMode}));
    EXPECT_EQ(Only(Frame(kA1, nextSeq_++, code::kReset)).statusWord, 0);
  }
}

// No capture comes first. dataSeq stays 0 because it counts stored records, and a refused one does
// not move it.
TEST_F(AdapterSimTest, RecordOutsideLoaderModeIsRefusedAndNotStored) {
  const auto reply = SendRecord(kA1, MakeRecord(1));
  EXPECT_EQ(reply.type, code::kDataRecord);
  EXPECT_EQ(reply.statusWord, status::kCommandOutsideLoaderMode);
  EXPECT_EQ(reply.dataSeq, 0);
  EXPECT_TRUE(State(0).image.empty());
  // The refusal is in the reply only; the adapter's own status stays clean.
  EXPECT_EQ(Only(Frame(kA1, nextSeq_++, code::kStatus)).statusWord, 0);
}

// dataSeq is the count after storing, 1 and then 2. The two records differ, so the second cannot
// be taken for a repeat of the first.
TEST_F(AdapterSimTest, RecordsInLoaderModeAreStoredAndAcknowledged) {
  Capture(kA1);
  const auto first = SendRecord(kA1, MakeRecord(1));
  const auto second = SendRecord(kA1, MakeRecord(50));
  EXPECT_EQ(first.type, code::kDataRecord);
  EXPECT_EQ(first.statusWord, status::kLoaderMode);
  EXPECT_EQ(first.dataSeq, 1);
  EXPECT_EQ(second.dataSeq, 2);
  EXPECT_EQ(State(0).image, Image({MakeRecord(1), MakeRecord(50)}));
  EXPECT_TRUE(State(1).image.empty());
}

TEST_F(AdapterSimTest, RecordOfWrongLengthIsRefusedWithFrameLengthError) {
  Capture(kA1);
  auto frame = RecordFrame(kA1, nextSeq_++, MakeRecord(1));
  // One missing byte is enough for a refusal; the reply then shows the error bit next to the
  // loader mode bit.
  frame.pop_back();
  EXPECT_EQ(Only(frame).statusWord, status::kLoaderMode | status::kRecordFrameLengthError);
  EXPECT_TRUE(State(0).image.empty());
}

// How an identical record that follows the last one is read.
struct RepeatCase {
  const char* name;
  bool ackDelivered;      // the acknowledgement of the first arrival reached the tool
  std::uint16_t seqStep;  // ControlSeq of the second arrival minus the first's
  bool stored;            // the second arrival is stored as a record of its own
  friend void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.name; }
};

class RepeatTest : public AdapterSimTest, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(RepeatTest, IdenticalRecordIsStoredOnlyWhenTheToolSawTheAck) {
  const auto& param = GetParam();
  Capture(kA1);
  const Record record = MakeRecord(7);
  const auto first = Only(RecordFrame(kA1, 100, record));
  // An acknowledgement counts as delivered until the simulator is told otherwise, which the cases
  // with ackDelivered true rely on. The arguments are the adapter's index and the ControlSeq that
  // was acknowledged.
  if (!param.ackDelivered) sim_.SetAckDelivered(0, 100, false);
  const auto second =
      Only(RecordFrame(kA1, static_cast<std::uint16_t>(100 + param.seqStep), record));

  EXPECT_EQ(second.statusWord, first.statusWord);
  EXPECT_EQ(second.controlSeq, 100 + param.seqStep);
  // A retransmission gets the first answer again, with dataSeq 1; a record stored in its own right
  // moves it to 2.
  EXPECT_EQ(second.dataSeq, param.stored ? 2 : 1);
  EXPECT_EQ(State(0).image, param.stored ? Image({record, record}) : Image({record}));
  // Whatever came before, the next different record is always stored.
  SendRecord(kA1, MakeRecord(90));
  EXPECT_EQ(State(0).image.size(), (param.stored ? 3u : 2u) * frame::kRecordLength);
}

// In the first two cases only the fate of the acknowledgement differs. Step 4 leaves a gap in the
// numbers, as if other requests had come between. Step 0 is the same datagram again, not stored
// although the acknowledgement arrived.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepeatTest,
    ::testing::Values(RepeatCase{"NextRecordOfFileEqualToLast", true, 1, true},
                      RepeatCase{"RetransmissionAfterLostAck", false, 1, false},
                      RepeatCase{"RetransmissionAfterOtherRequests", false, 4, false},
                      RepeatCase{"DuplicatedDatagram", true, 0, false}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// What counts is the acknowledgement of the latest arrival. With 200 and 201 both marked lost, the
// late delivery of 200 must not undo the loss of 201, or request 202 would be stored as a second
// copy.
TEST_F(AdapterSimTest, DeliveryOfAnOlderAckDoesNotChangeHowTheRecordIsRead) {
  Capture(kA1);
  const Record record = MakeRecord(3);
  Only(RecordFrame(kA1, 200, record));
  sim_.SetAckDelivered(0, 200, false);
  Only(RecordFrame(kA1, 201, record));  // retransmission, acknowledged again
  sim_.SetAckDelivered(0, 201, false);  // ...and that ack lost as well
  sim_.SetAckDelivered(0, 200, true);   // the first ack turns up late: the tool rejects it
  Only(RecordFrame(kA1, 202, record));
  EXPECT_EQ(State(0).image, Image({record}));
}

TEST_F(AdapterSimTest, SetAddressChangesTheIpInThisAndLaterReplies) {
  const auto reply = Only(Frame(kB2, 5, code::kSetAddress, {192, 168, 1, 20}));
  EXPECT_EQ(reply.type, code::kSetAddress);
  EXPECT_EQ(reply.ipAddress, (IpAddress{192, 168, 1, 20}));
  EXPECT_EQ(Only(Frame(kB2, 6, code::kStatus)).ipAddress, (IpAddress{192, 168, 1, 20}));
  EXPECT_EQ(State(0).ip, (IpAddress{10, 0, 0, 161}));
}

TEST(AdapterSimIgnoreSetIpTest, AnAdapterThatIgnoresSetIpAcknowledgesAndKeepsItsAddress) {
  std::vector<AdapterConfig> adapters = DefaultAdapters();
  Behaviour ignoring;
  ignoring.ignoreSetIp = true;
  // Only adapter 1 gets this behaviour; the others follow the default one passed to the simulator.
  adapters[1].behaviour = ignoring;
  AdapterSim sim(adapters, Behaviour{});
  const auto ignored = Replies(sim.Feed(Frame(kB2, 5, code::kSetAddress, {192, 168, 1, 20})));
  ASSERT_EQ(ignored.size(), 1u);
  EXPECT_EQ(ignored[0].type, code::kSetAddress);
  // Its reply claims the new address; it keeps the old one, as its next status shows.
  EXPECT_EQ(ignored[0].ipAddress, (IpAddress{192, 168, 1, 20}));
  EXPECT_EQ(sim.Adapters()[1].ip, (IpAddress{10, 0, 0, 178}));
  const auto asked = Replies(sim.Feed(Frame(kB2, 6, code::kStatus, {})));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].ipAddress, (IpAddress{10, 0, 0, 178}));
  // The others still take theirs.
  const auto taken = Replies(sim.Feed(Frame(kA1, 7, code::kSetAddress, {192, 168, 1, 21})));
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].ipAddress, (IpAddress{192, 168, 1, 21}));
}

// An address takes four bytes. With two, the adapter still answers but reports the address it had.
TEST_F(AdapterSimTest, ShortSetAddressLeavesTheIp) {
  EXPECT_EQ(Only(Frame(kB2, 5, code::kSetAddress, {192, 168})).ipAddress,
            (IpAddress{10, 0, 0, 178}));
}

TEST_F(AdapterSimTest, ResetHandsOverTheImageAndStartsAFreshOne) {
  Capture(kA1);
  SendRecord(kA1, MakeRecord(1));
  SendRecord(kA1, MakeRecord(2));
  // One entry although there are three adapters: those that have stored nothing have no pending
  // image.
  EXPECT_EQ(sim_.PendingImages().size(), 1u);

  const auto result = Send(Frame(kA1, nextSeq_++, code::kReset));
  const auto replies = Replies(result);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].type, code::kReset);
  EXPECT_EQ(replies[0].statusWord, 0);
  // The image leaves with the answer to the reset and is then no longer pending, so it is handed
  // over once.
  ASSERT_EQ(result.images.size(), 1u);
  EXPECT_EQ(result.images[0].id, kA1);
  EXPECT_EQ(result.images[0].bytes, Image({MakeRecord(1), MakeRecord(2)}));
  EXPECT_TRUE(sim_.PendingImages().empty());

  // Out of loader mode now; a new capture starts a new image.
  EXPECT_EQ(SendRecord(kA1, MakeRecord(3)).statusWord, status::kCommandOutsideLoaderMode);
  Capture(kA1);
  EXPECT_EQ(SendRecord(kA1, MakeRecord(4)).dataSeq, 1);
  EXPECT_EQ(sim_.PendingImages().at(0).bytes, Image({MakeRecord(4)}));
  // 00B2 has stored nothing, so its reset hands over no image and does not release the one pending
  // for 00A1.
  EXPECT_TRUE(Send(Frame(kB2, nextSeq_++, code::kReset)).images.empty());
  // This count runs on across resets, unlike dataSeq: records 1, 2 and 4 were stored, record 3 was
  // refused.
  EXPECT_EQ(State(0).recordsStored, 3u);
}

TEST_F(AdapterSimTest, OtherCodesAreAnsweredWithTheCurrentStatus) {
  Capture(k12AB);
  for (std::uint8_t code : {code::kInvalidateProgram, std::uint8_t{5}, code::kEraseDevice,
                            code::kEraseProgramMemory, code::kEraseEeprom, std::uint8_t{200}}) {
    // All six requests carry number 9, so a repeated ControlSeq does not keep the adapter from
    // answering. The status word shows that none of these codes ends loader mode.
    const auto reply = Only(Frame(k12AB, 9, code));
    EXPECT_EQ(reply.type, code);
    EXPECT_EQ(reply.statusWord, status::kLoaderMode);
  }
}

struct ErrorAtCase {
  const char* name;
  std::uint16_t mask;
  bool stored;
  friend void PrintTo(const ErrorAtCase& c, std::ostream* os) { *os << c.name; }
};

class ErrorAtTest : public AdapterSimTest, public ::testing::WithParamInterface<ErrorAtCase> {
 protected:
  // GetParam works this early because GoogleTest sets the parameter before it constructs the
  // fixture. The injection is aimed at record 2, with loader mode from the first capture.
  ErrorAtTest()
      : AdapterSimTest(
            Behaviour{1, ErrorInjection{2, GetParam().mask}, std::nullopt, std::nullopt}) {}
};

TEST_P(ErrorAtTest, SecondAckCarriesTheMaskOnce) {
  const auto& param = GetParam();
  Capture(kA1);
  EXPECT_EQ(SendRecord(kA1, MakeRecord(1)).statusWord, status::kLoaderMode);
  // The capture took number 10 and the first record 11, so this one has 12 and leaves nextSeq_ at
  // 13; nextSeq_ - 1 below therefore names its acknowledgement.
  const auto hit = SendRecord(kA1, MakeRecord(2));
  EXPECT_EQ(hit.statusWord, status::kLoaderMode | param.mask);
  EXPECT_EQ(hit.dataSeq, param.stored ? 2 : 1);
  // The acknowledgement is lost: the retransmission gets the same answer.
  sim_.SetAckDelivered(0, static_cast<std::uint16_t>(nextSeq_ - 1), false);
  EXPECT_EQ(SendRecord(kA1, MakeRecord(2)).statusWord, status::kLoaderMode | param.mask);
  // Once per image: the next record goes through cleanly.
  EXPECT_EQ(SendRecord(kA1, MakeRecord(3)).statusWord, status::kLoaderMode);
  // A refused record is not made up for by its retransmission: the image goes straight from record
  // 1 to record 3.
  EXPECT_EQ(State(0).image, param.stored ? Image({MakeRecord(1), MakeRecord(2), MakeRecord(3)})
                                         : Image({MakeRecord(1), MakeRecord(3)}));
  // The adapter's own status never keeps the injected bits.
  EXPECT_EQ(State(0).statusWord, status::kLoaderMode);
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrorAtTest,
                         ::testing::Values(ErrorAtCase{"ChecksumErrorRefusesRecord",
                                                       status::kRecordChecksumError, false},
                                           ErrorAtCase{"OutsideLoaderModeRefusesRecord",
                                                       status::kCommandOutsideLoaderMode, false},
                                           ErrorAtCase{"HarmlessBitKeepsRecord",
                                                       status::kFinishedRecord, true}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

class SilentAfterTest : public AdapterSimTest {
 protected:
  // The third value is the limit: after two stored records, new ones get no reply.
  SilentAfterTest() : AdapterSimTest(Behaviour{1, std::nullopt, 2u, std::nullopt}) {}
};

TEST_F(SilentAfterTest, RecordsAfterTheLimitGetNoReplyAndAreNotStored) {
  Capture(kA1);
  SendRecord(kA1, MakeRecord(1));
  SendRecord(kA1, MakeRecord(2));
  // The second ack was lost: its retransmission is still answered.
  sim_.SetAckDelivered(0, static_cast<std::uint16_t>(nextSeq_ - 1), false);
  EXPECT_EQ(SendRecord(kA1, MakeRecord(2)).dataSeq, 2);
  for (int i = 0; i < 3; ++i) {
    const auto result = Send(RecordFrame(kA1, nextSeq_++, MakeRecord(3)));
    // The adapter is still listed as reached, only with an empty reply. Replies would hide that
    // entry, so answers is read directly.
    ASSERT_EQ(result.answers.size(), 1u);
    EXPECT_FALSE(result.answers[0].reply);
  }
  EXPECT_EQ(State(0).image, Image({MakeRecord(1), MakeRecord(2)}));
  // Status requests are still answered.
  EXPECT_EQ(Only(Frame(kA1, nextSeq_++, code::kStatus)).dataSeq, 2);
}

TEST(AdapterBehaviourTest, EachAdapterFollowsItsOwnBehaviourAndTheRestTheCommonOne) {
  constexpr AdapterId kC4{0x00, 0xC4};
  // Every adapter is silent after 5 records unless it has a behaviour of its own.
  Behaviour common;
  common.silentAfter = 5;
  // Copied from the common behaviour, so it keeps the limit of 5; the two below start from a
  // default Behaviour instead.
  Behaviour erring = common;
  erring.errorAt = ErrorInjection{1, status::kFinishedRecord};
  Behaviour silent;
  silent.silentAfter = 0;
  Behaviour slowAndLossy;
  slowAndLossy.captureAfter = 2;
  slowAndLossy.dropAck = 1;
  AdapterSim sim(
      {AdapterConfig{kA1, {10, 0, 0, 1}, erring}, AdapterConfig{kB2, {10, 0, 0, 2}, silent},
       AdapterConfig{k12AB, {10, 0, 0, 3}, slowAndLossy}, AdapterConfig{kC4, {10, 0, 0, 4}}},
      common);
  // Adapter 3 was configured without a behaviour, and its state shows the common one filled in.
  EXPECT_EQ(sim.Adapters()[3].behaviour.silentAfter, 5u);

  // Only 12AB needs a second capture.
  const auto inLoaderMode = [&] {
    std::vector<bool> modes;
    for (const auto& state : sim.Adapters())
      modes.push_back(state.statusWord & status::kLoaderMode);
    return modes;
  };
  sim.Feed(Frame(kAll, 1, code::kCapture));
  EXPECT_EQ(inLoaderMode(), (std::vector<bool>{true, true, false, true}));
  sim.Feed(Frame(kAll, 2, code::kCapture));
  EXPECT_EQ(inLoaderMode(), (std::vector<bool>{true, true, true, true}));

  const auto result = sim.Feed(RecordFrame(kAll, 3, MakeRecord(1)));
  ASSERT_EQ(result.answers.size(), 4u);
  // 00A1: the injected bit; 00B2: no reply; 12AB: the acknowledgement to drop; C4: a plain one.
  EXPECT_EQ(DecodeStatusReply(*result.answers[0].reply).statusWord,
            status::kLoaderMode | status::kFinishedRecord);
  EXPECT_FALSE(result.answers[1].reply);
  EXPECT_TRUE(result.answers[2].drop);
  EXPECT_FALSE(result.answers[3].drop);
  EXPECT_FALSE(result.answers[0].drop);
  EXPECT_EQ(DecodeStatusReply(*result.answers[3].reply).statusWord, status::kLoaderMode);
  // A dropped acknowledgement concerns the reply only: 12AB has stored the record all the same,
  // while the silent 00B2 has not.
  const std::vector<std::size_t> stored{1, 0, 1, 1};
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(sim.Adapters()[i].recordsStored, stored[i]) << IdText(sim.Adapters()[i].id);
  }
}

}  // namespace
}  // namespace tgu::sim
