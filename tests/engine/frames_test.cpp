// The exact bytes of every request and the rules of ControlSeq and TargetId.
#include <gtest/gtest.h>

#include "fakes.h"

namespace tgu::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A request starts with 5A A5, then the target ID, the sequence number and the type, with high
// bytes first. Locate puts 0000 in the ID field but leaves TargetId at 00B2. The second Locate
// carries 2 because the reset in between used 1.
TEST(Frames, StatusRequestGoesToEveryAdapterAndLeavesTargetId) {
  Rig rig;
  rig.Press(&Controller::LocateClick);
  EXPECT_EQ(rig.LastSent(), (Bytes{0x5A, 0xA5, 0x00, 0x00, 0x00, 0x00, 0x00}));
  rig.Reply(code::kStatus, kB2);
  rig.panel.Type("00B2");
  rig.Press(&Controller::BResetTGUClick);
  rig.Press(&Controller::LocateClick);
  EXPECT_EQ(rig.LastSent(), (Bytes{0x5A, 0xA5, 0x00, 0x00, 0x00, 0x02, 0x00}));
  EXPECT_EQ(rig.controller.TargetId(), kB2);
}

TEST(Frames, ResetAndDataRecordGoToTheSelectedAdapter) {
  Rig rig;
  rig.Discover({kB2, k12AB});
  rig.panel.Type("00B2");
  rig.Press(&Controller::BResetTGUClick);
  EXPECT_EQ(rig.LastSent(), (Bytes{0x5A, 0xA5, 0x00, 0xB2, 0x00, 0x01, 0x09}));

  RecordBuffer record{};
  // Fills the record with 1 to 24, so a byte out of place would show in the comparison.
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i + 1);
  // Lower case is accepted in the selector and leads to the same ID, 12AB. Sending to it also
  // moves TargetId away from 00B2.
  rig.panel.Type("12ab");
  rig.controller.SendDataRecord(record);
  Bytes expected{0x5A, 0xA5, 0x12, 0xAB, 0x00, 0x02, 0x04};
  for (std::uint8_t i = 1; i <= 24; ++i) expected.push_back(i);
  EXPECT_EQ(rig.LastSent(), expected);
  EXPECT_EQ(rig.controller.TargetId(), k12AB);
}

// With no ID in the selector, BuildTargetHeader returns 0 before taking a sequence number. This
// differs from a rejected address, where the number is already used up.
TEST(Frames, NoAdapterSelectedSendsNothingAndChangesNothing) {
  Rig rig;
  rig.Discover({kA1});
  rig.panel.Type("");
  const std::size_t sent = rig.link.sent.size();
  const auto seq = rig.controller.ControlSeq();
  rig.Press(&Controller::BResetTGUClick);
  rig.controller.SendDataRecord(RecordBuffer{});
  EXPECT_EQ(rig.controller.BuildTargetHeader(), 0);
  EXPECT_EQ(rig.link.sent.size(), sent);
  EXPECT_EQ(rig.controller.ControlSeq(), seq);
  EXPECT_EQ(rig.controller.TargetId(), kA1);
}

// ID 0000 on a request addresses every adapter: an adapter that reports it is listed, but picking
// it must not reset, readdress or program them all.
TEST(Frames, AnAdapterReportingId0000IsListedButNeverAddressedAlone) {
  Rig rig;
  rig.Discover({AdapterId{}, kA1}, status::kLoaderMode);
  EXPECT_EQ(rig.panel.items, (std::vector<std::string>{"0000", "00A1"}));
  rig.panel.Type("0000");
  rig.Press(&Controller::CTGUselectChange);
  // Read after the selection, so only the three attempts below can change them.
  const std::size_t sent = rig.link.sent.size();
  const auto seq = rig.controller.ControlSeq();
  rig.Press(&Controller::BResetTGUClick);
  // A valid address, so the refusal below is due to the ID and not to the text.
  rig.panel.SetText(ControlName::EIPAddr, "10.0.0.7");
  rig.controller.SendSetAddress();
  rig.controller.SendDataRecord(RecordBuffer{});
  EXPECT_EQ(rig.link.sent.size(), sent);
  EXPECT_EQ(rig.controller.ControlSeq(), seq);
  EXPECT_EQ(rig.controller.TargetId(), kA1);
}

// The sequence number is used up even though the text is no complete address, so the next request
// carries 2. Its four address bytes, 0A 00 00 07, follow the type.
TEST(Frames, RejectedSetAddressStillUsesUpASequenceValue) {
  Rig rig;
  rig.Discover({kA1});  // sequence 0
  rig.panel.SetText(ControlName::EIPAddr, "1.2.3");
  rig.controller.SendSetAddress();  // sequence 1, not sent
  rig.panel.SetText(ControlName::EIPAddr, "10.0.0.7");
  rig.controller.SendSetAddress();
  EXPECT_EQ(rig.link.sent.size(), 2U);
  EXPECT_EQ(rig.LastSent(), (Bytes{0x5A, 0xA5, 0x00, 0xA1, 0x00, 0x02, 0x01, 0x0A, 0, 0, 7}));
}

// Advancing from FFFF raises the overflow before anything is sent, so no frame carries FFFF. The
// counter is left at 0, and pressing again works normally.
TEST(Frames, CounterAtTopSendsNothingAndTheNextRequestCarriesZero) {
  Rig rig;
  rig.controller.ControlSeqForTesting().SetForTesting(0xFFFF);
  rig.Press(&Controller::LocateClick);
  EXPECT_TRUE(rig.link.sent.empty());
  EXPECT_EQ(rig.panel.errorBoxes, std::vector<std::string>{"Integer overflow."});
  EXPECT_EQ(rig.controller.ControlSeq(), 0);
  rig.Press(&Controller::LocateClick);
  EXPECT_EQ(rig.LastSent(), (Bytes{0x5A, 0xA5, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

}  // namespace
}  // namespace tgu::testing
