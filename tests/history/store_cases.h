#pragma once
// The cases that every store must pass, written once and run against SQLite and PostgreSQL. A
// Backend gives a fresh, empty location for each test, and runs SQL there as another program:
//   static bool ExecuteRaw(const std::string& location, const std::string& sql);
//   kIdentity: the ID column's type; kFirstVersionMark: what the first schema's program set.
//   static void SetUpSuite(); static void TearDownSuite();
//   std::optional<std::string> Missing();  // why this store is not installed here
//   std::optional<std::string> Failure();  // why it is installed but cannot be used
//   std::string NewLocation();
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "history/history_schema.h"
#include "history/history_time.h"
#include "history/open_history_store.h"
#include "history_samples.h"

namespace tgu::history::testing {

using tgu::testing::ChildProcess;

template <typename Backend>
class StoreCases : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Backend::SetUpSuite(); }
  static void TearDownTestSuite() { Backend::TearDownSuite(); }

  void SetUp() override {
    if (const auto failure = backend_.Failure()) FAIL() << *failure;
    if (const auto reason = backend_.Missing()) {
      // CI installs every package: a store missing there is a failure.
      if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") {
        FAIL() << *reason;
      }
      GTEST_SKIP() << *reason;
    }
    location_ = backend_.NewLocation();
    ASSERT_FALSE(location_.empty());
    store_ = Open();
    ASSERT_TRUE(store_);
  }

  std::unique_ptr<HistoryStore> Open() {
    std::unique_ptr<HistoryStore> store;
    const auto error = OpenHistoryStore(*ParseHistoryLocation(location_), store);
    EXPECT_FALSE(error) << *error;
    return store;
  }

  void Append(const HistoryRecord& record) {
    const auto error = store_->Append(record);
    ASSERT_FALSE(error) << *error;
  }

  std::vector<HistoryRecord> List(const HistoryQuery& query) {
    std::vector<HistoryRecord> records;
    const auto error = store_->Query(query, records);
    EXPECT_FALSE(error) << *error;
    return records;
  }

  Backend backend_;
  std::string location_;
  std::unique_ptr<HistoryStore> store_;
};

TYPED_TEST_SUITE_P(StoreCases);

// What the readers see of a list: each record's adapter and its minute of start.
inline std::vector<std::string> Keys(const std::vector<HistoryRecord>& records) {
  std::vector<std::string> keys;
  for (const auto& record : records) {
    keys.push_back(record.adapterId + "@" + std::to_string(record.recordsSent - 1200));
  }
  return keys;
}

TYPED_TEST_P(StoreCases, EveryFieldReadsBackAsWritten) {
  auto record = SampleRecord("00A1B2C3", kOperationSetIp, kOutcomeNotConfirmed, 5);
  this->Append(record);
  // Read through a second connection: the record was committed, not only cached.
  const auto reopened = this->Open();
  std::vector<HistoryRecord> records;
  ASSERT_FALSE(reopened->Query({}, records));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_GT(records[0].id, 0);
  record.id = records[0].id;
  EXPECT_EQ(records[0], record);
}

TYPED_TEST_P(StoreCases, ListsNewestFirstThroughEachFilter) {
  // Written out of order: the list is ordered by start, and by writing order for equal starts.
  const struct {
    const char* id;
    const char* operation;
    const char* outcome;
    int minute;
  } written[] = {
      {"A1", kOperationProgram, kOutcomeComplete, 10},
      {"B2", kOperationProgram, kOutcomeNoAnswer, 30},
      {"A1", kOperationReset, kOutcomeComplete, 20},
      {"A1", kOperationProgram, kOutcomeAdapterError, 40},
      {"C3", kOperationSetIp, kOutcomeConfirmed, 40},
      {"B2", kOperationProgram, kOutcomeComplete, 1440},
  };
  for (const auto& w : written) this->Append(SampleRecord(w.id, w.operation, w.outcome, w.minute));

  const struct {
    const char* name;
    HistoryQuery query;
    std::vector<std::string> expected;
  } cases[] = {
      {"all", {}, {"B2@1440", "C3@40", "A1@40", "B2@30", "A1@20", "A1@10"}},
      {"adapter", {.adapterId = "A1"}, {"A1@40", "A1@20", "A1@10"}},
      {"other adapter", {.adapterId = "D4"}, {}},
      {"since a date", {.since = ParseUtcTime("2024-03-02")}, {"B2@1440"}},
      {"since a time", {.since = SampleTime(30)}, {"B2@1440", "C3@40", "A1@40", "B2@30"}},
      {"operation", {.operation = kOperationProgram}, {"B2@1440", "A1@40", "B2@30", "A1@10"}},
      {"outcome", {.outcome = kOutcomeComplete}, {"B2@1440", "A1@20", "A1@10"}},
      {"limit", {.limit = 2}, {"B2@1440", "C3@40"}},
      // Until is exclusive, so that one page's until is the next page's since.
      {"until a time", {.until = SampleTime(40)}, {"B2@30", "A1@20", "A1@10"}},
      {"since and until", {.since = SampleTime(20), .until = SampleTime(41)},
       {"C3@40", "A1@40", "B2@30", "A1@20"}},
      {"second page", {.limit = 2, .offset = 2}, {"A1@40", "B2@30"}},
      {"offset past the end", {.limit = 2, .offset = 6}, {}},
      {"all filters",
       {.adapterId = "A1",
        .since = SampleTime(15),
        .operation = kOperationProgram,
        .outcome = kOutcomeAdapterError,
        .limit = 5},
       {"A1@40"}},
      // A filter's text is a value, never part of the statement.
      {"quote in a value", {.adapterId = "A1' OR '1'='1"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Keys(this->List(c.query)), c.expected) << c.name;
}

TYPED_TEST_P(StoreCases, LatestProgramRecordOfEachAdapter) {
  this->Append(SampleRecord("B2", kOperationProgram, kOutcomeComplete, 10));
  this->Append(SampleRecord("A1", kOperationProgram, kOutcomeComplete, 10));
  this->Append(SampleRecord("A1", kOperationProgram, kOutcomeNoAnswer, 20));
  this->Append(SampleRecord("A1", kOperationReset, kOutcomeComplete, 30));
  // Two records with the same start: the one written last is the latest.
  this->Append(SampleRecord("B2", kOperationProgram, kOutcomeAdapterError, 25));
  this->Append(SampleRecord("B2", kOperationProgram, kOutcomeInterrupted, 25));
  this->Append(SampleRecord("C3", kOperationSetIp, kOutcomeConfirmed, 50));

  std::vector<HistoryRecord> latest;
  ASSERT_FALSE(this->store_->LatestPerAdapter(latest));
  EXPECT_EQ(Keys(latest), (std::vector<std::string>{"A1@20", "B2@25"}));
  ASSERT_EQ(latest.size(), 2u);
  EXPECT_EQ(latest[1].outcome, kOutcomeInterrupted);

  std::optional<HistoryRecord> one;
  ASSERT_FALSE(this->store_->LatestProgram("A1", one));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->outcome, kOutcomeNoAnswer);
  ASSERT_FALSE(this->store_->LatestProgram("C3", one));
  EXPECT_FALSE(one);
}

// A line's filters: --until (started before), an image by the start of its digest, a station and
// a batch; each a value bound to the statement.
TYPED_TEST_P(StoreCases, ALinesFiltersSelectByUntilImageStationAndBatch) {
  const struct {
    const char* id;
    int minute;
    const char* sha256;
    const char* station;
    const char* batch;
  } written[] = {
      {"A1", 10, "3f2a", "bench-07", "WO-1"},
      {"B2", 20, "3f2b", "bench-07", "WO-2"},
      {"C3", 30, "9e00", "bench-08", "WO-1"},
      {"D4", 40, "3F2A", "bench-08", ""},
  };
  for (const auto& w : written) {
    auto record = SampleRecord(w.id, kOperationProgram, kOutcomeComplete, w.minute);
    record.fileSha256 = w.sha256 + std::string(60, '0');
    record.station = w.station;
    record.batch = w.batch;
    this->Append(record);
  }
  const struct {
    const char* name;
    HistoryQuery query;
    std::vector<std::string> expected;
  } cases[] = {
      {"until", {.until = SampleTime(30)}, {"B2@20", "A1@10"}},
      {"since and until", {.since = SampleTime(20), .until = SampleTime(40)}, {"C3@30", "B2@20"}},
      {"digest prefix", {.sha256Prefix = "3f2"}, {"B2@20", "A1@10"}},
      {"whole digest", {.sha256Prefix = "3f2a" + std::string(60, '0')}, {"A1@10"}},
      {"a wildcard is a character", {.sha256Prefix = "3f2%"}, {}},
      {"station", {.station = "bench-08"}, {"D4@40", "C3@30"}},
      {"batch", {.batch = "WO-1"}, {"C3@30", "A1@10"}},
      {"batch and station", {.station = "bench-07", .batch = "WO-1"}, {"A1@10"}},
      {"quote in a batch", {.batch = "WO-1' OR '1'='1"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Keys(this->List(c.query)), c.expected) << c.name;
}

// A table of the first schema, as an earlier version made it with a record in it, gets the later
// columns when it is opened: the old record reads back with them empty, new records carry them.
TYPED_TEST_P(StoreCases, AHistoryOfTheFirstSchemaOpensAndGetsTheNewColumns) {
  this->store_.reset();
  this->location_ = this->backend_.NewLocation();
  std::string create =
      std::string("CREATE TABLE ") + kHistoryTable + " (id " + TypeParam::kIdentity;
  std::string names;
  std::string values;
  for (const auto& column : kHistoryColumns) {
    if (column.since > 1) continue;
    create +=
        std::string(", ") + column.name + (column.integer ? " BIGINT" : " TEXT") + " NOT NULL";
    names += std::string(names.empty() ? "" : ", ") + column.name;
    const std::string name = column.name;
    values += std::string(values.empty() ? "" : ", ") +
              (column.integer         ? "7"
               : name == "start_utc"  ? "'2024-03-01T08:00:00.000Z'"
               : name == "end_utc"    ? "'2024-03-01T08:01:00.000Z'"
               : name == "adapter_id" ? "'0A01'"
                                      : "'old'");
  }
  for (const std::string& sql :
       {create + ")",
        std::string("INSERT INTO ") + kHistoryTable + " (" + names + ") VALUES (" + values + ")",
        std::string(TypeParam::kFirstVersionMark)}) {
    if (sql.empty()) continue;
    ASSERT_TRUE(TypeParam::ExecuteRaw(this->location_, sql)) << sql;
  }
  this->store_ = this->Open();
  ASSERT_TRUE(this->store_);
  auto record = SampleRecord("0B02", kOperationProgram, kOutcomeComplete, 90);
  this->Append(record);
  // Opened again: nothing more to add, and both records there.
  this->store_ = this->Open();
  ASSERT_TRUE(this->store_);
  const auto records = this->List({});
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].batch, record.batch);
  EXPECT_EQ(records[0].logFile, record.logFile);
  EXPECT_EQ(records[1].adapterId, "0A01");
  EXPECT_EQ(records[1].detail, "old");
  EXPECT_EQ(records[1].batch, "");
  EXPECT_EQ(records[1].logFile, "");
  EXPECT_EQ(Keys(this->List({.batch = record.batch})), Keys({records[0]}));
}

// Two programs writing at once, each from its own connection: none of their records is lost.
TYPED_TEST_P(StoreCases, TwoProgramsAppendingAtOnceLoseNothing) {
  constexpr int kEach = 200;
  // Each opens the store itself: on a new location they also race to create the table.
  this->store_.reset();
  this->location_ = this->backend_.NewLocation();
  ChildProcess first(TGU_HISTORY_HELPER_PATH, {this->location_, "P1", std::to_string(kEach)});
  ChildProcess second(TGU_HISTORY_HELPER_PATH, {this->location_, "P2", std::to_string(kEach)});
  const auto firstExit = first.Finish(0, std::chrono::seconds(120));
  const auto secondExit = second.Finish(0, std::chrono::seconds(120));
  EXPECT_EQ(firstExit, 0) << first.Out() << first.Err();
  EXPECT_EQ(secondExit, 0) << second.Out() << second.Err();

  this->store_ = this->Open();
  ASSERT_TRUE(this->store_);
  for (const char* adapter : {"P1", "P2"}) {
    std::set<std::int64_t> indices;
    for (const auto& record : this->List({.adapterId = adapter}))
      indices.insert(record.recordsSent);
    EXPECT_EQ(indices.size(), static_cast<std::size_t>(kEach)) << adapter;
    if (!indices.empty()) {
      EXPECT_EQ(*indices.rbegin(), kEach - 1) << adapter;
    }
  }
}

// Stations that start on a new database together all create its table: none of them fails.
TYPED_TEST_P(StoreCases, StationsCreatingTheTableAtOnceAllWrite) {
  constexpr int kRounds = 3;
  constexpr int kStations = 4;
  this->store_.reset();
  for (int round = 0; round < kRounds; ++round) {
    this->location_ = this->backend_.NewLocation();
    std::vector<std::unique_ptr<ChildProcess>> stations;
    for (int i = 0; i < kStations; ++i) {
      stations.push_back(std::make_unique<ChildProcess>(
          TGU_HISTORY_HELPER_PATH,
          std::vector<std::string>{this->location_, "S" + std::to_string(i), "1"}));
    }
    for (auto& station : stations) {
      EXPECT_EQ(station->Finish(0, std::chrono::seconds(60)), 0) << station->Out();
    }
    this->store_ = this->Open();
    ASSERT_TRUE(this->store_);
    EXPECT_EQ(this->List({}).size(), static_cast<std::size_t>(kStations));
  }
}

REGISTER_TYPED_TEST_SUITE_P(StoreCases, EveryFieldReadsBackAsWritten,
                            ListsNewestFirstThroughEachFilter, LatestProgramRecordOfEachAdapter,
                            ALinesFiltersSelectByUntilImageStationAndBatch,
                            AHistoryOfTheFirstSchemaOpensAndGetsTheNewColumns,
                            TwoProgramsAppendingAtOnceLoseNothing,
                            StationsCreatingTheTableAtOnceAllWrite);

}  // namespace tgu::history::testing
