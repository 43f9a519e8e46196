// Firmware programming on a manual clock with a recording link.
#include <gtest/gtest.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "program_rig.h"
#include "random_bytes.h"

namespace tgu::testing {
namespace {

// The files and other kernel objects the process holds open; nothing where the system does not
// count them (Wine's GetProcessHandleCount answers 0).
std::optional<int> OpenDescriptors() {
#ifdef _WIN32
  DWORD handles = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), &handles) || handles == 0) return std::nullopt;
  return static_cast<int>(handles);
#else
  // The iterator's own descriptor is part of the count. That raises both readings in a test by the
  // same amount, so their difference still holds.
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                        std::filesystem::directory_iterator{}));
#endif
}

// The file size in bytes and the number of 24-byte records it takes, rounded up: 79 bytes need 4.
struct SizeCase {
  std::size_t size;
  std::size_t records;
};

// Covers whole multiples of a record, a file with a short last record and files smaller than one
// record. Program sends the first record, and each acknowledgement releases the next, so there is
// one more frame per reply.
TEST(Programming, StreamsTheFileRecordByRecord) {
  for (const SizeCase& c : {SizeCase{24, 1}, SizeCase{24 * 5, 5}, SizeCase{24 * 3 + 7, 4},
                            SizeCase{1, 1}, SizeCase{23, 1}}) {
    const Bytes file = RandomBytes(c.size, static_cast<unsigned>(c.size));
    const std::string path = WriteFile("stream.dvf", file);
    ProgramRig rig(path);
    rig.Press(&Controller::BProgramClick);
    EXPECT_EQ(rig.panel.log.front(), "Programming from " + path);
    EXPECT_TRUE(rig.controller.FirmwareOpen());
    EXPECT_FALSE(rig.panel.IsEnabled(ControlName::BProgram));
    EXPECT_FALSE(rig.panel.IsEnabled(ControlName::Locate));
    for (std::size_t record = 1; record <= c.records; ++record) {
      // No record may go out ahead of its acknowledgement, so the count equals the round of the
      // loop.
      ASSERT_EQ(rig.link.sent.size(), record) << c.size;
      // Even the last record of a file that ends early has the full frame length.
      EXPECT_EQ(rig.link.sent.back().bytes.size(), frame::kDataRecordLength);
      // Having sent the last record is not enough; completion is reported once that record has
      // been acknowledged.
      EXPECT_FALSE(rig.Logged("Programming Complete")) << c.size;
      rig.Ack();
    }
    EXPECT_EQ(rig.link.sent.size(), c.records) << c.size;
    EXPECT_TRUE(rig.Logged("Programming Complete")) << c.size;
    EXPECT_FALSE(rig.controller.FirmwareOpen());
    EXPECT_TRUE(rig.panel.IsEnabled(ControlName::BProgram));  // still in loader mode

    // What went out is the file, then the tail of the previous record in the last one.
    Bytes received;
    for (std::size_t i = 0; i < c.records; ++i) {
      const Bytes payload = rig.Payload(i);
      received.insert(received.end(), payload.begin(), payload.end());
    }
    // The bytes sent beyond the end of the file. For 79 bytes in 4 records this is 96 - 79 = 17.
    const std::size_t tail = c.records * 24 - c.size;
    EXPECT_TRUE(std::equal(file.begin(), file.end(), received.begin())) << c.size;
    // The record buffer is reused, so a short last read leaves the end of the previous record in
    // it. The last 17 bytes in that example therefore equal the 17 bytes lying 24 positions
    // earlier.
    if (tail > 0 && c.records > 1) {
      EXPECT_TRUE(std::equal(received.end() - static_cast<std::ptrdiff_t>(tail), received.end(),
                             received.end() - static_cast<std::ptrdiff_t>(tail) - 24))
          << c.size;
    }
    if (tail > 0 && c.records == 1) {
      // Nothing was read before in this process's rig: the tail is zeros.
      EXPECT_TRUE(std::all_of(received.begin() + static_cast<std::ptrdiff_t>(c.size),
                              received.end(), [](std::uint8_t b) { return b == 0; }));
    }
  }
}

// An empty file and a missing one fail with different lines, and neither starts a run. ProgramRig
// has cleared the log, so the first comparison covers everything Program wrote.
TEST(Programming, EmptyAndMissingFilesSendNothing) {
  const std::string empty = WriteFile("empty.dvf", {});
  ProgramRig rig(empty);
  rig.Press(&Controller::BProgramClick);
  EXPECT_EQ(rig.panel.LogLines(), std::vector<std::string>{"Error accessing file " + empty});
  EXPECT_FALSE(rig.controller.FirmwareOpen());

  const std::string missing = ::testing::TempDir() + "no-such-file.dvf";
  rig.Choose(missing);
  rig.Press(&Controller::BProgramClick);
  EXPECT_EQ(rig.panel.log.back(), "File " + missing + " not found");
  EXPECT_TRUE(rig.link.sent.empty());
  EXPECT_FALSE(rig.timer.IsRunning());
  // Program takes over Timer1 even when the file cannot be used, although the timer itself is left
  // stopped.
  EXPECT_EQ(rig.controller.Timer1CurrentHandler(), Timer1Handler::ProgramSupervisor);
  EXPECT_EQ(rig.panel.title, kWindowTitle);
}

// The file holds four records, so the run is cut off with data still to send. The first
// acknowledgement releases record 2, and the second reports errors on it.
TEST(Programming, RecordErrorsAbortWithDetailLines) {
  const std::string path = WriteFile("abort.dvf", RandomBytes(96, 1));
  ProgramRig rig(path);
  rig.Press(&Controller::BProgramClick);
  rig.Ack();
  // The mask sets all the record error bits at once, so each of the four detail lines appears.
  rig.Ack(status::kLoaderMode | status::kRecordErrorMask);
  const std::vector<std::string> expected{
      "Programming from " + path, "ERROR - Error during Programming", "  record frame length error",
      "  record framing error",   "  record checksum error",          "  missing Type 4 record",
      "  Programming Aborted",    "TGU ID:              00A1"};
  // The adapter's report continues after its ID line, so only the first eight lines are compared.
  EXPECT_EQ(std::vector<std::string>(rig.panel.log.begin(), rig.panel.log.begin() + 8), expected);
  // Two frames means that the failing acknowledgement released no third record.
  EXPECT_EQ(rig.link.sent.size(), 2U);
  EXPECT_FALSE(rig.controller.FirmwareOpen());
  EXPECT_FALSE(rig.timer.IsRunning());
}

// The word carries both a mode error and a checksum error, but only the mode error is logged, with
// no detail line for the checksum. As the loader-mode bit is missing, BProgram ends up disabled
// too.
TEST(Programming, NotInLoaderModeTakesPrecedenceOverRecordErrors) {
  const std::string path = WriteFile("ldr.dvf", RandomBytes(96, 2));
  ProgramRig rig(path);
  rig.Press(&Controller::BProgramClick);
  rig.Ack(status::kCommandOutsideLoaderMode | status::kRecordChecksumError);
  const std::vector<std::string> expected{"Programming from " + path,
                                          "ERROR - System not in Loader Mode",
                                          "  Programming Aborted", "TGU ID:              00A1"};
  EXPECT_EQ(std::vector<std::string>(rig.panel.log.begin(), rig.panel.log.begin() + 4), expected);
  EXPECT_FALSE(rig.controller.FirmwareOpen());
  EXPECT_FALSE(rig.panel.IsEnabled(ControlName::BProgram));
}

TEST(Programming, UnansweredRecordIsSentFiveTimesThenFails) {
  const std::string path = WriteFile("timeout.dvf", RandomBytes(48, 3));
  ProgramRig rig(path);
  rig.Press(&Controller::BProgramClick);
  // Stops one millisecond short of the fifth expiry. The record goes out at 0 and again at 5000,
  // 10000, 15000 and 20000, which makes five transmissions.
  rig.timer.Advance(24999);
  ASSERT_EQ(rig.link.sent.size(), 5U);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(rig.link.sent[i].at, static_cast<std::int64_t>(5000 * i));
    // The discovery used sequence 0, so the transmissions carry 1 to 5. A repeat gets a new number
    // but the same payload.
    EXPECT_EQ(rig.link.sent[i].bytes[frame::kControlSeqOffset + 1], 1 + i);
    EXPECT_EQ(rig.Payload(i), rig.Payload(0));
  }
  EXPECT_FALSE(rig.Logged("FAILED - Comms Timeout Error Programming TGU"));
  // Reaches 25000, where the fifth expiry gives up instead of sending a sixth time.
  rig.timer.Advance(1);
  EXPECT_EQ(rig.panel.log.back(), "FAILED - Comms Timeout Error Programming TGU");
  EXPECT_FALSE(rig.controller.FirmwareOpen());
  // The stored status of the selected adapter is applied: still loader mode.
  EXPECT_TRUE(rig.panel.IsEnabled(ControlName::BProgram));
  // Twelve more intervals pass without a frame, so the failed run has stopped supervising its
  // record.
  rig.timer.Advance(60000);
  EXPECT_EQ(rig.link.sent.size(), 5U);
}

TEST(Programming, LateAckOfAnEarlierTransmissionIsRejectedAndNothingIsSent) {
  const std::string path = WriteFile("late.dvf", RandomBytes(48, 4));
  ProgramRig rig(path);
  rig.Press(&Controller::BProgramClick);  // sequence 1
  rig.timer.Advance(5000);                // the same record again, sequence 2
  // Echoes number 1 while 2 is the latest. Accepting it would release record 2 although the repeat
  // is still unanswered.
  rig.ReplyRaw(MakeReply(1, code::kDataRecord, kA1, {10, 0, 0, 5}, status::kLoaderMode), 19);
  EXPECT_EQ(rig.panel.log.back(), "**ERROR Out of Sequence Control PDU Seq: 1");
  EXPECT_EQ(rig.link.sent.size(), 2U);
  EXPECT_TRUE(rig.timer.IsRunning());
  // The rejected reply leaves the retry count as it was; the accepted one below sets it back to 0
  // along with the next record.
  EXPECT_EQ(rig.controller.RetryCount(), 1);
  rig.Ack();
  EXPECT_EQ(rig.link.sent.size(), 3U);
  EXPECT_EQ(rig.controller.RetryCount(), 0);
}

// The capture and the run share Timer1, so Program has to take it over before the outcome of
// opening the file is known. Otherwise a failed open would leave the capture repeating.
TEST(Programming, ProgramStopsARepeatingCaptureWhetherOrNotTheFileOpens) {
  for (bool opens : {true, false}) {
    const std::string path =
        opens ? WriteFile("capture.dvf", RandomBytes(24, 5)) : ::testing::TempDir() + "absent.dvf";
    ProgramRig rig(path);
    rig.Press(&Controller::BLDR_ModeClick);
    rig.Press(&Controller::BProgramClick);
    const std::size_t sent = rig.link.sent.size();
    // Stays just under the 5000 ms after which the record would be sent again, so any extra frame
    // would have to come from the capture.
    rig.timer.Advance(4999);
    EXPECT_EQ(rig.link.sent.size(), sent) << opens;
    EXPECT_EQ(rig.controller.Timer1CurrentHandler(), Timer1Handler::ProgramSupervisor);
  }
}

// The dialog is opened with the previous path, but cancelling does not bring that path back.
// BProgram is not worked out again at this point, so it stays enabled, and pressing it looks for a
// file with an empty name. This is why the logged line has two blanks in a row.
TEST(Programming, CancelledSelectLeavesThePathEmptyAndProgramAsItWas) {
  const std::string path = WriteFile("cancel.dvf", RandomBytes(24, 6));
  ProgramRig rig(path);
  ASSERT_TRUE(rig.panel.IsEnabled(ControlName::BProgram));
  rig.panel.dialogAnswer.reset();
  rig.Press(&Controller::BSourceClick);
  EXPECT_EQ(rig.panel.dialogStartedWith, path);
  EXPECT_EQ(rig.controller.FirmwarePath(), "");
  EXPECT_EQ(rig.panel.Text(ControlName::ESource), "");
  EXPECT_FALSE(rig.controller.FirmwareSelected());
  EXPECT_TRUE(rig.panel.IsEnabled(ControlName::BProgram));
  rig.Press(&Controller::BProgramClick);
  EXPECT_EQ(rig.panel.log.back(), "File  not found");
}

// Mends.

TEST(ProgrammingMends, AReadOnlyFileIsProgrammed) {
  // A read-only file left by an earlier run cannot be replaced on Windows until it is writable.
  std::error_code ignored;
  // The file may not exist yet, so the error is deliberately dropped.
  std::filesystem::permissions(::testing::TempDir() + "readonly.dvf",
                               std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add, ignored);
  std::string path = WriteFile("readonly.dvf", RandomBytes(24, 7));
  ::chmod(path.c_str(), 0444);
  // If this opens, the process can write despite the mode bits, as the superuser can, and the file
  // proves nothing. The test then switches to a path that refuses writing to everyone.
  if (std::FILE* writable = std::fopen(path.c_str(), "r+")) {
    std::fclose(writable);
    path = "/sys/kernel/uevent_seqnum";  // not writable even for the superuser
    std::FILE* probe = std::fopen(path.c_str(), "r+");
    // Skips when the substitute is missing or turns out to be writable as well, since the test
    // needs a file that can only be read.
    if (probe != nullptr || !std::filesystem::exists(path)) {
      if (probe != nullptr) std::fclose(probe);
      GTEST_SKIP() << "no file here refuses writing";
    }
  }
  ProgramRig rig(path);
  rig.Press(&Controller::BProgramClick);
  EXPECT_EQ(rig.panel.log.front(), "Programming from " + path);
  // The first record went out, so reading the file does not depend on being able to write to it.
  EXPECT_EQ(rig.link.sent.size(), 1U);
}

TEST(ProgrammingMends, ProgramAgainClosesTheEarlierFileAndAFailedOpenEndsTheRun) {
  const std::string path = WriteFile("again.dvf", RandomBytes(72, 8));
  ProgramRig rig(path);
  // Counted after the rig is built and before Program, so the firmware file accounts for any
  // difference.
  const std::optional<int> descriptors = OpenDescriptors();
  if (!descriptors) GTEST_SKIP() << "this system does not count the files a process holds open";
  rig.Press(&Controller::BProgramClick);
  rig.Ack();
  rig.Press(&Controller::BProgramClick);  // restarts from the first record
  // Just one more than before the runs: the second press closed the first run's file before
  // opening its own.
  EXPECT_EQ(OpenDescriptors(), *descriptors + 1);
  // Frames 0 and 1 are records 1 and 2 of the first run. Frame 2 repeats frame 0, so the new run
  // begins at the start of the file.
  EXPECT_EQ(rig.Payload(2), rig.Payload(0));

  rig.Choose(::testing::TempDir() + "gone.dvf");
  rig.Press(&Controller::BProgramClick);
  EXPECT_FALSE(rig.controller.FirmwareOpen());
  // Back to the first count: the failed open also closed the file of the run it replaced.
  EXPECT_EQ(OpenDescriptors(), descriptors);
  const std::size_t sent = rig.link.sent.size();
  rig.Ack();  // the earlier run's reply, answered now, sends nothing
  EXPECT_EQ(rig.link.sent.size(), sent);
}

// The fifth transmission is still the latest request, so its answer passes the sequence check.
// What has to hold it back is that the run is over. The adapter is reported as usual, but the
// reply neither completes the run nor sends the second record.
TEST(ProgrammingMends, LateAckAfterAFailedRunIsNeverReportedComplete) {
  const std::string path = WriteFile("failed.dvf", RandomBytes(48, 9));
  ProgramRig rig(path);
  rig.Press(&Controller::BProgramClick);
  rig.timer.Advance(25000);
  ASSERT_EQ(rig.panel.log.back(), "FAILED - Comms Timeout Error Programming TGU");
  rig.Ack();  // the answer to the fifth transmission, after all
  EXPECT_FALSE(rig.Logged("Programming Complete"));
  EXPECT_TRUE(rig.Logged("TGU ID:              00A1"));
  EXPECT_EQ(rig.link.sent.size(), 5U);
}

TEST(ProgrammingMends, AReadErrorEndsTheRunLikeATimeout) {
  // A regular file that opens but cannot be read: this process's memory at address 0.
  const std::string path = "/proc/self/mem";
  // The path exists only on systems that provide it, so the test is skipped elsewhere.
  if (!std::filesystem::is_regular_file(path)) GTEST_SKIP() << "no " << path << " here";
  ProgramRig rig(path);
  rig.Press(&Controller::BProgramClick);
  ASSERT_EQ(rig.panel.log.size(), 1U);
  // Compares only the start of the line, so whatever follows the path, such as a system error
  // text, may vary.
  EXPECT_EQ(rig.panel.log.back().rfind("ERROR - Error reading file " + path, 0), 0U);
  EXPECT_FALSE(rig.controller.FirmwareOpen());
  // The read fails before the first record is complete, so no partial or zeroed record is sent.
  EXPECT_TRUE(rig.link.sent.empty());
  EXPECT_TRUE(rig.panel.IsEnabled(ControlName::BProgram));  // stored loader-mode status applied
  // The failure is handled within the run and logged. It does not escape as an exception, which
  // RunHandler would have shown in a box.
  EXPECT_TRUE(rig.panel.errorBoxes.empty());
}

// Such a path exists, so checking for existence is not enough. The kind of file has to be checked
// before opening, because opening a FIFO for reading waits for a writer and would hang the tool.
TEST(ProgrammingMends, WhatIsNotARegularFileIsNotFoundAndNothingWaitsForIt) {
  const std::string directory = ::testing::TempDir() + "firmware-dir.dvf";
  std::filesystem::create_directories(directory);
  std::vector<std::string> paths{directory};
#ifndef _WIN32
  const std::string fifo = ::testing::TempDir() + "firmware.fifo";
  // mkfifo fails if the name is already taken, for instance after an earlier run of the test.
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  paths.push_back(fifo);
#endif
  for (const std::string& path : paths) {
    ProgramRig rig(path);
    rig.Press(&Controller::BProgramClick);  // a FIFO would block here, waiting for a writer
    // The line is the same as for a missing file, and it is the only one logged.
    EXPECT_EQ(rig.panel.LogLines(), std::vector<std::string>{"File " + path + " not found"});
    EXPECT_FALSE(rig.controller.FirmwareOpen());
    EXPECT_TRUE(rig.link.sent.empty());
  }
#ifndef _WIN32
  std::filesystem::remove(fifo);
#endif
}

// Outside a run, applying a loader-mode status stops the timer. During a run that would leave the
// outstanding record without supervision, and a lost reply would stall it for good.
TEST(ProgrammingMends, SelectingTheAdapterAgainDuringARunKeepsTheSupervisor) {
  const std::string path = WriteFile("reselect.dvf", RandomBytes(48, 10));
  ProgramRig rig(path);
  rig.Press(&Controller::BProgramClick);
  rig.panel.Type("00A1");
  rig.Press(&Controller::CTGUselectChange);  // applies a loader-mode status
  rig.timer.Advance(5000);
  // The second frame is the repeat after 5000 ms, sent because the timer was still running.
  EXPECT_EQ(rig.link.sent.size(), 2U);
}

// Both activities need Timer1, which has one handler at a time. The run is ended and its file
// closed before the handler changes; otherwise an unanswered record would be left with nothing to
// repeat it.
TEST(ProgrammingMends, CaptureDuringARunEndsTheRunFirst) {
  const std::string path = WriteFile("capture-run.dvf", RandomBytes(48, 11));
  ProgramRig rig(path);
  rig.Press(&Controller::BProgramClick);
  rig.Press(&Controller::BLDR_ModeClick);
  EXPECT_EQ(rig.panel.log.back(), "  Programming Aborted");
  EXPECT_FALSE(rig.controller.FirmwareOpen());
  EXPECT_EQ(rig.controller.Timer1CurrentHandler(), Timer1Handler::DiscoverySupervisor);
}

TEST(ProgrammingMends, OverflowInsideARunResendsTheRecordWithZero) {
  const Bytes file = RandomBytes(72, 12);
  const std::string path = WriteFile("overflow.dvf", file);
  ProgramRig rig(path);
  // The record carries FFFE and leaves the counter at FFFF, so the next advance overflows.
  rig.controller.ControlSeqForTesting().SetForTesting(0xFFFE);
  rig.Press(&Controller::BProgramClick);  // record 1 carries FFFE
  rig.Ack();                              // record 2: FFFF is never sent, 0000 goes out at once
  // The overflow costs no frame and no waiting: the same acknowledgement leads to record 2 going
  // out under number 0.
  ASSERT_EQ(rig.link.sent.size(), 2U);
  EXPECT_EQ(rig.link.sent[1].bytes[frame::kControlSeqOffset], 0x00);
  EXPECT_EQ(rig.link.sent[1].bytes[frame::kControlSeqOffset + 1], 0x00);
  EXPECT_TRUE(rig.timer.IsRunning());
  // Echoes number 0, which the counter, now at 1, accepts as the latest. This releases record 3,
  // and the next acknowledgement completes the run.
  rig.Ack();
  rig.Ack();
  EXPECT_TRUE(rig.Logged("Programming Complete"));
  Bytes received;
  for (std::size_t i = 0; i < 3; ++i) {
    const Bytes payload = rig.Payload(i);
    received.insert(received.end(), payload.begin(), payload.end());
  }
  // Equal to the whole file, so the overflow neither skipped a record nor sent one twice.
  EXPECT_EQ(received, file);
}

// Another adapter answering in sequence during a run is listed and reported like any other, but
// the run goes on with its own adapter: ID 0000 would even address every adapter at once.
TEST(ProgrammingMends, AnotherAdaptersReplyTakesNeitherTheRunNorTheSelection) {
  const Bytes file = RandomBytes(72, 14);
  const std::string path = WriteFile("foreign.dvf", file);
  // The other IDs cover one sorting after 00A1, one sorting before it, which moves the selected
  // item in the list, and 0000.
  for (const AdapterId other : {kB2, AdapterId{0x00, 0x12}, AdapterId{}}) {
    const std::string otherText = FormatIdText(other);
    SCOPED_TRACE(otherText);
    ProgramRig rig(path);
    rig.Press(&Controller::BProgramClick);
    // Both answer the first record; the other adapter's reply comes first.
    rig.Reply(code::kDataRecord, other, status::kLoaderMode, {10, 0, 0, 99});
    // The selector and the address field stay with the run's adapter. Records go to the ID in the
    // selector, so a change here would send the rest of the image elsewhere.
    EXPECT_EQ(rig.panel.Text(ControlName::CTGUselect), "00A1");
    EXPECT_EQ(rig.panel.Text(ControlName::EIPAddr), "10.0.0.5");
    EXPECT_EQ(rig.controller.TargetId(), kA1);
    EXPECT_NE(std::find(rig.panel.items.begin(), rig.panel.items.end(), otherText),
              rig.panel.items.end());
    EXPECT_TRUE(rig.Logged("TGU ID:              " + otherText));
    EXPECT_TRUE(rig.Logged("IP address:          10.0.0.99"));
    EXPECT_EQ(rig.link.sent.size(), 1U);  // the other adapter's reply acknowledges nothing

    // The other adapter's reply did not use up the sequence number, so the run's own adapter can
    // still answer the first record. Three acknowledgements cover the file's 72 bytes.
    rig.Ack();
    rig.Ack();
    rig.Ack();
    EXPECT_TRUE(rig.Logged("Programming Complete"));
    ASSERT_EQ(rig.link.sent.size(), 3U);
    Bytes received;
    for (std::size_t i = 0; i < 3; ++i) {
      const auto& frame = rig.link.sent[i].bytes;
      // Read from the frame itself, so each record is shown to be addressed to the run's adapter
      // and not only displayed that way.
      EXPECT_EQ(ReadAdapterId(frame, frame::kTargetIdOffset), kA1) << "record " << i + 1;
      const Bytes payload = rig.Payload(i);
      received.insert(received.end(), payload.begin(), payload.end());
    }
    EXPECT_EQ(received, file);
    // Once the run is over, a reply from another adapter selects it again as always.
    rig.Press(&Controller::LocateClick);
    // The run's adapter answers first and the other one second; as the latest reply, the second
    // takes the selector.
    rig.Reply(code::kStatus, kA1, status::kLoaderMode);
    rig.Reply(code::kStatus, other);
    EXPECT_EQ(rig.panel.Text(ControlName::CTGUselect), otherText);
  }
}

// An adapter that reports ID 0000 is listed and can be selected, but a record to it would reach
// every adapter: Program starts no run, so no later reply or expiry can carry the image elsewhere.
TEST(ProgrammingMends, AnAdapterReportingId0000IsNeverProgrammed) {
  const std::string path = WriteFile("everyone.dvf", RandomBytes(72, 15));
  Rig rig;
  rig.Discover({AdapterId{}}, status::kLoaderMode);
  rig.panel.dialogAnswer = path;
  rig.Press(&Controller::BSourceClick);
  ASSERT_EQ(rig.panel.Text(ControlName::CTGUselect), "0000");
  // Program is enabled, so the refusal below comes from its handler and not from a disabled
  // button.
  ASSERT_TRUE(rig.panel.IsEnabled(ControlName::BProgram));
  // Drops the discovery frame, so the final check covers everything from the press onwards.
  rig.link.sent.clear();

  rig.Press(&Controller::BProgramClick);
  EXPECT_FALSE(rig.controller.FirmwareOpen());
  // The refusal appears in the error box, where the operator sees it at once, and names the ID.
  ASSERT_EQ(rig.panel.errorBoxes.size(), 1U);
  EXPECT_EQ(rig.panel.errorBoxes.back(),
            "The selected adapter 0000 cannot be programmed on its own.");
  // Another adapter answers in sequence and the supervisor's interval passes: still nothing.
  rig.Reply(code::kDataRecord, kA1, status::kLoaderMode);
  // Twelve intervals of 5000 ms, long enough for a supervised record to have been repeated and
  // given up.
  rig.timer.Advance(60000);
  EXPECT_TRUE(rig.link.sent.empty());
}

// The 48 bytes make two records, which is the total shown. Attempts are counted from 1, so after
// one expiry the display says 2. The last update, after the second acknowledgement, has running
// set to false.
TEST(Programming, ProgressIsShownForTheRunAndClearedAfterIt) {
  const std::string path = WriteFile("progress.dvf", RandomBytes(48, 13));
  ProgramRig rig(path);
  rig.Press(&Controller::BProgramClick);
  ASSERT_FALSE(rig.panel.progressShown.empty());
  EXPECT_TRUE(rig.panel.progressShown.back().running);
  EXPECT_EQ(rig.panel.progressShown.back().recordsTotal, 2U);
  rig.timer.Advance(5000);
  EXPECT_EQ(rig.panel.progressShown.back().attempt, 2);
  rig.Ack();
  rig.Ack();
  EXPECT_FALSE(rig.panel.progressShown.back().running);
}

}  // namespace
}  // namespace tgu::testing
