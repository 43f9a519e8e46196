// The reply dispatcher: the sequence check, the adopted target and the routing by reply type.
#include <gtest/gtest.h>

#include "fakes.h"

namespace tgu::testing {
namespace {

// The rejected reply's own sequence number follows this prefix in decimal.
constexpr const char* kOutOfSequence = "**ERROR Out of Sequence Control PDU Seq: ";

// controlSeq is the value the next request will carry, so the latest request carried one less, and
// that is the reply number to accept.
struct SequenceCase {
  std::uint16_t controlSeq;
  std::uint16_t replySeq;
  bool accepted;
};

// With the counter at 5 the last request carried 4, so 4 passes and 3 does not. At 0 nothing
// counts as outstanding, so 65535 is refused too: the check does not wrap round. 258 is 0x0102,
// which passes only if both bytes of the number are read.
TEST(Dispatcher, AcceptsOnlyTheLatestRequestsEcho) {
  for (const SequenceCase& c :
       {SequenceCase{5, 4, true}, SequenceCase{5, 3, false}, SequenceCase{0, 0, false},
        SequenceCase{0, 65535, false}, SequenceCase{259, 258, true},
        SequenceCase{65535, 65535, false}, SequenceCase{65535, 65534, true}}) {
    Rig rig;
    // Sets the counter directly, so no request has to be sent to reach each value.
    rig.controller.ControlSeqForTesting().SetForTesting(c.controlSeq);
    rig.ReplyRaw(MakeReply(c.replySeq, code::kStatus, kA1), 19);
    if (c.accepted) {
      EXPECT_EQ(rig.panel.items.size(), 1U) << c.controlSeq << "/" << c.replySeq;
      EXPECT_EQ(rig.controller.TargetId(), kA1);
    } else {
      // A refused reply adds one line to the start-up line and has no other effect: the adapter is
      // neither listed nor adopted.
      EXPECT_EQ(rig.panel.log.back(), kOutOfSequence + std::to_string(c.replySeq));
      EXPECT_EQ(rig.panel.log.size(), 2U);
      EXPECT_TRUE(rig.panel.items.empty());
      EXPECT_TRUE(rig.controller.TargetId().IsNone());
    }
  }
}

// The discovery used sequence 0, and the rejected address uses up 1 without a frame going out. The
// latest request is therefore number 1, and a further echo of 0 comes too late.
TEST(Dispatcher, ReplyToARequestBuiltButNotSentIsOutOfSequence) {
  Rig rig;
  rig.Discover({kA1});
  rig.panel.SetText(ControlName::EIPAddr, "bad");
  rig.controller.SendSetAddress();  // uses up sequence 1
  rig.ReplyRaw(MakeReply(0, code::kStatus, kA1), 19);
  EXPECT_EQ(rig.panel.log.back(), std::string(kOutOfSequence) + "0");
}

TEST(Dispatcher, ShortRepliesAreSetAsideWithoutALine) {
  Rig rig;
  rig.Press(&Controller::LocateClick);
  const std::size_t lines = rig.panel.log.size();
  // The array holds a complete reply with the right sequence number, so the length alone, below
  // the full 19 bytes, makes the controller ignore it.
  for (int length : {1, 10, 18}) rig.ReplyRaw(MakeReply(0, code::kStatus, kA1), length);
  EXPECT_EQ(rig.panel.log.size(), lines);
  EXPECT_TRUE(rig.panel.items.empty());
}

// Both replies echo the same Locate, because Reply uses the latest sequence number and nothing is
// sent in between. The first to answer becomes the target. The second is listed and shown in the
// selector, but its status word is not applied.
TEST(Dispatcher, TwoAdaptersAnsweringOneLocate) {
  Rig rig;
  rig.panel.dialogAnswer = "/tmp/f.dvf";
  rig.Press(&Controller::BSourceClick);
  rig.Press(&Controller::LocateClick);
  rig.Reply(code::kStatus, kB2, 0x0000);
  ASSERT_EQ(rig.controller.TargetId(), kB2);
  // Put the controls into a state that ApplyAdapterState would change.
  rig.panel.SetEnabled(ControlName::BResetTGU, false);
  rig.Reply(code::kStatus, kA1, 0x4000);
  EXPECT_EQ(rig.controller.TargetId(), kB2);
  // 00A1 answered second yet stands first: the list is kept in order of ID, not of arrival.
  EXPECT_EQ(rig.panel.items, (std::vector<std::string>{"00A1", "00B2"}));
  EXPECT_FALSE(rig.panel.IsEnabled(ControlName::BResetTGU));  // not applied
  EXPECT_FALSE(rig.controller.TargetInLoaderMode());
  EXPECT_EQ(rig.panel.Text(ControlName::CTGUselect), "00A1");
}

// The second Locate makes 1 the latest number, so the answer to 0 is stale even though the adapter
// is new. The sequence check therefore has to come before registration and adoption.
TEST(Dispatcher, OutOfSequenceReplyFromANewAdapterIsNeitherRegisteredNorAdopted) {
  Rig rig;
  rig.Press(&Controller::LocateClick);
  rig.Press(&Controller::LocateClick);
  rig.ReplyRaw(MakeReply(0, code::kStatus, kA1), 19);
  EXPECT_TRUE(rig.panel.items.empty());
  EXPECT_TRUE(rig.controller.TargetId().IsNone());
}

TEST(Dispatcher, TypesWithoutHandlingOnlyShowTheSelectedAddress) {
  for (int type : {5, 10, 77, 255}) {
    Rig rig;
    rig.Discover({kA1});
    rig.panel.SetText(ControlName::EIPAddr, "typed");
    const std::size_t lines = rig.panel.log.size();
    // Advances the sequence so that the following reply is accepted; a refused one would add a log
    // line.
    rig.Press(&Controller::LocateClick);
    rig.Reply(static_cast<std::uint8_t>(type), kA1, 0x4000, {9, 9, 9, 9});
    EXPECT_EQ(rig.panel.log.size(), lines) << type;
    EXPECT_EQ(rig.panel.Text(ControlName::EIPAddr), "10.0.0.5") << type;
    EXPECT_FALSE(rig.controller.TargetInLoaderMode()) << type;
  }
}

// An erase reply type and the line it has to log first.
struct EraseCase {
  std::uint8_t type;
  const char* line;
};

// The replies carry status word 0, which does not stop a capture when applied by itself, so the
// stopped timer is the work of the erase handling. The erase line comes before the adapter's
// report.
TEST(Dispatcher, EraseRepliesStopTheTimerAndApplyBeforeReporting) {
  for (const EraseCase& c : {EraseCase{6, "Device Erased"}, EraseCase{7, "PGM Memory Only Erased"},
                             EraseCase{8, "EEPROM Erased"}}) {
    Rig rig;
    rig.Discover({kA1});
    rig.Press(&Controller::BLDR_ModeClick);
    ASSERT_TRUE(rig.timer.IsRunning());
    rig.panel.SetText(ControlName::EIPAddr, "typed");
    rig.panel.SetChecked(ControlName::CBIPaddr, true);
    const std::size_t lines = rig.panel.log.size();
    rig.Reply(c.type, kA1);
    EXPECT_FALSE(rig.timer.IsRunning()) << c.line;
    // Guards the two index reads below, which need at least two new lines.
    ASSERT_GT(rig.panel.log.size(), lines + 1);
    EXPECT_EQ(rig.panel.log[lines], c.line);
    EXPECT_EQ(rig.panel.log[lines + 1], "TGU ID:              00A1");
    EXPECT_FALSE(rig.panel.IsChecked(ControlName::CBIPaddr));
  }
}

// The reply still carries the loader-mode bit, yet the flag ends up cleared, so this reply type
// must not simply apply its status word.
TEST(Dispatcher, InvalidateReplyClearsLoaderModeAndReports) {
  Rig rig;
  rig.Discover({kA1}, 0x4000);
  ASSERT_TRUE(rig.controller.TargetInLoaderMode());
  const std::size_t lines = rig.panel.log.size();
  rig.Press(&Controller::LocateClick);
  rig.Reply(code::kInvalidateProgram, kA1, 0x4000);
  EXPECT_FALSE(rig.controller.TargetInLoaderMode());
  EXPECT_EQ(rig.panel.log[lines], "TGU program space invalidated");
  EXPECT_EQ(rig.panel.log[lines + 1], "TGU ID:              00A1");
}

TEST(Dispatcher, AddressReplyWithTheBoxTickedRunsItsClickOnce) {
  Rig rig;
  rig.Discover({kA1});
  rig.panel.SetChecked(ControlName::CBIPaddr, true);
  rig.panel.SetEnabled(ControlName::EIPAddr, true);
  rig.panel.SetEnabled(ControlName::BUpdateTGU, true);
  rig.panel.SetText(ControlName::EIPAddr, "10.0.0.99");
  rig.Press(&Controller::LocateClick);
  rig.Reply(code::kSetAddress, kA1, 0, {10, 0, 0, 99});
  EXPECT_FALSE(rig.panel.IsChecked(ControlName::CBIPaddr));
  EXPECT_TRUE(rig.panel.IsEnabled(ControlName::CBIPaddr));
  EXPECT_FALSE(rig.panel.IsEnabled(ControlName::EIPAddr));
  EXPECT_FALSE(rig.panel.IsEnabled(ControlName::BUpdateTGU));
  EXPECT_EQ(rig.panel.Text(ControlName::EIPAddr), "10.0.0.99");
}

TEST(Dispatcher, AnErrorDuringDispatchIsLoggedAndReceptionGoesOn) {
  Rig rig;
  rig.Discover({kA1}, 0x4000);
  const auto path = ::testing::TempDir() + "dispatch_error.dvf";
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // 48 bytes make two records of 24, so the reply to the first one triggers another send.
    std::fwrite(std::string(48, 'x').data(), 1, 48, file);
    std::fclose(file);
  }
  rig.panel.dialogAnswer = path;
  rig.Press(&Controller::BSourceClick);
  rig.Press(&Controller::BProgramClick);
  // Aims the failure at the very next attempt, however many there have been so far.
  rig.link.failSendNumber = rig.link.sendAttempts + 1;
  rig.link.failText = "Socket Error # 111\nConnection refused";
  rig.Reply(code::kDataRecord, kA1, 0x4000);  // the next record's send fails
  // An error raised while handling a reply goes to the log without an added full stop, whereas one
  // raised by a button handler goes to the error box.
  EXPECT_EQ(rig.panel.log.back(), "**ERROR Socket Error # 111\nConnection refused");
  EXPECT_TRUE(rig.panel.errorBoxes.empty());
  // The record is still supervised, so the failed send is retried.
  const std::size_t sent = rig.link.sent.size();
  rig.timer.Advance(5000);
  ASSERT_EQ(rig.link.sent.size(), sent + 1);
  EXPECT_EQ(rig.LastSent()[frame::kPayloadOffset], 'x');
  // The new request gives the second adapter's reply a number to echo. Its entry in the list shows
  // that replies are still handled after the error.
  rig.Press(&Controller::LocateClick);
  rig.Reply(code::kStatus, kB2);
  EXPECT_EQ(rig.panel.items.size(), 2U);
}

}  // namespace
}  // namespace tgu::testing
