// Locate and capture on a manual clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "fakes.h"

namespace tgu::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Starts each test with two known adapters, 00B2 selected and the record of sent datagrams empty.
// Discover has used sequence 0, so the first capture carries 1.
struct CaptureRig : Rig {
  CaptureRig() {
    Discover({kA1, kB2});
    panel.Type("00B2");
    link.sent.clear();
  }
  // Builds the seven bytes expected for a capture request, type 03, with the sequence high byte
  // first. A default AdapterId gives 0000, which addresses every adapter.
  Bytes Capture(AdapterId id, std::uint16_t seq) const {
    return {0x5A,
            0xA5,
            id.high,
            id.low,
            static_cast<std::uint8_t>(seq >> 8),
            static_cast<std::uint8_t>(seq & 0xFF),
            0x03};
  }
};

TEST(Capture, RepeatsEvery500MsWithTheNextSequenceValue) {
  CaptureRig rig;
  rig.Press(&Controller::BLDR_ModeClick);
  EXPECT_TRUE(rig.panel.IsEnabled(ControlName::StopCapture));
  EXPECT_EQ(rig.controller.TargetId(), kB2);
  // The press sends at 0 and the timer at 500, 1000 and 1500 ms, which makes four requests by
  // 1600.
  rig.timer.Advance(1600);
  ASSERT_EQ(rig.link.sent.size(), 4U);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(rig.link.sent[i].bytes, rig.Capture(kB2, static_cast<std::uint16_t>(1 + i)));
    EXPECT_EQ(rig.link.sent[i].at, static_cast<std::int64_t>(500 * i));
  }
}

TEST(Capture, PressingAgainSendsAtOnceAndRestartsThePeriod) {
  CaptureRig rig;
  rig.Press(&Controller::BLDR_ModeClick);
  rig.timer.Advance(300);
  rig.Press(&Controller::BLDR_ModeClick);
  // This brings the clock to 799 ms. The first press alone would have repeated at 500; the second
  // one, at 300, moved that to 800.
  rig.timer.Advance(499);
  EXPECT_EQ(rig.link.sent.size(), 2U);
  rig.timer.Advance(1);
  EXPECT_EQ(rig.link.sent.size(), 3U);
  EXPECT_EQ(rig.link.sent.back().at, 800);
}

TEST(Capture, FollowsTheSelectorAndGoesToEveryAdapterWhenNoneIsNamed) {
  CaptureRig rig;
  rig.Press(&Controller::BLDR_ModeClick);
  // The selector's text is read without regard to case and may lack leading zeros: a1 names 00A1.
  rig.panel.Type("a1");
  rig.timer.Advance(500);
  EXPECT_EQ(rig.link.sent.back().bytes, rig.Capture(kA1, 2));
  EXPECT_EQ(rig.controller.TargetId(), kA1);
  rig.panel.Type("");
  rig.timer.Advance(500);
  EXPECT_EQ(rig.link.sent.back().bytes, rig.Capture(AdapterId{}, 3));
  // The request went to 0000, but the target stays the adapter named last.
  EXPECT_EQ(rig.controller.TargetId(), kA1);
}

TEST(Capture, OnlyALoaderModeReplyToTheLatestRequestEndsIt) {
  CaptureRig rig;
  rig.panel.dialogAnswer = "/tmp/f.dvf";
  // The file is chosen first, so that from here on only the missing loader mode keeps Program
  // disabled.
  rig.Press(&Controller::BSourceClick);
  rig.Press(&Controller::BLDR_ModeClick);
  rig.Reply(code::kCapture, kB2, 0x0000);  // not yet in loader mode
  rig.timer.Advance(500);
  EXPECT_EQ(rig.link.sent.size(), 2U);
  // A late answer to the first request, after the second went out.
  rig.ReplyRaw(MakeReply(1, code::kCapture, kB2, {10, 0, 0, 5}, 0x4000), 19);
  // The reply does carry the loader mode bit, but it answers sequence 1 while 2 is the latest, so
  // it is reported and otherwise ignored.
  EXPECT_EQ(rig.panel.log.back(), "**ERROR Out of Sequence Control PDU Seq: 1");
  EXPECT_TRUE(rig.timer.IsRunning());
  EXPECT_FALSE(rig.panel.IsEnabled(ControlName::BProgram));

  rig.Reply(code::kCapture, kB2, 0x4000);
  EXPECT_FALSE(rig.timer.IsRunning());
  EXPECT_FALSE(rig.panel.IsEnabled(ControlName::StopCapture));
  EXPECT_TRUE(rig.panel.IsEnabled(ControlName::BLDR_Mode));
  EXPECT_TRUE(rig.panel.IsEnabled(ControlName::BProgram));
  EXPECT_TRUE(rig.controller.TargetInLoaderMode());
  // Ten periods pass without another request, so the repetition has really ended.
  rig.timer.Advance(5000);
  EXPECT_EQ(rig.link.sent.size(), 2U);
}

// A reply from another adapter, even one in loader mode, is reported but neither retargets the
// repeated request nor ends the capture; only its own adapter's reply does.
TEST(Capture, AnotherAdaptersReplyNeitherRetargetsNorEndsIt) {
  // Three kinds of stranger: one already listed, one not seen before, and one whose ID is all
  // zeros, the value that addresses every adapter in a request.
  for (const AdapterId other : {kA1, k12AB, AdapterId{}}) {
    const std::string otherText = FormatIdText(other);
    SCOPED_TRACE(otherText);
    CaptureRig rig;
    rig.Press(&Controller::BLDR_ModeClick);
    rig.panel.SetChecked(ControlName::CBIPaddr, true);
    rig.panel.SetText(ControlName::EIPAddr, "10.0.0.77");  // the operator is typing an address
    rig.Reply(code::kCapture, other, status::kLoaderMode, {10, 0, 0, 99});
    EXPECT_EQ(rig.panel.Text(ControlName::CTGUselect), "00B2");
    // The reply carried 10.0.0.99. Showing it here would overwrite what the operator is typing.
    EXPECT_EQ(rig.panel.Text(ControlName::EIPAddr), "10.0.0.77");
    EXPECT_EQ(rig.controller.TargetId(), kB2);
    EXPECT_TRUE(rig.panel.IsEnabled(ControlName::StopCapture));
    EXPECT_FALSE(rig.controller.TargetInLoaderMode());
    EXPECT_NE(std::find(rig.panel.items.begin(), rig.panel.items.end(), otherText),
              rig.panel.items.end());
    EXPECT_NE(
        std::find(rig.panel.log.begin(), rig.panel.log.end(), "TGU ID:              " + otherText),
        rig.panel.log.end());

    rig.timer.Advance(500);
    ASSERT_EQ(rig.link.sent.size(), 2U);
    // The repeated request still names 00B2 and takes the next sequence value, so the reply that
    // follows can end the capture.
    EXPECT_EQ(rig.link.sent[1].bytes, rig.Capture(kB2, 2));
    rig.Reply(code::kCapture, kB2, status::kLoaderMode);
    EXPECT_FALSE(rig.timer.IsRunning());
    EXPECT_TRUE(rig.controller.TargetInLoaderMode());
  }
}

TEST(Capture, LoaderModeWithoutAFileLeavesProgramDisabled) {
  CaptureRig rig;
  rig.Press(&Controller::BLDR_ModeClick);
  rig.Reply(code::kCapture, kB2, 0x4000);
  EXPECT_FALSE(rig.panel.IsEnabled(ControlName::BProgram));
  rig.panel.dialogAnswer = "/tmp/f.dvf";
  // Loader mode is remembered, so a file chosen after the capture enables Program just as one
  // chosen before it does.
  rig.Press(&Controller::BSourceClick);
  EXPECT_TRUE(rig.panel.IsEnabled(ControlName::BProgram));
}

TEST(Capture, StopCaptureStopsItAndSendsNothing) {
  CaptureRig rig;
  rig.Press(&Controller::BLDR_ModeClick);
  rig.Press(&Controller::StopCaptureClick);
  rig.timer.Advance(5000);
  // The one request is the press itself; stopping adds none, and the timer sends no more.
  EXPECT_EQ(rig.link.sent.size(), 1U);
  EXPECT_FALSE(rig.panel.IsEnabled(ControlName::StopCapture));
  EXPECT_TRUE(rig.panel.IsEnabled(ControlName::BLDR_Mode));
}

TEST(Capture, OverflowDuringTheRepetitionSendsTheSameCaptureWithZero) {
  CaptureRig rig;
  // The press uses 0xFFFE and leaves the counter at 0xFFFF, which cannot be taken because the next
  // value would not fit in 16 bits. The repetition then starts again from 0 without an error box,
  // and goes on with 1.
  rig.controller.ControlSeqForTesting().SetForTesting(0xFFFE);
  rig.Press(&Controller::BLDR_ModeClick);
  rig.timer.Advance(500);
  ASSERT_EQ(rig.link.sent.size(), 2U);
  EXPECT_EQ(rig.link.sent[1].bytes, rig.Capture(kB2, 0x0000));
  EXPECT_TRUE(rig.panel.errorBoxes.empty());
  rig.timer.Advance(500);
  EXPECT_EQ(rig.link.sent.back().bytes, rig.Capture(kB2, 0x0001));
}

TEST(Capture, OverflowOnTheButtonShowsTheErrorBox) {
  CaptureRig rig;
  // Here the counter is already at its end when the button is pressed. The overflow stops the
  // handler before it sends or starts the timer, so no capture is left running.
  rig.controller.ControlSeqForTesting().SetForTesting(0xFFFF);
  rig.Press(&Controller::BLDR_ModeClick);
  EXPECT_TRUE(rig.link.sent.empty());
  EXPECT_EQ(rig.panel.errorBoxes, std::vector<std::string>{"Integer overflow."});
  EXPECT_FALSE(rig.timer.IsRunning());
}

TEST(Locate, TouchesNeitherTheTimerNorTheTarget) {
  CaptureRig rig;
  rig.Press(&Controller::BLDR_ModeClick);
  // Locate is pressed while a capture is repeating; the target and the 500 ms period must come
  // through unchanged.
  rig.Press(&Controller::LocateClick);
  EXPECT_EQ(rig.controller.TargetId(), kB2);
  EXPECT_TRUE(rig.timer.IsRunning());
  EXPECT_EQ(rig.timer.Interval(), 500);
}

}  // namespace
}  // namespace tgu::testing
