#pragma once
// The history in a SQLite file on the PC: WAL mode, so readers never wait for the writer; a busy
// timeout, so a file held by another program fails the append after a bounded wait; the schema's
// version in PRAGMA user_version.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "history/history_store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tgu::history {

inline constexpr std::chrono::milliseconds kSqliteBusyTimeout{3000};

// "SQLite 3.40.1", and where a build carries SQLite inside it, the Debian source package it was
// made from: for --version.
std::string SqliteVersionText();

class SqliteHistoryStore final : public HistoryStore {
 public:
  // Creates the file's folder, the file and the table where missing. Refuses, changing nothing in
  // it, a file whose schema is newer than this program's and one that holds another program's
  // database. On failure `store` stays empty and the reason is given.
  static HistoryError Open(const std::filesystem::path& path, std::unique_ptr<HistoryStore>& store,
                           std::chrono::milliseconds busyTimeout = kSqliteBusyTimeout);
  ~SqliteHistoryStore() override;

  HistoryError Append(const HistoryRecord& record) override;
  HistoryError Query(const HistoryQuery& query, std::vector<HistoryRecord>& records) override;
  HistoryError LatestPerAdapter(std::vector<HistoryRecord>& records) override;
  HistoryError AppendOnce(const HistoryRecord& record) override;
  std::string Where() const override { return where_; }

 private:
  explicit SqliteHistoryStore(std::string where) : where_(std::move(where)) {}
  HistoryError SetWalMode(std::chrono::milliseconds busyTimeout);
  // Whether the file is empty (to be made a history), a history of this schema (nothing), or
  // neither (the reason).
  HistoryError Inspect(bool& empty, int& version);
  HistoryError Prepare();
  HistoryError Failure(const std::string& what) const;
  HistoryError Execute(const std::string& sql);
  // The first column of the statement's first row, as an integer; false when there is none.
  bool ReadInteger(const char* sql, int& value);
  HistoryError ReadRows(sqlite3_stmt* statement, std::vector<HistoryRecord>& records);
  HistoryError Holds(const HistoryRecord& record, bool& held);

  std::string where_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

}  // namespace tgu::history
