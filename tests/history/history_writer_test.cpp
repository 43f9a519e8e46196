// The writer that keeps the history off the path of the records in flight, on real SQLite files:
// what is queued is written by the close; a record the store does not take at once waits in the
// spool, reported as such, and reaches the store once it takes records again, exactly once.
#include "history/history_writer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "history/history_spool.h"
#include "history/spool_place.h"
#include "history/sqlite_history_store.h"
#include "history_samples.h"
#include "temp_dir.h"

namespace tgu::history::testing {
namespace {

using namespace std::chrono_literals;
using tgu::testing::TempDir;

// Far beyond any wait of the writer's: only a writer that hangs or loses a record reaches it.
constexpr auto kSettleLimit = 10s;

// The outcomes of records, as the writer's threads report them.
class Outcomes {
 public:
  HistoryWriter::Done For(const std::string& adapterId) {
    return [this, adapterId](const WriteOutcome& outcome) {
      const std::lock_guard lock(mutex_);
      outcomes_.emplace_back(adapterId, outcome);
      changed_.notify_all();
    };
  }
  // Waits until `count` outcomes came; what they are.
  std::vector<std::pair<std::string, WriteOutcome>> Wait(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kSettleLimit, [&] { return outcomes_.size() >= count; });
    return outcomes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, WriteOutcome>> outcomes_;
};

class HistoryWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.Path().empty()); }
  void TearDown() override { Unlock(); }

  HistoryLocation Location() const { return {HistoryKind::Sqlite, path_.string()}; }

  std::unique_ptr<HistoryWriter> Writer(HistoryWriterTimes times = {50ms, 50ms}) {
    return std::make_unique<HistoryWriter>(Location(), spoolPath_,
                                           HistoryWriter::OpenHistoryStoreAt, times);
  }

  std::vector<HistoryRecord> Stored(const std::filesystem::path& path) {
    std::unique_ptr<HistoryStore> store;
    EXPECT_FALSE(SqliteHistoryStore::Open(path, store));
    std::vector<HistoryRecord> records;
    if (store) {
      EXPECT_FALSE(store->Query({}, records));
    }
    return records;
  }
  std::size_t Stored() { return Stored(path_).size(); }

  std::vector<SpoolEntry> Spooled() {
    std::vector<SpoolEntry> entries;
    EXPECT_FALSE(HistorySpool(spoolPath_).Read(entries));
    return entries;
  }

  // Waits, a bounded time, until the store holds `count` records and the spool none.
  bool DrainedInto(std::size_t count) {
    for (int i = 0; i < 200; ++i) {
      if (Stored() == count && Spooled().empty()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Holds the file's write lock, as another program in a long transaction does.
  void Lock() {
    std::unique_ptr<HistoryStore> store;
    ASSERT_FALSE(SqliteHistoryStore::Open(path_, store));
    ASSERT_EQ(sqlite3_open(path_.string().c_str(), &lock_), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(lock_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  void Unlock() {
    sqlite3_close_v2(lock_);
    lock_ = nullptr;
  }

  TempDir dir_{"history"};
  std::filesystem::path path_ = dir_.Path() / "history.sqlite";
  std::filesystem::path spoolPath_ = dir_.Path() / "spool" / "history.spool";
  sqlite3* lock_ = nullptr;
};

TEST_F(HistoryWriterTest, CloseWritesEveryQueuedRecord) {
  // The store's own wait is long here: nothing goes to the spool on a slow disk.
  const auto writer = Writer({5s, 50ms});
  Outcomes outcomes;
  for (int i = 0; i < 50; ++i) {
    EXPECT_TRUE(writer->Append(SampleRecord("A1", kOperationProgram, kOutcomeComplete, i),
                               outcomes.For("A1")));
  }
  EXPECT_TRUE(writer->Close(10s));
  EXPECT_TRUE(writer->TakeFailures().empty());
  EXPECT_EQ(Stored(), 50u);
  for (const auto& [id, outcome] : outcomes.Wait(50)) EXPECT_EQ(outcome.fate, HistoryFate::Stored);
  EXPECT_FALSE(writer->Append(SampleRecord("A1", kOperationReset, kOutcomeComplete, 60)));
  EXPECT_EQ(writer->TakeFailures().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(spoolPath_)) << "nothing needed the spool";
}

// Another program holds the file: each record is reported spooled, with the reason, and written
// by the same writer once the lock is gone; none is lost and none written twice.
TEST_F(HistoryWriterTest, RecordsThatMeetALockWaitInTheSpoolAndAreWrittenOnceItGoes) {
  Lock();
  const auto writer = Writer();
  Outcomes outcomes;
  const std::vector<std::string> ids{"A1", "B2", "C3", "D4", "E5"};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ASSERT_TRUE(writer->Append(
        SampleRecord(ids[i], kOperationProgram, kOutcomeComplete, static_cast<int>(i)),
        outcomes.For(ids[i])));
  }
  const auto settled = outcomes.Wait(ids.size());
  ASSERT_EQ(settled.size(), ids.size());
  for (const auto& [id, outcome] : settled) {
    EXPECT_EQ(outcome.fate, HistoryFate::Spooled) << id;
    EXPECT_FALSE(outcome.reason.empty()) << id;
  }
  const auto spooled = Spooled();
  ASSERT_EQ(spooled.size(), ids.size());
  EXPECT_EQ(spooled[0].place, SpoolPlaceOf(Location()));
  EXPECT_EQ(spooled[0].record, SampleRecord("A1", kOperationProgram, kOutcomeComplete, 0));

  Unlock();
  EXPECT_TRUE(DrainedInto(ids.size())) << Stored() << " stored, " << Spooled().size() << " spooled";
  // Records that come now go straight to the store again.
  Outcomes later;
  ASSERT_TRUE(
      writer->Append(SampleRecord("F6", kOperationReset, kOutcomeComplete, 9), later.For("F6")));
  const auto after = later.Wait(1);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].second.fate, HistoryFate::Stored) << after[0].second.reason;
  EXPECT_TRUE(writer->Close(10s));
  EXPECT_TRUE(writer->TakeFailures().empty());
  EXPECT_EQ(Stored(), ids.size() + 1);
}

// The store takes the record after all, once the record is already in the spool (a write given
// up on that arrives late): taken out of the spool as stored, not written a second time, and
// reported stored.
TEST_F(HistoryWriterTest, ARecordStoredLateAfterItWasSpooledIsWrittenOnce) {
  Lock();
  // The store waits out the lock (SQLite's busy timeout); the record goes to the spool meanwhile.
  const auto writer = Writer({50ms, 100ms});
  Outcomes outcomes;
  ASSERT_TRUE(writer->Append(SampleRecord("A1", kOperationProgram, kOutcomeComplete, 1),
                             outcomes.For("A1")));
  const auto settled = outcomes.Wait(1);
  ASSERT_EQ(settled.size(), 1u);
  ASSERT_EQ(settled[0].second.fate, HistoryFate::Spooled);
  Unlock();
  EXPECT_TRUE(DrainedInto(1)) << Stored() << " stored, " << Spooled().size() << " spooled";
  // The write that outlasted its wait is said once more, as stored: the caller does not report
  // as waiting what the store holds.
  const auto both = outcomes.Wait(2);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1].second.fate, HistoryFate::Stored) << both[1].second.reason;
  EXPECT_TRUE(writer->Close(10s));
  EXPECT_EQ(Stored(), 1u);
}

// A writer that starts writes what earlier programs left in the spool: for its own place, for a
// SQLite file elsewhere; a server whose password it does not have keeps its records waiting.
TEST_F(HistoryWriterTest, AWriterThatStartsWritesWhatWaitsInTheSpoolWhereItCan) {
  const auto other = dir_.Path() / "other.sqlite";
  const HistoryLocation server{HistoryKind::Postgres,
                               "postgresql://tgu:s3cr3t@127.0.0.1:1/elsewhere"};
  ASSERT_FALSE(
      HistorySpool(spoolPath_)
          .Append({
              {SpoolPlaceOf(Location()),
               SampleRecord("A1", kOperationProgram, kOutcomeComplete, 1)},
              {SpoolPlaceOf({HistoryKind::Sqlite, other.string()}),
               SampleRecord("B2", kOperationReset, kOutcomeComplete, 2)},
              {SpoolPlaceOf(server), SampleRecord("C3", kOperationSetIp, kOutcomeConfirmed, 3)},
              {SpoolPlaceOf(Location()),
               SampleRecord("D4", kOperationProgram, kOutcomeComplete, 4)},
          }));
  {
    // Closed before the writer drains: on Windows a reader that keeps it open without sharing
    // its deletion holds the rewritten spool out of its place.
    std::ifstream spoolFile(spoolPath_);
    const std::string text((std::istreambuf_iterator<char>(spoolFile)), {});
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << "a password reached the disk";
  }

  const auto writer = Writer();
  for (int i = 0; i < 200 && Spooled().size() > 1; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(writer->Close(10s));
  EXPECT_EQ(Stored(), 2u);
  ASSERT_EQ(Stored(other).size(), 1u);
  EXPECT_EQ(Stored(other)[0].adapterId, "B2");
  const auto left = Spooled();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].record.adapterId, "C3");
  EXPECT_TRUE(left[0].place.masked);
}

TEST_F(HistoryWriterTest, AStoreThatCannotBeOpenedSpoolsEachRecordWithTheReason) {
  std::ofstream(dir_.Path() / "plain") << "x";
  HistoryWriter writer({HistoryKind::Sqlite, (dir_.Path() / "plain" / "h.sqlite").string()},
                       spoolPath_, HistoryWriter::OpenHistoryStoreAt, {50ms, 50ms});
  Outcomes outcomes;
  EXPECT_TRUE(writer.Append(SampleRecord("A1", kOperationProgram, kOutcomeComplete, 1),
                            outcomes.For("A1")));
  EXPECT_TRUE(writer.Append(SampleRecord("B2", kOperationProgram, kOutcomeComplete, 1),
                            outcomes.For("B2")));
  const auto settled = outcomes.Wait(2);
  ASSERT_EQ(settled.size(), 2u);
  for (const auto& [id, outcome] : settled) {
    EXPECT_EQ(outcome.fate, HistoryFate::Spooled) << id;
    EXPECT_NE(outcome.reason.find("cannot create the folder"), std::string::npos) << outcome.reason;
  }
  EXPECT_TRUE(writer.Close(10s));
  EXPECT_TRUE(writer.TakeFailures().empty());
  EXPECT_EQ(Spooled().size(), 2u);
}

// Neither the store nor the spool can be written: the record is lost, and the reason names it.
TEST_F(HistoryWriterTest, ARecordIsLostOnlyWhenTheSpoolCannotBeWrittenEither) {
  std::ofstream(dir_.Path() / "plain") << "x";
  HistoryWriter writer({HistoryKind::Sqlite, (dir_.Path() / "plain" / "h.sqlite").string()},
                       dir_.Path() / "plain" / "history.spool", HistoryWriter::OpenHistoryStoreAt,
                       {50ms, 50ms});
  Outcomes outcomes;
  EXPECT_TRUE(writer.Append(SampleRecord("A1", kOperationProgram, kOutcomeComplete, 1),
                            outcomes.For("A1")));
  const auto settled = outcomes.Wait(1);
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].second.fate, HistoryFate::Lost);
  EXPECT_TRUE(writer.Close(10s));
  const auto failures = writer.TakeFailures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("adapter A1 is lost"), std::string::npos) << failures[0];
}

// A store that holds its caller (a lock waited out for seconds): the records are in the spool
// already, so the close gives up on the store call after its timeout and loses nothing.
TEST_F(HistoryWriterTest, CloseDoesNotWaitForAStoreThatHoldsOnBeyondItsTimeout) {
  Lock();
  HistoryWriter writer(Location(), spoolPath_,
                       [](const HistoryLocation& location, auto& store) {
                         return SqliteHistoryStore::Open(location.target, store, 5s);
                       },
                       {50ms, 50ms});
  Outcomes outcomes;
  for (const char* id : {"A1", "B2", "C3"}) {
    EXPECT_TRUE(
        writer.Append(SampleRecord(id, kOperationProgram, kOutcomeComplete, 1), outcomes.For(id)));
  }
  ASSERT_EQ(outcomes.Wait(3).size(), 3u);
  const auto closing = std::chrono::steady_clock::now();
  EXPECT_FALSE(writer.Close(300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 4s);
  EXPECT_TRUE(writer.TakeFailures().empty());
  EXPECT_EQ(Spooled().size(), 3u);
}

}  // namespace
}  // namespace tgu::history::testing
