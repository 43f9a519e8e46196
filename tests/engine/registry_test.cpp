// The adapter table, the selector and the status report.
#include <gtest/gtest.h>

#include "fakes.h"

namespace tgu::testing {
namespace {

// The expected values fit value * 16 + digit, where a letter counts as its upper-case code minus
// 55 and the characters below the letters as their code minus 48. So "xyz" is 33 * 256 + 34 * 16 +
// 35 = 0x2343, and a space is 32 - 48 = -16. Text that is not hex gives a number, not an error.
TEST(HexText, FormatsAndParsesLeniently) {
  EXPECT_EQ(FormatHexByte(0), "00");
  EXPECT_EQ(FormatHexByte(165), "A5");
  EXPECT_EQ(FormatHexByte(255), "FF");
  EXPECT_EQ(FormatIdText(AdapterId{0x00, 0xA1}), "00A1");

  struct Case {
    const char* text;
    std::int32_t value;
  };
  for (const Case& c : {Case{"", 0}, Case{"00A1", 0xA1}, Case{"a1", 0xA1}, Case{"100A1", 0x100A1},
                        Case{"xyz", 0x2343}, Case{"G", 16}, Case{" ", -16}, Case{".", -2}}) {
    EXPECT_EQ(ParseHexId(c.text), c.value) << c.text;
  }
  // Long texts keep the low 32 bits instead of overflowing.
  EXPECT_EQ(ParseHexId("FFFFFFFFF"), -1);
  EXPECT_EQ(ParseHexId("zzzzzzzzzzzzzzzz"), ParseHexId("zzzzzzzzzzzzzzzz"));
}

// A slot in the adapter table and a position in the visible list are different numbers: kB2
// replied first and has slot 0, but 00A1 sorts to the top of the list.
TEST(Registry, FillsSlotsInDiscoveryOrderAndListsThemSorted) {
  Rig rig;
  rig.Discover({kB2, kA1});
  EXPECT_EQ(rig.panel.items, (std::vector<std::string>{"00A1", "00B2"}));
  EXPECT_EQ(rig.controller.Adapters().IdAt(0), kB2);
  EXPECT_EQ(rig.controller.Adapters().IdAt(1), kA1);
  // The list position of 00A1 is 0 while its slot is 1, so the result below can only be the slot.
  rig.panel.itemIndex = 0;
  rig.panel.Type("00A1");
  EXPECT_EQ(rig.controller.FindSelectedAdapter(), 1);
}

TEST(Registry, FirstReplyMakesItemZeroCurrentAndAppliesItsStatus) {
  Rig rig;
  // The answer must be in place before BSourceClick runs, because the dialog takes it from there.
  // With no source chosen, the check on BProgram at the end would have nothing to rest on.
  rig.panel.dialogAnswer = "/tmp/f.dvf";
  rig.Press(&Controller::BSourceClick);
  rig.controller.ReportStatus(MakeReply(0, code::kStatus, kB2, {10, 0, 0, 9}, 0x4000));
  EXPECT_EQ(rig.panel.itemIndex, 0);
  EXPECT_EQ(rig.panel.Text(ControlName::CTGUselect), "00B2");
  EXPECT_TRUE(rig.controller.TargetInLoaderMode());
  EXPECT_TRUE(rig.panel.IsEnabled(ControlName::BProgram));
}

// A reply from an adapter that is already listed adds no item. It updates slot 2 in place, moves
// the selection from 00A1 to 12AB and writes the whole report again.
TEST(Registry, KnownAdapterReplyOverwritesItsSlotAndReportsAgain) {
  Rig rig;
  rig.Discover({kA1, kB2, k12AB});
  rig.panel.Type("00A1");
  // Taken before LocateClick, so the count of seven below also requires that the click itself logs
  // nothing.
  const std::size_t before = rig.panel.log.size();
  rig.Press(&Controller::LocateClick);
  rig.Reply(code::kStatus, k12AB, 0x0004, {1, 2, 3, 4});
  EXPECT_EQ(rig.panel.items.size(), 3U);
  EXPECT_EQ(rig.panel.Text(ControlName::CTGUselect), "12AB");
  EXPECT_EQ(FormatIpAddress(rig.controller.Adapters().IpAddressAt(2)), "1.2.3.4");
  EXPECT_EQ(rig.panel.log.size(), before + 7);  // six report lines and one flag line
  EXPECT_EQ(rig.panel.log.back(), "______________________________________");
}

TEST(Registry, ReportHasExactLines) {
  Rig rig;
  rig.panel.log.clear();
  rig.controller.ReportStatus(MakeReply(7, code::kStatus, kA1, {10, 0, 0, 5}, 0x4000, 0x00));
  EXPECT_EQ(rig.panel.LogLines(), (std::vector<std::string>{
                                      "TGU ID:              00A1",
                                      "IP address:          10.0.0.5",
                                      "TGU Status:          4000",
                                      "  in loader mode",
                                      "Control PDU Seq #:   7",
                                      "Data PDU Seq #:      00",
                                      "______________________________________",
                                  }));
  // Cleared so that the indexes below count from the start of this report. Status 0 prints no flag
  // line, which puts the control number at index 3 and not at 4. The control number is decimal
  // (0x0102 is 258), the data number two hex digits.
  rig.panel.log.clear();
  rig.controller.ReportStatus(MakeReply(0x0102, code::kStatus, kB2, {0, 0, 0, 0}, 0, 0x0A));
  EXPECT_EQ(rig.panel.log[1], "IP address:          0.0.0.0");
  EXPECT_EQ(rig.panel.log[2], "TGU Status:          0000");
  EXPECT_EQ(rig.panel.log[3], "Control PDU Seq #:   258");
  EXPECT_EQ(rig.panel.log[4], "Data PDU Seq #:      0A");
}

// A slot of -1 means that the text names no adapter in the table.
struct TypedCase {
  const char* text;
  int slot;
};

// The text is parsed to a number and its low 16 bits are compared with the IDs, so case and
// leading digits do not matter: "100A1" is 0x100A1, whose low half is 00A1. Empty text parses to
// 0, which is neither of the two adapters here.
TEST(Registry, TypedTextNamesAdapterByValue) {
  Rig rig;
  rig.Discover({kA1, kB2});
  for (const TypedCase& c : {TypedCase{"00A1", 0}, TypedCase{"a1", 0}, TypedCase{"A1", 0},
                             TypedCase{"100A1", 0}, TypedCase{"b2", 1}, TypedCase{"xyz", -1},
                             TypedCase{"", -1}, TypedCase{"zzzzzzzzzzzzzzzzzzzz", -1}}) {
    rig.panel.Type(c.text);
    EXPECT_EQ(rig.controller.FindSelectedAdapter(), c.slot) << c.text;
  }
}

TEST(Registry, UnknownTypedTextLocksControlsAndKeepsTheAddress) {
  for (const char* text : {"xyz", ""}) {
    // A new Rig for each text, so the controls start out enabled and the lock seen below comes
    // from this text alone.
    Rig rig;
    rig.Discover({kA1});
    ASSERT_TRUE(rig.panel.IsEnabled(ControlName::BResetTGU));
    // An address the user typed must outlive a selection that matches nothing; only a known
    // adapter brings an address of its own.
    rig.panel.SetText(ControlName::EIPAddr, "10.0.0.5");
    rig.panel.Type(text);
    rig.Press(&Controller::CTGUselectChange);
    EXPECT_FALSE(rig.panel.IsEnabled(ControlName::BResetTGU)) << text;
    EXPECT_FALSE(rig.panel.IsEnabled(ControlName::Locate)) << text;
    EXPECT_EQ(rig.panel.Text(ControlName::EIPAddr), "10.0.0.5") << text;
  }
}

// The status is taken from the table, with no new reply: going back to 00A1 restores both its
// loader mode and its address, although 00B2 answered last.
TEST(Registry, PickingAnAdapterAppliesItsStoredStatus) {
  Rig rig;
  rig.Press(&Controller::LocateClick);
  rig.Reply(code::kStatus, kA1, 0x4000, {10, 0, 0, 1});
  rig.Reply(code::kStatus, kB2, 0x0000, {10, 0, 0, 2});
  rig.panel.Type("00A1");
  rig.Press(&Controller::CTGUselectChange);
  EXPECT_TRUE(rig.controller.TargetInLoaderMode());
  EXPECT_EQ(rig.panel.Text(ControlName::EIPAddr), "10.0.0.1");
  rig.panel.Type("00B2");
  rig.Press(&Controller::CTGUselectChange);
  EXPECT_FALSE(rig.controller.TargetInLoaderMode());
  EXPECT_EQ(rig.panel.Text(ControlName::EIPAddr), "10.0.0.2");
}

// The table has 17 slots. A further adapter still gets its report in the log, followed by the
// error line, but it changes neither the list nor the selection.
TEST(Registry, EighteenthAdapterIsNotRegistered) {
  Rig rig;
  rig.Press(&Controller::LocateClick);
  for (std::uint8_t n = 1; n <= 17; ++n) rig.Reply(code::kStatus, AdapterId{0x01, n});
  ASSERT_EQ(rig.panel.items.size(), 17U);
  const std::string selected = rig.panel.Text(ControlName::CTGUselect);
  // This ID shares its low byte with 0101 and would sort ahead of it, so a match on one byte or a
  // stray insertion into the list would show in the checks below.
  rig.Reply(code::kStatus, AdapterId{0x00, 0x01});

  EXPECT_EQ(rig.panel.items.size(), 17U);
  EXPECT_EQ(rig.controller.SelectorList().Count(), 17);
  EXPECT_EQ(rig.panel.items.front(), "0101");
  EXPECT_EQ(rig.panel.Text(ControlName::CTGUselect), selected);
  EXPECT_EQ(rig.panel.log.back(), "**ERROR Adapter table full, TGU ID 0001");
  EXPECT_EQ(rig.panel.log[rig.panel.log.size() - 2], "______________________________________");
  // Adapter 01nn went into slot nn - 1, so slot 0 holds low byte 1 and slot 16 holds 17; an
  // overwritten slot would break the sequence.
  for (int slot = 0; slot < 17; ++slot) {
    EXPECT_EQ(rig.controller.Adapters().IdAt(slot).low, slot + 1);
  }
}

}  // namespace
}  // namespace tgu::testing
