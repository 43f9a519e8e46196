// The history's recording as a command's end reports it, on a real SQLite file: a record whose
// write outlasted its wait (another program held the file a moment) but then went through is
// stored, and said so, with no warning that it waits in the spool.
#include "session/history_recording.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "captured_stream.h"
#include "cli/cli_output.h"
#include "history/sqlite_history_store.h"
#include "temp_dir.h"

namespace tgu::cli {
namespace {

using namespace std::chrono_literals;

TEST(HistoryRecorderTest, ARecordStoredAfterItsWaitIsReportedStoredWithoutASpoolWarning) {
  const testing::TempDir dir("recorder");
  const auto path = dir.Path() / "history.sqlite";
  {
    std::unique_ptr<history::HistoryStore> store;
    ASSERT_FALSE(history::SqliteHistoryStore::Open(path, store));
  }
  // Another program's transaction, shorter than the store's busy timeout, longer than its wait.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.string().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  HistoryRecorder recorder;
  recorder.Start({history::HistoryKind::Sqlite, path.string()}, dir.Path() / "history.spool");
  history::HistoryRecord record;
  record.adapterId = "00A1";
  record.operation = history::kOperationProgram;
  record.outcome = history::kOutcomeComplete;
  record.start = record.end = history::HistoryClock::now();
  recorder.Record(record);
  std::this_thread::sleep_for(history::kHistoryStoreWait * 4);  // spooled by now
  sqlite3_close_v2(other);

  testing::CapturedStream out;
  testing::CapturedStream err;
  Output output(OutputFormat::Text, false, out.File(), err.File());
  CommandResult result;
  recorder.Finish(output, result);
  EXPECT_EQ(result.details["history"], "recorded in " + path.string()) << result.details.dump();
  EXPECT_EQ(err.Text().find("waits in the spool"), std::string::npos) << err.Text();

  std::unique_ptr<history::HistoryStore> store;
  ASSERT_FALSE(history::SqliteHistoryStore::Open(path, store));
  std::vector<history::HistoryRecord> stored;
  ASSERT_FALSE(store->Query({}, stored));
  EXPECT_EQ(stored.size(), 1U);
}

}  // namespace
}  // namespace tgu::cli
