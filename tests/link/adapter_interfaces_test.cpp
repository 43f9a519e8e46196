// Which interface an adapter is kept on: learned only from answers to our own spread requests,
// the first interface kept, a second one reported once.
#include "link/adapter_interfaces.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "link/interface_address.h"
#include "link_test_support.h"

namespace tgu {
namespace {

const platform::InterfaceAddress kEth1 = test::EligibleCard("eth1", 3, 0xC6120001);  // 198.18.0.1
const platform::InterfaceAddress kEth2 = test::EligibleCard("eth2", 4, 0xC6120101);  // 198.18.1.1

// Builds the raw bytes of one status reply, since NoteReply takes a datagram and not a decoded
// struct. Only the echoed sequence and the adapter's id are set; the other fields keep the
// defaults of StatusReply.
std::array<std::uint8_t, 24> Reply(AdapterId id, std::uint16_t controlSeq) {
  std::array<std::uint8_t, 24> bytes{};
  StatusReply fields;
  fields.controlSeq = controlSeq;
  fields.adapterId = id;
  EncodeStatusReply(fields, bytes);
  return bytes;
}

constexpr AdapterId kA3{0x00, 0xA3};
constexpr AdapterId kA4{0x00, 0xA4};

TEST(AdapterInterfaces, AnAdapterIsKeptOnTheInterfaceOfItsFirstAnswerToASpreadRequest) {
  struct Case {
    const char* what;
    AdapterId id;
    std::uint16_t echo;
    unsigned arrival;
    std::size_t length;
    bool learnt;
  };
  // Each row after the first changes one thing in it: the echo, the arrival, the id or the length.
  // A row that fails therefore points to the one condition that broke.
  const Case cases[] = {
      {"an answer to the spread request", kA3, 7, kEth2.index, 24, true},
      {"an answer to a request that was not spread", kA3, 8, kEth2.index, 24, false},
      {"an arrival on an interface the request did not leave by", kA3, 7, 9, 24, false},
      {"an arrival on an unknown interface", kA3, 7, 0, 24, false},
      {"adapter 0000, which addresses every adapter", AdapterId{}, 7, kEth2.index, 24, false},
      {"a datagram too short for a reply", kA3, 7, kEth2.index, reply::kMinLength - 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AdapterInterfaces interfaces;
    // Only sequence 7 is noted as spread, so a reply echoing 8 matches no request.
    interfaces.NoteSpread(7, {kEth1, kEth2});
    // The reply needs a name here because the span below only views its bytes.
    const auto reply = Reply(c.id, c.echo);
    interfaces.NoteReply(std::span(reply).first(c.length), c.arrival);
    const auto kept = interfaces.Of(c.id);
    ASSERT_EQ(kept.has_value(), c.learnt);
    if (c.learnt) {
      EXPECT_EQ(kept->index, kEth2.index);
    }
    EXPECT_TRUE(interfaces.TakeClashes().empty());
  }
}

TEST(AdapterInterfaces, ASecondInterfaceIsReportedOnceAndTheFirstIsKept) {
  AdapterInterfaces interfaces;
  interfaces.NoteSpread(1, {kEth1, kEth2});
  interfaces.NoteReply(Reply(kA3, 1), kEth1.index);
  interfaces.NoteReply(Reply(kA4, 1), kEth2.index);
  // A3 answered on index 3 first and now answers on 4, which makes the clash; A4 has one interface
  // and makes none.
  interfaces.NoteReply(Reply(kA3, 1), kEth2.index);

  const auto clashes = interfaces.TakeClashes();
  ASSERT_EQ(clashes.size(), 1u);
  EXPECT_EQ(clashes[0].id, kA3);
  EXPECT_EQ(clashes[0].kept.interfaceName, "eth1");
  EXPECT_EQ(clashes[0].other.interfaceName, "eth2");
  EXPECT_EQ(interfaces.Of(kA3)->index, kEth1.index);
  EXPECT_EQ(interfaces.Of(kA4)->index, kEth2.index);

  // The survey repeats its request: the same clash is not reported again.
  interfaces.NoteSpread(2, {kEth1, kEth2});
  // The answers now come in the other order, eth2 before eth1, so a new request must not start the
  // choice afresh.
  interfaces.NoteReply(Reply(kA3, 2), kEth2.index);
  interfaces.NoteReply(Reply(kA3, 2), kEth1.index);
  EXPECT_TRUE(interfaces.TakeClashes().empty());
  EXPECT_EQ(interfaces.Of(kA3)->index, kEth1.index);
}

TEST(AdapterInterfaces, ALateAnswerToOneOfTheLastRequestsStillTeachesAndAnOlderOneNot) {
  AdapterInterfaces interfaces;
  // With 17 requests noted, 2 to 17 still count and 1 has dropped out.
  for (std::uint16_t seq = 1; seq <= 17; ++seq) interfaces.NoteSpread(seq, {kEth1, kEth2});
  interfaces.NoteReply(Reply(kA3, 1), kEth1.index);  // its request is 16 requests back
  EXPECT_FALSE(interfaces.Of(kA3));
  // This answer arrives on eth2, unlike the refused one, so the index shows which of the two
  // taught.
  interfaces.NoteReply(Reply(kA3, 2), kEth2.index);
  ASSERT_TRUE(interfaces.Of(kA3));
  EXPECT_EQ(interfaces.Of(kA3)->index, kEth2.index);
}

}  // namespace
}  // namespace tgu
