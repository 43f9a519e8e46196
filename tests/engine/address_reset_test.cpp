// The address change and the reset.
#include <gtest/gtest.h>

#include "fakes.h"
#include "operations/address_text.h"

namespace tgu::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One text typed into the address edit and the four bytes it should put in the request; nullopt
// means that the text is rejected and nothing is sent.
struct AddressCase {
  const char* text;
  std::optional<std::array<std::uint8_t, 4>> sent;
};

TEST(SetAddress, ValidatesTheDottedText) {
  using A = std::array<std::uint8_t, 4>;
  // Spaces before a number pass, but spaces after it and tabs do not. $, 0x and X mark
  // hexadecimal, while a leading zero does not mean octal: 010 is ten. A sign is allowed as long
  // as the value stays within 0 to 255, so -0 passes and -1 does not.
  const AddressCase cases[] = {
      {"192.168.1.20", A{192, 168, 1, 20}},
      {"10.0.0.7", A{10, 0, 0, 7}},
      {"192.168.1", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"256.1.1.1", std::nullopt},
      {"-1.0.0.0", std::nullopt},
      {"1..2.3", std::nullopt},
      {" 10.0.0.1", A{10, 0, 0, 1}},
      {"10. 0.  0.   1", A{10, 0, 0, 1}},
      {"10.0.0.1 ", std::nullopt},
      {"10 .0.0.1", std::nullopt},
      {"\t10.0.0.1", std::nullopt},
      {"$0A.0.0.1", A{10, 0, 0, 1}},
      {"0x0a.0.0.1", A{10, 0, 0, 1}},
      {"X0A.0.0.1", A{10, 0, 0, 1}},
      {"+10.0.0.1", A{10, 0, 0, 1}},
      {"010.0.0.1", A{10, 0, 0, 1}},
      {"-0.0.0.0", A{0, 0, 0, 0}},
      {"0x.0.0.1", std::nullopt},
      {"+.0.0.1", std::nullopt},
      {"-$0A.0.0.1", std::nullopt},
      {"99999999999.0.0.1", std::nullopt},
      {"", std::nullopt},
      {"...", std::nullopt},
  };
  for (const AddressCase& c : cases) {
    // A new rig for each case starts the sequence afresh, so the numbers below hold for every row.
    Rig rig;
    rig.Discover({kA1});
    rig.panel.Type("00A1");
    rig.Press(&Controller::LocateClick);  // sequence 1
    rig.link.sent.clear();
    rig.panel.SetChecked(ControlName::CBIPaddr, true);
    rig.Press(&Controller::CBIPaddrClick);
    rig.panel.SetText(ControlName::EIPAddr, c.text);
    rig.Press(&Controller::BUpdateTGUClick);

    // Discover used 0, Locate 1 and the update 2, which leaves 3 as the next value.
    EXPECT_EQ(rig.controller.ControlSeq(), 3) << c.text;  // used up even when rejected
    if (c.sent) {
      ASSERT_EQ(rig.link.sent.size(), 1U) << c.text;
      // Marker 5A A5, adapter 00A1, sequence 0002 with the high byte first, type 01, then the four
      // address bytes.
      const Bytes expected{0x5A, 0xA5,         0x00,         0xA1,         0x00,        0x02,
                           0x01, (*c.sent)[0], (*c.sent)[1], (*c.sent)[2], (*c.sent)[3]};
      EXPECT_EQ(rig.LastSent(), expected) << c.text;
    } else {
      EXPECT_TRUE(rig.link.sent.empty()) << c.text;
    }
    // Either way the box is clear, the edit locked and showing the stored address.
    EXPECT_FALSE(rig.panel.IsChecked(ControlName::CBIPaddr)) << c.text;
    EXPECT_FALSE(rig.panel.IsEnabled(ControlName::EIPAddr)) << c.text;
    EXPECT_FALSE(rig.panel.IsEnabled(ControlName::BUpdateTGU)) << c.text;
    // Still the old address even for a valid text, since only the adapter's reply changes the
    // stored one.
    EXPECT_EQ(rig.panel.Text(ControlName::EIPAddr), "10.0.0.5") << c.text;
  }
}

TEST(SetAddress, AllFourPiecesAreExaminedAfterAFailure) {
  const ParsedAddress parsed = ParseDottedAddress("300.2.3.4");
  EXPECT_FALSE(parsed.valid);
  // 300 is cut to its low byte, 44, and the pieces after it are still converted. The bytes mean
  // something only when valid is true.
  EXPECT_EQ(parsed.bytes, (std::array<std::uint8_t, 4>{300 & 0xFF, 2, 3, 4}));
}

TEST(SetAddress, TickingTheBoxUnlocksTheEditWithTheStoredAddress) {
  Rig rig;
  rig.Discover({kA1});
  // Emptied first, so that the address seen below can only have come from ticking the box.
  rig.panel.SetText(ControlName::EIPAddr, "");
  rig.panel.SetChecked(ControlName::CBIPaddr, true);
  rig.Press(&Controller::CBIPaddrClick);
  EXPECT_TRUE(rig.panel.IsEnabled(ControlName::EIPAddr));
  EXPECT_TRUE(rig.panel.IsEnabled(ControlName::BUpdateTGU));
  EXPECT_EQ(rig.panel.Text(ControlName::EIPAddr), "10.0.0.5");

  rig.panel.Type("");  // nothing named: the box clears itself at once
  rig.Press(&Controller::CBIPaddrClick);
  EXPECT_FALSE(rig.panel.IsChecked(ControlName::CBIPaddr));
}

TEST(SetAddress, UpdateWithTheBoxClearSendsNothing) {
  Rig rig;
  rig.Discover({kA1});
  rig.link.sent.clear();
  // Unlocked by hand, so that finding it locked afterwards shows the handler did it.
  rig.panel.SetEnabled(ControlName::EIPAddr, true);
  rig.Press(&Controller::BUpdateTGUClick);
  EXPECT_TRUE(rig.link.sent.empty());
  // Only Discover has used a value: with the box clear the handler takes none, unlike a rejected
  // text, which uses one up.
  EXPECT_EQ(rig.controller.ControlSeq(), 1);
  EXPECT_FALSE(rig.panel.IsEnabled(ControlName::EIPAddr));
}

TEST(SetAddress, NoAdapterSelectedSendsNothingAndClearsTheEdit) {
  Rig rig;
  rig.Discover({kA1});
  rig.panel.Type("");
  rig.link.sent.clear();
  rig.panel.SetChecked(ControlName::CBIPaddr, true);
  rig.panel.SetText(ControlName::EIPAddr, "10.0.0.9");
  rig.Press(&Controller::BUpdateTGUClick);
  EXPECT_TRUE(rig.link.sent.empty());
  // The missing adapter is noticed before a sequence value is taken, so the counter stays where
  // Discover left it.
  EXPECT_EQ(rig.controller.ControlSeq(), 1);
  EXPECT_EQ(rig.panel.Text(ControlName::EIPAddr), "");
}

TEST(SetAddress, TheAddressReplyShowsTheNewAddress) {
  Rig rig;
  rig.Discover({kA1});
  rig.panel.SetChecked(ControlName::CBIPaddr, true);
  rig.Press(&Controller::CBIPaddrClick);
  rig.panel.SetText(ControlName::EIPAddr, "10.0.0.99");
  rig.Press(&Controller::BUpdateTGUClick);
  EXPECT_EQ(rig.panel.Text(ControlName::EIPAddr), "10.0.0.5");  // the old one until the reply
  rig.Reply(code::kSetAddress, kA1, 0, {10, 0, 0, 99});
  EXPECT_EQ(rig.panel.Text(ControlName::EIPAddr), "10.0.0.99");
  // The adapter list holds the new address as well, so ticking the box again would offer this one.
  EXPECT_EQ(FormatIpAddress(rig.controller.Adapters().IpAddressAt(0)), "10.0.0.99");
}

TEST(Reset, SendsSevenBytesToTheSelectedAdapter) {
  Rig rig;
  rig.Discover({kA1, k12AB});
  rig.panel.Type("12AB");
  rig.Press(&Controller::BResetTGUClick);
  rig.Press(&Controller::BResetTGUClick);
  // Discover's own request is at index 0, so the two resets are at 1 and 2, each with a sequence
  // value of its own.
  ASSERT_EQ(rig.link.sent.size(), 3U);
  EXPECT_EQ(rig.link.sent[1].bytes, (Bytes{0x5A, 0xA5, 0x12, 0xAB, 0x00, 0x01, 0x09}));
  EXPECT_EQ(rig.link.sent[2].bytes, (Bytes{0x5A, 0xA5, 0x12, 0xAB, 0x00, 0x02, 0x09}));
  // The log's length before the reply is the index of the first line that the reply adds.
  const std::size_t lines = rig.panel.log.size();
  rig.Reply(code::kReset, k12AB, 0x0000);
  EXPECT_EQ(rig.panel.log[lines], "TGU ID:              12AB");
  EXPECT_FALSE(rig.controller.TargetInLoaderMode());
}

// 0000 is every adapter's address: a reset or a new address for the adapter that reports it would
// reach them all. The press is refused with a box, nothing goes out and no control changes.
TEST(EveryAdapterId, ResetAndUpdateForAnAdapterReporting0000AreRefusedWithABox) {
  Rig rig;
  rig.Discover({kA1, AdapterId{}});
  ASSERT_EQ(rig.panel.Text(ControlName::CTGUselect), "0000");
  rig.link.sent.clear();
  const std::uint16_t seq = rig.controller.ControlSeq();

  rig.Press(&Controller::BResetTGUClick);
  ASSERT_EQ(rig.panel.errorBoxes.size(), 1U);
  EXPECT_EQ(rig.panel.errorBoxes.back(), "The selected adapter 0000 cannot be reset on its own.");

  rig.panel.SetChecked(ControlName::CBIPaddr, true);
  rig.Press(&Controller::CBIPaddrClick);
  rig.panel.SetText(ControlName::EIPAddr, "10.0.0.9");
  rig.Press(&Controller::BUpdateTGUClick);
  ASSERT_EQ(rig.panel.errorBoxes.size(), 2U);
  EXPECT_EQ(rig.panel.errorBoxes.back(),
            "The selected adapter 0000 cannot be given a new address on its own.");
  EXPECT_TRUE(rig.panel.IsChecked(ControlName::CBIPaddr));
  EXPECT_TRUE(rig.panel.IsEnabled(ControlName::EIPAddr));
  EXPECT_TRUE(rig.panel.IsEnabled(ControlName::BUpdateTGU));
  EXPECT_EQ(rig.panel.Text(ControlName::EIPAddr), "10.0.0.9");

  EXPECT_TRUE(rig.link.sent.empty());
  EXPECT_EQ(rig.controller.ControlSeq(), seq);

  // Another adapter selected, the same presses go out as always.
  rig.panel.Type("00A1");
  rig.Press(&Controller::BUpdateTGUClick);
  rig.Press(&Controller::BResetTGUClick);
  ASSERT_EQ(rig.link.sent.size(), 2U);
  EXPECT_EQ(rig.link.sent[0].bytes.at(frame::kCodeOffset), code::kSetAddress);
  EXPECT_EQ(rig.link.sent[1].bytes.at(frame::kCodeOffset), code::kReset);
  EXPECT_EQ(rig.panel.errorBoxes.size(), 2U);
}

TEST(StatusRequest, GoesToTheSelectedAdapterAloneAndItsReplyUpdatesItsRecord) {
  Rig rig;
  rig.Discover({kA1, k12AB});
  rig.panel.Type("12AB");
  rig.Press(&Controller::SendStatusRequest);
  ASSERT_EQ(rig.link.sent.size(), 2U);
  EXPECT_EQ(rig.link.sent[1].bytes, (Bytes{0x5A, 0xA5, 0x12, 0xAB, 0x00, 0x01, 0x00}));
  rig.Reply(code::kStatus, k12AB, 0x0000, {10, 0, 0, 42});
  EXPECT_EQ(FormatIpAddress(rig.controller.Adapters().IpAddressAt(1)), "10.0.0.42");

  // With no adapter named nothing goes out and the counter stays.
  rig.panel.Type("");
  rig.Press(&Controller::SendStatusRequest);
  EXPECT_EQ(rig.link.sent.size(), 2U);
  EXPECT_EQ(rig.controller.ControlSeq(), 2);
}

}  // namespace
}  // namespace tgu::testing
