#include "history/sqlite_history_store.h"

#include <sqlite3.h>

#include <system_error>
#include <thread>
#include <vector>

#include "history/history_location.h"
#include "history/history_schema.h"
#include "history/history_time.h"
#include "history/path_text.h"

namespace tgu::history {
namespace {

// Finalizes a statement when it goes out of scope.
struct Statement {
  sqlite3_stmt* handle = nullptr;
  ~Statement() { sqlite3_finalize(handle); }
};

constexpr std::int64_t kNoLimit = -1;
constexpr std::chrono::milliseconds kWalRetryPause{10};
// Of another program's tables, so many are named in the refusal.
constexpr std::size_t kNamesShown = 3;

// A view of the statement's current row. It does not own the statement, and what it reads changes
// with each step.
class SqliteRow final : public HistoryRow {
 public:
  explicit SqliteRow(sqlite3_stmt* statement) : statement_(statement) {}
  std::string Text(std::size_t column) const override {
    const auto* text = sqlite3_column_text(statement_, static_cast<int>(column));
    // SQLite gives a null pointer for a NULL column, and a std::string must not be built from one.
    // The returned string is a copy, so it outlives the next step.
    return text ? reinterpret_cast<const char*>(text) : "";
  }
  std::int64_t Integer(std::size_t column) const override {
    return sqlite3_column_int64(statement_, static_cast<int>(column));
  }

 private:
  sqlite3_stmt* statement_;
};

// Binds parameter `number` (from 1) to a text, or to NULL when unset.
int BindText(sqlite3_stmt* statement, int number, const std::optional<std::string>& value) {
  if (!value) return sqlite3_bind_null(statement, number);
  // SQLITE_TRANSIENT makes SQLite copy the text. Append passes a temporary that is gone before the
  // statement is stepped.
  return sqlite3_bind_text(statement, number, value->data(), static_cast<int>(value->size()),
                           SQLITE_TRANSIENT);
}

}  // namespace

std::string SqliteVersionText() {
  std::string text = std::string("SQLite ") + sqlite3_libversion();
#ifdef TGU_SQLITE_DEBIAN_VERSION
  if (*TGU_SQLITE_DEBIAN_VERSION != '\0') {
    text += std::string(" (built in, from Debian's source package sqlite3 ") +
            TGU_SQLITE_DEBIAN_VERSION + ")";
  }
#endif
  return text;
}

HistoryError SqliteHistoryStore::Open(const std::filesystem::path& path,
                                      std::unique_ptr<HistoryStore>& store,
                                      std::chrono::milliseconds busyTimeout) {
  const std::string text = PathText(path);
  std::unique_ptr<SqliteHistoryStore> opened(new SqliteHistoryStore(MaskPassword(text)));
  if (path.empty()) return "history: no file name (no home folder to keep it in)";
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
      return "history " + opened->where_ + ": cannot create the folder " +
             MaskPassword(PathText(path.parent_path())) + ": " + error.message();
    }
  }
  // The handle is kept even when the open fails, for its message.
  // SQLite takes the name in UTF-8 on every system.
  const int status = sqlite3_open_v2(text.c_str(), &opened->db_,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (status != SQLITE_OK) return opened->Failure("cannot open the file");
  sqlite3_busy_timeout(opened->db_, static_cast<int>(busyTimeout.count()));
  // Looked at before WAL mode changes the file; looked at again once it is ours to write.
  bool empty = false;
  int version = 0;
  if (auto error = opened->Inspect(empty, version)) return error;
  if (auto error = opened->SetWalMode(busyTimeout)) return error;
  // Every record on the disk when its append returns, whatever default the library was built
  // with (in WAL mode a build may sync only at checkpoints).
  if (auto error = opened->Execute("PRAGMA synchronous=FULL")) return error;
  if (auto error = opened->Prepare()) return error;
  store = std::move(opened);
  return std::nullopt;
}

SqliteHistoryStore::~SqliteHistoryStore() {
  // The statement goes before its connection. Both calls accept null, so a store that was only
  // partly opened can be destroyed too.
  sqlite3_finalize(insert_);
  sqlite3_close_v2(db_);
}

HistoryError SqliteHistoryStore::Failure(const std::string& what) const {
  // The text describes the latest call on the connection. A null handle means that SQLite had no
  // memory to create one.
  return "history " + where_ + ": " + what + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
}

bool SqliteHistoryStore::ReadInteger(const char* sql, int& value) {
  Statement read;
  if (sqlite3_prepare_v2(db_, sql, -1, &read.handle, nullptr) != SQLITE_OK ||
      sqlite3_step(read.handle) != SQLITE_ROW) {
    return false;
  }
  value = sqlite3_column_int(read.handle, 0);
  return true;
}

HistoryError SqliteHistoryStore::Execute(const std::string& sql) {
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Failure("cannot prepare the file");
  }
  return std::nullopt;
}

// Changing the journal mode does not wait for the busy handler: another program that opens a new
// file at the same moment makes it fail at once. It is tried again within the busy timeout; a file
// already in WAL mode (every file after its first opening) needs no change.
HistoryError SqliteHistoryStore::SetWalMode(std::chrono::milliseconds busyTimeout) {
  // A steady clock, so a change of the system time neither shortens nor extends the wait.
  const auto deadline = std::chrono::steady_clock::now() + busyTimeout;
  while (true) {
    Statement wal;
    int status = sqlite3_prepare_v2(db_, "PRAGMA journal_mode=WAL", -1, &wal.handle, nullptr);
    if (status == SQLITE_OK) status = sqlite3_step(wal.handle);
    if (status == SQLITE_ROW) return std::nullopt;
    // The deadline is checked after an attempt, so even a zero timeout gets one try. With a
    // timeout of 3000 ms and pauses of 10 ms there are at most about 300; an error other than
    // SQLITE_BUSY ends the loop at once.
    if (status != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) {
      return Failure("cannot set WAL mode");
    }
    std::this_thread::sleep_for(kWalRetryPause);
  }
}

// What the file holds, read before anything is written to it: another program's database, or a
// history of a later schema, is left exactly as it is.
HistoryError SqliteHistoryStore::Inspect(bool& empty, int& version) {
  version = 0;
  int applicationId = 0;
  if (!ReadInteger("PRAGMA user_version", version) ||
      !ReadInteger("PRAGMA application_id", applicationId)) {
    return Failure("cannot read the file");
  }
  const std::string ours = kHistoryTable;
  std::vector<std::string> others;
  bool hasTable = false;
  {
    Statement read;
    if (sqlite3_prepare_v2(
            db_, "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite^_%' ESCAPE '^'", -1,
            &read.handle, nullptr) != SQLITE_OK) {
      return Failure("cannot read the file");
    }
    int status;
    while ((status = sqlite3_step(read.handle)) == SQLITE_ROW) {
      const auto* name = sqlite3_column_text(read.handle, 0);
      const std::string text = name ? reinterpret_cast<const char*>(name) : "";
      if (text == ours) {
        hasTable = true;
      } else if (text != ours + kHistoryIndexSuffix) {
        others.push_back(text);
      }
    }
    if (status != SQLITE_DONE) return Failure("cannot read the file");
  }
  if (version > kHistorySchemaVersion) {
    return "history " + where_ + ": the file was written by a newer version of this program " +
           "(history schema " + std::to_string(version) + "; this version knows up to " +
           std::to_string(kHistorySchemaVersion) + "); it is left as it is";
  }
  empty = version == 0 && others.empty() && applicationId == 0;
  // A history of an earlier schema is ours too: Prepare adds what it lacks.
  if (empty || (version >= 1 && hasTable && applicationId == 0)) {
    return std::nullopt;
  }
  std::string holds;
  for (std::size_t i = 0; i < others.size() && i < kNamesShown; ++i) {
    holds += (i ? ", " : "") + others[i];
  }
  if (others.size() > kNamesShown) holds += ", ...";
  if (holds.empty()) holds = "no history table";
  return "history " + where_ + ": the file is not a history of this program but another " +
         "program's database (it holds " + holds + "); it is left as it is";
}

// The table when missing, and the insert statement.
HistoryError SqliteHistoryStore::Prepare() {
  // Another program may create the table at the same moment: the check and the creation are one
  // write transaction, so the second one finds the version set.
  if (auto error = Execute("BEGIN IMMEDIATE")) return error;
  bool empty = false;
  int version = 0;
  if (auto error = Inspect(empty, version)) {
    Execute("ROLLBACK");
    return error;
  }
  std::vector<std::string> steps;
  if (empty) {
    steps = {CreateTableSql(SqlDialect::Sqlite), CreateIndexSql()};
  } else if (version < kHistorySchemaVersion) {
    // The records already there keep their rows; the new columns are empty in them.
    steps = MigrationSql(SqlDialect::Sqlite, version);
  }
  if (!steps.empty()) {
    steps.push_back("PRAGMA user_version = " + std::to_string(kHistorySchemaVersion));
    for (const auto& sql : steps) {
      if (auto error = Execute(sql)) {
        Execute("ROLLBACK");
        return error;
      }
    }
  }
  if (auto error = Execute("COMMIT")) {
    Execute("ROLLBACK");
    return error;
  }
  if (sqlite3_prepare_v2(db_, InsertSql(SqlDialect::Sqlite).c_str(), -1, &insert_, nullptr) !=
      SQLITE_OK) {
    return Failure("cannot prepare the insert");
  }
  return std::nullopt;
}

HistoryError SqliteHistoryStore::Append(const HistoryRecord& record) {
  // The statement is shared by all appends: it must be reset before it can be bound again, and
  // clearing keeps no value of the previous record.
  sqlite3_reset(insert_);
  sqlite3_clear_bindings(insert_);
  const auto values = RecordValues(record);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The vector counts from 0 and SQLite's parameters from 1: values[0] is bound as parameter 1.
    // The order of RecordValues must therefore match that of InsertSql.
    const int number = static_cast<int>(i + 1);
    const int status = std::holds_alternative<std::int64_t>(values[i])
                           ? sqlite3_bind_int64(insert_, number, std::get<std::int64_t>(values[i]))
                           : BindText(insert_, number, std::get<std::string>(values[i]));
    if (status != SQLITE_OK) return Failure("cannot write the record");
  }
  // One statement outside any explicit transaction: SQLite commits it whole or not at all.
  const int status = sqlite3_step(insert_);
  // Reset at once, so that the insert does not stay active until the next append.
  sqlite3_reset(insert_);
  if (status != SQLITE_DONE) return Failure("cannot write the record");
  return std::nullopt;
}

// Expects a statement already prepared and bound, and steps it to its end. The caller keeps
// ownership and finalizes it.
HistoryError SqliteHistoryStore::ReadRows(sqlite3_stmt* statement,
                                          std::vector<HistoryRecord>& records) {
  records.clear();
  const SqliteRow row(statement);
  int status;
  while ((status = sqlite3_step(statement)) == SQLITE_ROW) records.push_back(ReadRecord(row));
  if (status != SQLITE_DONE) {
    // A read that breaks off halfway returns no records rather than a partial list.
    records.clear();
    return Failure("cannot read the history");
  }
  return std::nullopt;
}

HistoryError SqliteHistoryStore::Query(const HistoryQuery& query,
                                       std::vector<HistoryRecord>& records) {
  Statement select;
  if (sqlite3_prepare_v2(db_, QuerySql(SqlDialect::Sqlite).c_str(), -1, &select.handle, nullptr) !=
      SQLITE_OK) {
    return Failure("cannot read the history");
  }
  const auto number = [](QueryParameter parameter) { return static_cast<int>(parameter) + 1; };
  std::optional<std::string> since;
  if (query.since) since = FormatUtcTime(*query.since);
  std::optional<std::string> until;
  if (query.until) until = FormatUtcTime(*query.until);
  if (BindText(select.handle, number(kQueryAdapterId), query.adapterId) != SQLITE_OK ||
      BindText(select.handle, number(kQuerySince), since) != SQLITE_OK ||
      BindText(select.handle, number(kQueryUntil), until) != SQLITE_OK ||
      BindText(select.handle, number(kQueryOperation), query.operation) != SQLITE_OK ||
      BindText(select.handle, number(kQueryOutcome), query.outcome) != SQLITE_OK ||
      BindText(select.handle, number(kQuerySha256Prefix), query.sha256Prefix) != SQLITE_OK ||
      BindText(select.handle, number(kQueryStation), query.station) != SQLITE_OK ||
      BindText(select.handle, number(kQueryBatch), query.batch) != SQLITE_OK ||
      sqlite3_bind_int64(select.handle, number(kQueryLimit), query.limit.value_or(kNoLimit)) !=
          SQLITE_OK ||
      sqlite3_bind_int64(select.handle, number(kQueryOffset), query.offset) != SQLITE_OK) {
    return Failure("cannot read the history");
  }
  return ReadRows(select.handle, records);
}

// Takes no filter from the caller: the statement's parameter 1 is fixed to kOperationProgram.
HistoryError SqliteHistoryStore::LatestPerAdapter(std::vector<HistoryRecord>& records) {
  Statement select;
  if (sqlite3_prepare_v2(db_, LatestPerAdapterSql(SqlDialect::Sqlite).c_str(), -1, &select.handle,
                         nullptr) != SQLITE_OK ||
      BindText(select.handle, 1, std::string(kOperationProgram)) != SQLITE_OK) {
    return Failure("cannot read the history");
  }
  return ReadRows(select.handle, records);
}

HistoryError SqliteHistoryStore::Holds(const HistoryRecord& record, bool& held) {
  held = false;
  Statement select;
  if (sqlite3_prepare_v2(db_, HoldsSql(SqlDialect::Sqlite).c_str(), -1, &select.handle, nullptr) !=
      SQLITE_OK) {
    return Failure("cannot read the history");
  }
  const auto values = HoldsValues(record);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (BindText(select.handle, static_cast<int>(i + 1), values[i]) != SQLITE_OK) {
      return Failure("cannot read the history");
    }
  }
  const int status = sqlite3_step(select.handle);
  if (status != SQLITE_ROW && status != SQLITE_DONE) return Failure("cannot read the history");
  held = status == SQLITE_ROW;
  return std::nullopt;
}

// The write lock, taken first, makes a second program with the same record wait for this one.
HistoryError SqliteHistoryStore::AppendOnce(const HistoryRecord& record) {
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Failure("cannot write the record");
  }
  bool held = false;
  HistoryError error = Holds(record, held);
  if (!error && !held) error = Append(record);
  if (!error && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    error = Failure("cannot write the record");
  }
  if (error) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return error;
}

}  // namespace tgu::history
