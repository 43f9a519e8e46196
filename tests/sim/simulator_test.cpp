#include "sim/simulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "protocol/byte_order.h"
#include "sim/sim_options.h"
#include "sim_frames.h"

namespace tgu::sim {
namespace {

using namespace testing;
using namespace std::chrono_literals;

const Peer kTool{{127, 0, 0, 1}, 40000};
const SimTime kT0{};
// The tests step in 1ms around this value, so a request at kT0 + 1ms arrives while a record from
// kT0 is still being stored.
constexpr auto kStoreTime = 2ms;

// Copies the bytes out of the step and drops the destinations, which leaves plain vectors that two
// runs can compare with ==.
std::vector<Datagram> Bytes(const Step& step) {
  std::vector<Datagram> bytes;
  for (const auto& out : step.send) bytes.emplace_back(out.bytes.begin(), out.bytes.end());
  return bytes;
}

Simulator MakeSimulator(FaultOptions faults, Behaviour behaviour = {}) {
  return Simulator(DefaultAdapters(), behaviour, faults);
}

// 00A1 takes kStoreTime to store a record; 00B2 and 12AB answer at once.
Simulator MakeSlowA1(FaultOptions faults = {}, Behaviour slow = {}) {
  auto adapters = DefaultAdapters();
  // Set after the caller's values, so a test can pass other settings such as dropAck but not
  // another delay.
  slow.ackDelay = kStoreTime;
  adapters[0].behaviour = slow;
  return Simulator(adapters, Behaviour{}, faults);
}

// "ID seq" of each reply sent, in order.
std::vector<std::string> Replies(const Step& step) {
  std::vector<std::string> replies;
  for (const auto& out : step.send) {
    // Each datagram is decoded as a status reply without a length check, so use this only on steps
    // that cannot contain junk.
    const auto reply = DecodeStatusReply(out.bytes);
    replies.push_back(IdText(reply.adapterId) + " " + std::to_string(reply.controlSeq));
  }
  return replies;
}

using Texts = std::vector<std::string>;

TEST(FaultsTest, SameSeedReplaysTheSameRunAndAnotherSeedDoesNot) {
  const auto run = [](std::uint32_t seed) {
    // The four rates are, in order, loss, duplication, late replies and junk; the last value is
    // the seed. Each run builds its own simulator, so no generator state passes from one run to
    // the next.
    auto sim = MakeSimulator(FaultOptions{0.3, 0.3, 0.3, 0.3, seed});
    std::vector<std::pair<std::string, std::vector<Datagram>>> steps;
    for (std::uint16_t seq = 0; seq < 60; ++seq) {
      // A broadcast is answered by three adapters, so 60 requests put 180 replies through the
      // fault draws, enough for two seeds to part ways.
      const auto step = sim.Receive(kTool, Frame(kAll, seq, code::kStatus));
      steps.emplace_back(step.line, Bytes(step));
    }
    return steps;
  };
  EXPECT_EQ(run(7), run(7));
  EXPECT_NE(run(7), run(8));
}

TEST(FaultsTest, DropAckLosesOneAcknowledgementAndTheRetransmissionIsNotStored) {
  Behaviour behaviour;
  // Counts record acknowledgements, not replies: the capture's answer at seq 1 is not counted, seq
  // 2 is the first and seq 3 the second, which is lost.
  behaviour.dropAck = 2;
  auto sim = MakeSimulator(FaultOptions{}, behaviour);
  sim.Receive(kTool, Frame(kA1, 1, code::kCapture));
  const Record first = MakeRecord(1);
  const Record second = MakeRecord(2);
  EXPECT_EQ(sim.Receive(kTool, RecordFrame(kA1, 2, first)).send.size(), 1u);
  EXPECT_TRUE(sim.Receive(kTool, RecordFrame(kA1, 3, second)).send.empty());
  EXPECT_EQ(sim.Receive(kTool, RecordFrame(kA1, 4, second)).send.size(), 1u);  // the retransmission
  // The same bytes as seq 4, but that acknowledgement went out, so this must count as the next
  // record of the file. Stored are seq 2, 3 and 5, hence three record lengths below.
  EXPECT_EQ(sim.Receive(kTool, RecordFrame(kA1, 5, second)).send.size(),
            1u);  // a new, equal record
  EXPECT_EQ(sim.Adapters().Adapters()[0].image.size(), 3 * frame::kRecordLength);
  EXPECT_EQ(sim.Counts().repliesLost, 1u);
}

TEST(FaultsTest, LossOneDropsEveryReplyAndDupOneDoublesEach) {
  auto lossy = MakeSimulator(FaultOptions{1.0, 0, 0, 0, 1});
  EXPECT_TRUE(lossy.Receive(kTool, Frame(kAll, 0, code::kStatus)).send.empty());
  // One request, but the counter goes by replies: one lost for each of the three adapters.
  EXPECT_EQ(lossy.Counts().repliesLost, 3u);

  auto doubled = MakeSimulator(FaultOptions{0, 1.0, 0, 0, 1});
  const auto step = doubled.Receive(kTool, Frame(kB2, 0, code::kStatus));
  ASSERT_EQ(step.send.size(), 2u);
  EXPECT_EQ(step.send[0].bytes, step.send[1].bytes);
  EXPECT_EQ(step.send[0].to, kTool);
}

TEST(FaultsTest, LateReplyGoesOutAfterTheNextRequestsReplyToItsOwnSender) {
  // Every reply is held back: each request releases the one before it.
  auto sim = MakeSimulator(FaultOptions{0, 0, 1.0, 0, 1});
  const Peer other{{127, 0, 0, 2}, 50000};
  EXPECT_TRUE(sim.Receive(kTool, Frame(kA1, 1, code::kStatus)).send.empty());
  const auto second = sim.Receive(other, Frame(kB2, 2, code::kStatus));
  ASSERT_EQ(second.send.size(), 1u);
  EXPECT_EQ(second.send[0].to, kTool);
  // The second request came from another peer, yet what goes out is the reply to seq 1, addressed
  // to the peer that asked for it. The reply to seq 2 is now the one held.
  EXPECT_EQ(DecodeStatusReply(second.send[0].bytes).controlSeq, 1);
  EXPECT_EQ(sim.HeldBack(), 1u);
}

TEST(FaultsTest, LateReplyFollowsTheRepliesOfTheNextRequest) {
  // Find a seed whose first reply is held and whose second is not, to see the order.
  for (std::uint32_t seed = 1; seed < 200; ++seed) {
    // At a rate of one half, about one seed in four holds the first reply and lets the second go,
    // so the loop normally ends after a few seeds.
    auto sim = MakeSimulator(FaultOptions{0, 0, 0.5, 0, seed});
    if (!sim.Receive(kTool, Frame(kA1, 1, code::kStatus)).send.empty()) continue;
    const auto step = sim.Receive(kTool, Frame(kA1, 2, code::kStatus));
    // Two datagrams mean the second reply went out and also released the first. A single one would
    // be the first reply alone, with the second held in its place.
    if (step.send.size() != 2) continue;
    EXPECT_EQ(DecodeStatusReply(step.send[0].bytes).controlSeq, 2);
    EXPECT_EQ(DecodeStatusReply(step.send[1].bytes).controlSeq, 1);
    return;
  }
  FAIL() << "no seed held only the first reply";
}

TEST(FaultsTest, JunkCyclesItsSizesAndNeverEchoesTheRequest) {
  auto sim = MakeSimulator(FaultOptions{0, 0, 0, 1.0, 3}, Behaviour{});
  std::vector<std::size_t> sizes;
  for (std::uint16_t seq = 0; seq < 50; ++seq) {
    // To an unknown ID, so the junk is all that is sent.
    const auto step = sim.Receive(kTool, Frame({0x0B, 0xAD}, seq, code::kStatus));
    ASSERT_EQ(step.send.size(), 1u);
    const auto& junk = step.send[0].bytes;
    sizes.push_back(junk.size());
    // Shorter junk may not reach to the end of the ControlSeq field, so only longer datagrams are
    // read.
    if (junk.size() >= frame::kPayloadOffset) {
      EXPECT_NE(ReadU16BE(junk, frame::kControlSeqOffset), seq);
    }
  }
  // Sizes repeat in groups of five: four fixed ones, then one that varies from 19 to 256. The 50
  // requests make ten whole groups, so i + 4 stays in range.
  for (std::size_t i = 0; i < sizes.size(); i += 5) {
    EXPECT_EQ(sizes[i], 0u);
    EXPECT_EQ(sizes[i + 1], 1u);
    EXPECT_EQ(sizes[i + 2], 18u);
    EXPECT_EQ(sizes[i + 3], 300u);
    EXPECT_GE(sizes[i + 4], 19u);
    EXPECT_LE(sizes[i + 4], 256u);
  }
}

// A stop-and-wait sender with the tool's acceptance rule: only a reply that echoes the latest
// ControlSeq, from the target adapter, counts; without one the same record goes out again with
// the next ControlSeq.
// With waits, time passes: after each request the tool waits the next of them (in turn) for
// what falls due meanwhile.
class ToolDouble {
 public:
  // Keeps a reference, so the simulator must outlive this object. Without waits the time stays at
  // zero and SendDue is not called.
  explicit ToolDouble(Simulator& sim, std::vector<std::chrono::nanoseconds> waits = {})
      : sim_(sim), waits_(std::move(waits)) {}

  std::optional<StatusReply> Request(std::uint8_t code, const std::vector<std::uint8_t>& payload) {
    // Each attempt takes a new number, repeats included, so a late reply to an earlier attempt no
    // longer matches and is passed over.
    const std::uint16_t seq = seq_++;
    auto step = sim_.Receive(kTool, Frame(kA1, seq, code, payload), now_);
    if (!waits_.empty()) {
      // The sequence number picks the wait: with four waits, seq 5 uses the one at index 1.
      now_ += waits_[seq % waits_.size()];
      // SendDue replaces what its step held, so it gets a step of its own and the result is
      // appended behind the immediate replies.
      Step due;
      sim_.SendDue(now_, due);
      step.send.insert(step.send.end(), due.send.begin(), due.send.end());
    }
    std::optional<StatusReply> accepted;
    for (const auto& out : step.send) {
      // Junk can be empty or a single byte, so the length is checked before anything is decoded.
      if (out.bytes.size() < reply::kMinLength || out.bytes.size() > kReplyBufferSize) continue;
      const auto reply = DecodeStatusReply(out.bytes);
      // Once a reply is accepted, duplicates of it in the same step change nothing.
      if (reply.controlSeq == seq && reply.adapterId == kA1 && reply.type == code && !accepted) {
        accepted = reply;
      }
    }
    return accepted;
  }

  // Repeats the request until it is answered; false when it never is.
  std::optional<StatusReply> Until(std::uint8_t code, const std::vector<std::uint8_t>& payload,
                                   std::uint16_t wantBits = 0) {
    for (int attempt = 0; attempt < 200; ++attempt) {
      const auto reply = Request(code, payload);
      // With wantBits 0 the mask test holds for any accepted reply. With bits given, a reply that
      // lacks one of them counts as no answer and the request goes out again.
      if (reply && (reply->statusWord & wantBits) == wantBits) return reply;
    }
    return std::nullopt;
  }

 private:
  Simulator& sim_;
  std::vector<std::chrono::nanoseconds> waits_;
  SimTime now_{};
  std::uint16_t seq_ = 0;
};

TEST(FaultsTest, ImageIsByteExactUnderEveryReplyFault) {
  // Identical neighbours and a repeat further on: the cases a naive duplicate check gets wrong.
  const std::vector<Record> file{MakeRecord(1),   MakeRecord(1), MakeRecord(1), MakeRecord(2),
                                 MakeRecord(3),   MakeRecord(3), MakeRecord(1), MakeRecord(200),
                                 MakeRecord(200), MakeRecord(4)};
  std::vector<std::uint8_t> expected;
  for (const auto& record : file) expected.insert(expected.end(), record.begin(), record.end());

  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    auto sim = MakeSimulator(FaultOptions{0.3, 0.3, 0.3, 0.3, seed});
    ToolDouble tool(sim);
    ASSERT_TRUE(tool.Until(code::kCapture, {}, status::kLoaderMode));
    for (const auto& record : file) {
      const auto ack = tool.Until(code::kDataRecord, {record.begin(), record.end()});
      ASSERT_TRUE(ack);
      // Compared as a whole word, so a further bit set beside loader mode fails the test too.
      EXPECT_EQ(ack->statusWord, status::kLoaderMode);
    }
    // A record stored twice, left out or swapped with a different one shows up here, which the
    // acknowledgements alone would not reveal.
    EXPECT_EQ(sim.Adapters().Adapters()[0].image, expected);
  }
}

TEST(FaultsTest, ImageIsByteExactWithAStoreTimeUnderEveryReplyFault) {
  // The tool waits shorter than the store time now and then: it sends the record again while
  // the acknowledgement is still to leave.
  const std::vector<Record> file{MakeRecord(1), MakeRecord(1), MakeRecord(2),
                                 MakeRecord(2), MakeRecord(1), MakeRecord(3)};
  std::vector<std::uint8_t> expected;
  for (const auto& record : file) expected.insert(expected.end(), record.begin(), record.end());
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    auto sim = MakeSlowA1(FaultOptions{0.2, 0.3, 0.3, 0.3, seed});
    // 1ms and 500us end before the 2ms store time, 3ms and 5ms after it, so the sender meets both
    // a missing and a timely acknowledgement.
    ToolDouble tool(sim, {1ms, 3ms, 500us, 5ms});
    ASSERT_TRUE(tool.Until(code::kCapture, {}, status::kLoaderMode));
    for (const auto& record : file) {
      ASSERT_TRUE(tool.Until(code::kDataRecord, {record.begin(), record.end()}));
    }
    EXPECT_EQ(sim.Adapters().Adapters()[0].image, expected);
  }
}

TEST(AckDelayTest, OnlyTheSlowAdaptersRecordAcknowledgementWaits) {
  auto sim = MakeSlowA1();
  // The delay applies to records only: 00A1 answers the capture at once, along with the others.
  EXPECT_EQ(Replies(sim.Receive(kTool, Frame(kAll, 1, code::kCapture), kT0)),
            (Texts{"00A1 1", "00B2 1", "12AB 1"}));
  EXPECT_TRUE(sim.Receive(kTool, RecordFrame(kA1, 2, MakeRecord(1)), kT0).send.empty());
  EXPECT_EQ(sim.NextDue(), kT0 + kStoreTime);
  // Meanwhile the other adapters answer at once, records included.
  EXPECT_EQ(Replies(sim.Receive(kTool, RecordFrame(kB2, 3, MakeRecord(1)), kT0 + 1ms)),
            Texts{"00B2 3"});
  EXPECT_EQ(Replies(sim.Receive(kTool, Frame(k12AB, 4, code::kStatus), kT0 + 1ms)),
            Texts{"12AB 4"});
  Step step;
  // One nanosecond early nothing leaves; at exactly the due time the reply does, so the limit is
  // inclusive.
  sim.SendDue(kT0 + kStoreTime - 1ns, step);
  EXPECT_TRUE(step.send.empty());
  sim.SendDue(kT0 + kStoreTime, step);
  ASSERT_EQ(Replies(step), Texts{"00A1 2"});
  EXPECT_EQ(DecodeStatusReply(step.send[0].bytes).dataSeq, 1);
  EXPECT_FALSE(sim.NextDue());
  // Three capture replies, one each from 00B2 and 12AB, and the delayed acknowledgement.
  EXPECT_EQ(sim.Counts().repliesSent, 6u);
}

TEST(AckDelayTest, AnAdaptersRepliesKeepTheirOrder) {
  auto sim = MakeSlowA1();
  sim.Receive(kTool, Frame(kA1, 1, code::kCapture), kT0);
  sim.Receive(kTool, RecordFrame(kA1, 2, MakeRecord(1)), kT0);
  // 00A1's status waits behind its acknowledgement; the others' replies do not.
  EXPECT_EQ(Replies(sim.Receive(kTool, Frame(kAll, 3, code::kStatus), kT0 + 1ms)),
            (Texts{"00B2 3", "12AB 3"}));
  EXPECT_TRUE(sim.Receive(kTool, RecordFrame(kA1, 4, MakeRecord(2)), kT0 + 1ms).send.empty());
  // A request that arrives once the first acknowledgement is due, before the timer sent it: what
  // is due goes first, in 00A1's order.
  EXPECT_EQ(Replies(sim.Receive(kTool, Frame(kB2, 5, code::kStatus), kT0 + 2ms)),
            (Texts{"00A1 2", "00A1 3", "00B2 5"}));
  Step step;
  // The delay runs from the record's arrival at 1ms, not from the previous acknowledgement at 2ms,
  // so seq 4 is due at 3ms rather than 4ms.
  sim.SendDue(kT0 + 1ms + kStoreTime, step);
  EXPECT_EQ(Replies(step), Texts{"00A1 4"});
}

TEST(AckDelayTest, RecordSentAgainBeforeItsAcknowledgementLeftIsStoredOnce) {
  auto sim = MakeSlowA1();
  Step step;
  sim.Receive(kTool, Frame(kA1, 1, code::kCapture), kT0);
  sim.Receive(kTool, RecordFrame(kA1, 2, MakeRecord(1)), kT0);
  sim.Receive(kTool, RecordFrame(kA1, 3, MakeRecord(1)), kT0 + 1ms);  // the tool gave up waiting
  sim.SendDue(kT0 + 1ms + kStoreTime, step);
  EXPECT_EQ(Replies(step), (Texts{"00A1 2", "00A1 3"}));
  // The tool has the acknowledgement now: the same record again is the file's next one.
  sim.Receive(kTool, RecordFrame(kA1, 4, MakeRecord(1)), kT0 + 4ms);
  sim.SendDue(kT0 + 4ms + kStoreTime, step);
  EXPECT_EQ(Replies(step), Texts{"00A1 4"});
  const auto& image = sim.Adapters().Adapters()[0].image;
  EXPECT_EQ(image.size(), 2 * frame::kRecordLength);
  // Seq 2, 3 and 4 each waited. With a delay in use this line comes straight after the totals,
  // ahead of the adapters' lines.
  EXPECT_EQ(sim.Summary()[1], "  ack delay: 3 replies waited for an adapter, 0 never sent");
}

TEST(AckDelayTest, DroppedAcknowledgementNeverLeavesAndTheRetransmissionWaitsItsTurn) {
  Behaviour dropFirst;
  dropFirst.dropAck = 1;
  auto sim = MakeSlowA1(FaultOptions{}, dropFirst);
  Step step;
  sim.Receive(kTool, Frame(kA1, 1, code::kCapture), kT0);
  sim.Receive(kTool, RecordFrame(kA1, 2, MakeRecord(1)), kT0);
  // A dropped acknowledgement is counted as lost when the record arrives and does not enter the
  // queue.
  EXPECT_EQ(sim.Waiting(), 0u);
  EXPECT_EQ(sim.Counts().repliesLost, 1u);
  // The record is already stored, but its retransmission still waits the full store time, until
  // 7ms.
  EXPECT_TRUE(sim.Receive(kTool, RecordFrame(kA1, 3, MakeRecord(1)), kT0 + 5ms).send.empty());
  sim.SendDue(kT0 + 5ms + kStoreTime, step);
  EXPECT_EQ(Replies(step), Texts{"00A1 3"});
  EXPECT_EQ(sim.Adapters().Adapters()[0].recordsStored, 1u);
}

TEST(SimulatorTest, ReusedStepWithoutLinesMatchesFreshStepsWithLines) {
  // The program reuses one step and turns lines off: nothing but the line may change, and nothing
  // may carry over from one request to the next (sends, images, held replies).
  const FaultOptions faults{0.2, 0.2, 0.3, 0.3, 11};
  // Same seed and same requests, so the two stay in step only if building the line has no
  // influence on the fault draws.
  auto described = MakeSimulator(faults);
  auto quiet = MakeSimulator(faults);
  quiet.SetLines(false);
  Step reused;
  std::size_t images = 0;
  const std::vector<AdapterId> targets{kA1, kB2, kAll, {0x0B, 0xAD}};
  for (std::uint16_t seq = 0; seq < 300; ++seq) {
    SCOPED_TRACE(seq);
    const AdapterId target = targets[seq % targets.size()];
    std::vector<std::uint8_t> request;
    // The order of the branches matters where they overlap: seq 260 fits both this one and the
    // capture case, and is sent as the short datagram.
    if (seq % 29 == 28) {
      request = {1, 2, 3};
    } else if (seq % 50 == 49) {
      request = Frame(target, seq, code::kReset);
    } else if (seq % 10 == 0) {
      // Multiples of ten fall on target index 0 or 2, so captures go to 00A1 or to all; 00B2
      // enters loader mode through the broadcasts.
      request = Frame(target, seq, code::kCapture);
    } else {
      request = RecordFrame(target, seq, MakeRecord(static_cast<std::uint8_t>(seq % 7)));
    }
    // Three senders take turns, so a held reply released to the wrong one is noticed.
    const Peer from{{127, 0, 0, static_cast<std::uint8_t>(1 + seq % 3)}, 40000};
    const Step fresh = described.Receive(from, request);
    quiet.Receive(from, request, reused);
    EXPECT_FALSE(fresh.line.empty());
    EXPECT_TRUE(reused.line.empty());
    ASSERT_EQ(reused.send.size(), fresh.send.size());
    for (std::size_t i = 0; i < fresh.send.size(); ++i) {
      EXPECT_EQ(reused.send[i].to, fresh.send[i].to);
      EXPECT_EQ(reused.send[i].bytes, fresh.send[i].bytes);
    }
    ASSERT_EQ(reused.images.size(), fresh.images.size());
    images += fresh.images.size();
    for (std::size_t i = 0; i < fresh.images.size(); ++i) {
      EXPECT_EQ(reused.images[i].id, fresh.images[i].id);
      EXPECT_EQ(reused.images[i].bytes, fresh.images[i].bytes);
    }
  }
  EXPECT_EQ(quiet.Summary(), described.Summary());
  // The comparison would prove little if the run met no faults or images, so these make sure that
  // it did.
  EXPECT_GT(described.Counts().repliesLate, 0u);
  EXPECT_GT(described.Counts().junkSent, 0u);
  EXPECT_GT(images, 0u);
}

TEST(SimulatorTest, NonRequestIsCountedAndDescribed) {
  auto sim = MakeSimulator(FaultOptions{});
  const std::vector<std::uint8_t> stray{1, 2, 3};
  const auto step = sim.Receive(kTool, stray);
  EXPECT_TRUE(step.send.empty());
  EXPECT_EQ(step.line, "rx 127.0.0.1:40000 3 bytes ignored, not a request");
  EXPECT_EQ(sim.Counts().ignored, 1u);
  EXPECT_EQ(sim.Counts().requests, 0u);
}

TEST(SimulatorTest, LineNamesEachAnsweringAdapterAndSummaryCountsRecords) {
  auto sim = MakeSimulator(FaultOptions{});
  EXPECT_EQ(sim.Receive(kTool, Frame(kAll, 12, code::kStatus)).line,
            "rx 127.0.0.1:40000 code 0 seq 12 to 0000 -> 00A1 status, 00B2 status, 12AB status");
  sim.Receive(kTool, Frame(kA1, 13, code::kCapture));
  EXPECT_EQ(sim.Receive(kTool, RecordFrame(kA1, 14, MakeRecord(0))).line,
            "rx 127.0.0.1:40000 code 4 seq 14 to 00A1 -> 00A1 ack");
  const auto summary = sim.Summary();
  ASSERT_EQ(summary.size(), 5u);
  EXPECT_EQ(summary[0], "tgu-sim stopped: 3 requests, 0 ignored datagrams, 5 datagrams sent");
  EXPECT_EQ(summary[1], "  00A1 10.0.0.161: 3 requests, 1 records, 24 bytes");
  // Each request once by its code, however many adapters it reached.
  EXPECT_EQ(summary[4],
            "  requests: status 1, set-address 0, capture 1, data record 1, reset 0, other 0");
}

}  // namespace
}  // namespace tgu::sim

namespace tgu::sim {
namespace {

TEST(SimulatorPresenceTest, AnAdapterAnswersOnlyWhileItIsThereAndComesBackAsANewUnit) {
  auto adapters = DefaultAdapters();
  // 00A1 is there until 2 s and again from 4 s; 00B2 only from 1 s; 12AB throughout.
  adapters[0].presence = {{2s, false}, {4s, true}};
  adapters[1].presence = {{1s, true}};
  Simulator sim(adapters, Behaviour{}, FaultOptions{}, kT0);
  const auto status = [&](std::uint16_t seq, SimTime at) {
    auto step = sim.Receive(kTool, Frame(kAll, seq, code::kStatus), at);
    std::vector<std::string> ids;
    for (const auto& out : step.send) ids.push_back(IdText(DecodeStatusReply(out.bytes).adapterId));
    return ids;
  };
  EXPECT_EQ(status(1, kT0 + 500ms), (Texts{"00A1", "12AB"}));
  EXPECT_EQ(status(2, kT0 + 1s), (Texts{"00A1", "00B2", "12AB"}));

  // 00A1 goes into loader mode and stores a record.
  sim.Receive(kTool, Frame(kA1, 3, code::kCapture), kT0 + 1500ms);
  const Record record = MakeRecord(7);
  EXPECT_EQ(sim.Receive(kTool, RecordFrame(kA1, 4, record), kT0 + 1600ms).send.size(), 1u);

  // Gone: what it stored comes out as its image with the first datagram after it left.
  auto step = sim.Receive(kTool, Frame(kAll, 5, code::kStatus), kT0 + 2500ms);
  EXPECT_EQ(Replies(step), (Texts{"00B2 5", "12AB 5"}));
  ASSERT_EQ(step.images.size(), 1u);
  EXPECT_EQ(step.images[0].id, kA1);
  EXPECT_EQ(step.images[0].bytes, Datagram(record.begin(), record.end()));
  // Nor does a request to it alone reach it.
  EXPECT_TRUE(sim.Receive(kTool, Frame(kA1, 6, code::kCapture), kT0 + 3s).send.empty());

  // Back: a new unit, not in loader mode, with an empty image.
  EXPECT_EQ(status(7, kT0 + 4s), (Texts{"00A1", "00B2", "12AB"}));
  const AdapterState& a1 = sim.Adapters().Adapters()[0];
  EXPECT_TRUE(a1.present);
  EXPECT_EQ(a1.statusWord & status::kLoaderMode, 0);
  EXPECT_TRUE(a1.image.empty());
  EXPECT_TRUE(sim.Adapters().PendingImages().empty());
  // The summary still counts everything it did.
  EXPECT_EQ(a1.recordsStored, 1u);
}

}  // namespace
}  // namespace tgu::sim
