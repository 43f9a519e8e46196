// The window's history between the controller and the link: an Update confirmed by its reply, a
// Reset that got none, and a Program run, each recorded once with what the adapter said.
#include "Loader/window_history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fakes.h"
#include "history/open_history_store.h"
#include "temp_dir.h"

namespace tgu::testing {
namespace {

// Opens the store afresh and reads back what is in it. Both calls give a value that is false on
// success. A store that does not open leaves the list empty, which the caller's count then
// catches.
std::vector<history::HistoryRecord> Stored(const history::HistoryLocation& location) {
  std::unique_ptr<history::HistoryStore> store;
  EXPECT_FALSE(history::OpenHistoryStore(location, store));
  std::vector<history::HistoryRecord> records;
  if (store) {
    EXPECT_FALSE(store->Query({}, records));
  }
  return records;
}

TEST(WindowHistoryTest, UpdateResetAndProgramAreRecordedWithWhatTheAdapterSaid) {
  const TempDir dir{"window-history"};
  const history::HistoryLocation location{history::HistoryKind::Sqlite,
                                          (dir.Path() / "history.sqlite").string()};
  const auto firmware = dir.Path() / "fw.dvf";
  // The unnamed stream closes at the end of this statement, so all 48 bytes are in the file before
  // the controller opens it.
  std::ofstream(firmware, std::ios::binary) << std::string(48, 'x');
  {
    ManualTimer timer;
    MemoryPanel panel;
    RecordingLink link{&timer};
    WindowHistory history(link, location);
    Controller controller{panel, timer, history};
    controller.FormCreate("230.10.10.11");
    // Answers the request sent last, whose number is one below ControlSeq(). The cast keeps it in
    // 16 bits: after a wrap to 0 the reply carries 65535.
    const auto reply = [&](std::uint8_t type, IpAddress ip, std::uint16_t statusWord = 0) {
      link.sink->OnReply(MakeReply(static_cast<std::uint16_t>(controller.ControlSeq() - 1), type,
                                   kA1, ip, statusWord),
                         19);
    };
    controller.RunHandler(&Controller::LocateClick);
    reply(code::kStatus, {10, 0, 0, 5}, status::kLoaderMode);

    // Update, confirmed by the adapter's reply.
    panel.SetChecked(ControlName::CBIPaddr, true);
    controller.RunHandler(&Controller::CBIPaddrClick);
    panel.SetText(ControlName::EIPAddr, "10.0.0.9");
    controller.RunHandler(&Controller::BUpdateTGUClick);
    reply(code::kSetAddress, {10, 0, 0, 9}, status::kLoaderMode);

    // Program, two records acknowledged; the progress reaches the history as the window passes
    // it on.
    const auto showProgress = [&] {
      // Hands over only the newest progress the panel was shown, so it is called after the start
      // and again after each acknowledgement.
      history.RunProgress(panel.progressShown.back(), "00A1", controller.FirmwarePath());
    };
    panel.dialogAnswer = firmware.string();
    controller.RunHandler(&Controller::BSourceClick);
    controller.RunHandler(&Controller::BProgramClick);
    showProgress();
    reply(code::kDataRecord, {10, 0, 0, 9}, status::kLoaderMode);
    showProgress();
    reply(code::kDataRecord, {10, 0, 0, 9}, status::kLoaderMode);
    showProgress();
    ASSERT_FALSE(controller.FirmwareOpen());

    // Reset, never answered: recorded as such when the window closes.
    controller.RunHandler(&Controller::BResetTGUClick);
    controller.FormClose();
    // Closed before the file is read again: the Reset still waiting for a reply gets its outcome
    // no later than here.
    history.Close();
  }
  const auto records = Stored(location);
  ASSERT_EQ(records.size(), 3u);
  // Keyed by operation, so the order of the records does not matter. With three records in all,
  // one recorded twice would leave another missing; operator[] then yields an empty record and the
  // checks below fail.
  std::map<std::string, history::HistoryRecord> byOperation;
  for (const auto& record : records) byOperation[record.operation] = record;
  const auto& update = byOperation["set-ip"];
  EXPECT_EQ(update.adapterId, "00A1");
  EXPECT_EQ(update.ipBefore, "10.0.0.5");
  EXPECT_EQ(update.ipAfter, "10.0.0.9");
  EXPECT_EQ(update.outcome, "confirmed");
  EXPECT_EQ(update.program, "tgu-loader");
  const auto& program = byOperation["program"];
  EXPECT_EQ(program.outcome, "complete");
  EXPECT_EQ(program.recordsSent, 2);
  EXPECT_EQ(program.recordsTotal, 2);
  EXPECT_EQ(program.fileName, firmware.string());
  EXPECT_EQ(program.fileSize, 48);
  // A SHA-256 digest has 32 bytes, written as two hex digits each: 64 characters.
  EXPECT_EQ(program.fileSha256.size(), 64u);
  const auto& reset = byOperation["reset"];
  EXPECT_EQ(reset.outcome, "no-answer");
  // The confirmed Update moved the adapter, so the Reset starts from the new address and not from
  // 10.0.0.5.
  EXPECT_EQ(reset.ipBefore, "10.0.0.9");
}

}  // namespace
}  // namespace tgu::testing
