// The writer that keeps the history off the path of the records in flight, on real SQLite files:
// what is queued is written by the close, and a store that fails or holds up gives reasons within
// bounded waits.
#include "history/history_writer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>

#include "history/sqlite_history_store.h"
#include "history_samples.h"
#include "temp_dir.h"

namespace tgu::history::testing {
namespace {

using namespace std::chrono_literals;
using tgu::testing::TempDir;

class HistoryWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.Path().empty()); }

  HistoryWriter::Opener Opener(std::chrono::milliseconds busy = kSqliteBusyTimeout) {
    return [path = path_, busy](std::unique_ptr<HistoryStore>& store) {
      return SqliteHistoryStore::Open(path, store, busy);
    };
  }

  std::size_t Stored() {
    std::unique_ptr<HistoryStore> store;
    EXPECT_FALSE(SqliteHistoryStore::Open(path_, store));
    std::vector<HistoryRecord> records;
    if (store) {
      EXPECT_FALSE(store->Query({}, records));
    }
    return records.size();
  }

  // Holds the file's write lock, as another program in a long transaction does.
  void Lock() {
    std::unique_ptr<HistoryStore> store;
    ASSERT_FALSE(SqliteHistoryStore::Open(path_, store));
    ASSERT_EQ(sqlite3_open(path_.c_str(), &lock_), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(lock_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  void TearDown() override { sqlite3_close_v2(lock_); }

  TempDir dir_{"history"};
  std::filesystem::path path_ = dir_.Path() / "history.sqlite";
  sqlite3* lock_ = nullptr;
};

TEST_F(HistoryWriterTest, CloseWritesEveryQueuedRecord) {
  HistoryWriter writer(Opener());
  for (int i = 0; i < 50; ++i) {
    EXPECT_TRUE(writer.Append(SampleRecord("A1", kOperationProgram, kOutcomeComplete, i)));
  }
  EXPECT_TRUE(writer.Close(10s));
  EXPECT_TRUE(writer.TakeFailures().empty());
  EXPECT_EQ(Stored(), 50u);
  EXPECT_FALSE(writer.Append(SampleRecord("A1", kOperationReset, kOutcomeComplete, 60)));
  EXPECT_EQ(writer.TakeFailures().size(), 1u);
}

TEST_F(HistoryWriterTest, StoreThatCannotBeOpenedGivesAReasonForEachRecord) {
  HistoryWriter writer([this](std::unique_ptr<HistoryStore>& store) {
    return SqliteHistoryStore::Open(path_ / "under-a-file" / "history.sqlite", store);
  });
  std::ofstream(path_) << "x";
  EXPECT_TRUE(writer.Append(SampleRecord("A1", kOperationProgram, kOutcomeComplete, 1)));
  EXPECT_TRUE(writer.Append(SampleRecord("B2", kOperationProgram, kOutcomeComplete, 1)));
  EXPECT_TRUE(writer.Close(10s));
  const auto failures = writer.TakeFailures();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_NE(failures[0].find("cannot create the folder"), std::string::npos) << failures[0];
  EXPECT_TRUE(writer.TakeFailures().empty());
}

// Another program holds the file: Append still returns at once, the queue is bounded, and the
// close gives up after its timeout with a reason for each record it could not write.
TEST_F(HistoryWriterTest, LockedFileHoldsUpNeitherAppendNorCloseBeyondItsTimeout) {
  Lock();
  constexpr std::size_t kCapacity = 2;
  HistoryWriter writer(Opener(3s), kCapacity);
  int accepted = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) {
    accepted += writer.Append(SampleRecord("A1", kOperationProgram, kOutcomeComplete, i));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // The queue and at most the one record being written.
  EXPECT_LE(accepted, static_cast<int>(kCapacity) + 1);
  EXPECT_GE(accepted, static_cast<int>(kCapacity));

  const auto closing = std::chrono::steady_clock::now();
  EXPECT_FALSE(writer.Close(300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 2s);
  const auto failures = writer.TakeFailures();
  // Every record is accounted for: refused at once, or dropped by the close, except the one the
  // writer was still trying when it gave up.
  EXPECT_GE(failures.size(), 5u - 1);
  EXPECT_NE(failures.front().find("too many records"), std::string::npos) << failures.front();
  EXPECT_NE(failures.back().find("still waiting"), std::string::npos) << failures.back();
}

TEST_F(HistoryWriterTest, RecordsThatMeetALockBeyondTheBusyTimeoutComeBackAsReasons) {
  Lock();
  HistoryWriter writer(Opener(200ms));
  EXPECT_TRUE(writer.Append(SampleRecord("A1", kOperationProgram, kOutcomeComplete, 1)));
  EXPECT_TRUE(writer.Append(SampleRecord("B2", kOperationProgram, kOutcomeComplete, 1)));
  EXPECT_TRUE(writer.Close(10s));
  const auto failures = writer.TakeFailures();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_NE(failures[1].find("locked"), std::string::npos) << failures[1];
}

}  // namespace
}  // namespace tgu::history::testing
