#include "history/postgres_history_store.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "history/history_location.h"
#include "history/history_schema.h"
#include "history/history_time.h"
#include "history/libpq_library.h"
#include "history/password_mask.h"

namespace tgu::history {
namespace {

// libpq as loaded by Open: nothing reaches here before Open has found it.
const LibPq& Pq() {
  return std::get<LibPq>(SharedLibPq());
}

// Clears a result when it goes out of scope.
struct Result {
  PGresult* handle = nullptr;
  ~Result() { Pq().PQclear(handle); }
};

// Any number that serialises the table's creation between stations: "TGUH" in ASCII.
constexpr const char* kCreateLockKey = "1414813000";
// A silent server is given up after this long without an acknowledgement of what was sent.
constexpr std::chrono::milliseconds kTcpUserTimeout{10000};
// Notices kept between two TakeNotices: a server that says the same thing for every statement
// must not fill the memory of a long station.
constexpr std::size_t kNoticeLimit = 16;

// libpq's texts end in a newline, and sometimes in spaces.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

class PostgresRow final : public HistoryRow {
 public:
  PostgresRow(const PGresult* result, int row) : result_(result), row_(row) {}
  std::string Text(std::size_t column) const override {
    return Pq().PQgetvalue(result_, row_, static_cast<int>(column));
  }
  std::int64_t Integer(std::size_t column) const override {
    return std::strtoll(Pq().PQgetvalue(result_, row_, static_cast<int>(column)), nullptr, 10);
  }

 private:
  const PGresult* result_;
  int row_;
};

// Runs a statement with its values bound as text (NULL for an unset one).
PGresult* Execute(pg_conn* conn, const std::string& sql,
                  const std::vector<std::optional<std::string>>& values) {
  std::vector<const char*> pointers;
  for (const auto& value : values) pointers.push_back(value ? value->c_str() : nullptr);
  return Pq().PQexecParams(conn, sql.c_str(), static_cast<int>(pointers.size()), nullptr,
                           pointers.data(), nullptr, nullptr, 0);
}

std::vector<std::optional<std::string>> InsertValues(const HistoryRecord& record) {
  std::vector<std::optional<std::string>> values;
  for (const auto& value : RecordValues(record)) {
    values.push_back(std::holds_alternative<std::int64_t>(value)
                         ? std::to_string(std::get<std::int64_t>(value))
                         : std::get<std::string>(value));
  }
  return values;
}

// An advisory lock's key for the record's identity (FNV-1a): two records that share one only
// take their turns.
std::string RecordLockKey(const HistoryRecord& record) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const auto& part : HoldsValues(record)) {
    for (const char c : part + '\t') {
      hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
    }
  }
  return std::to_string(static_cast<std::int64_t>(hash >> 1));
}

bool Succeeded(const PGresult* result) {
  const auto status = Pq().PQresultStatus(result);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

}  // namespace

HistoryError PostgresHistoryStore::Open(const std::string& connection,
                                        std::unique_ptr<HistoryStore>& store) {
  const std::string where = MaskPassword(connection);
  // libpq would quote the pieces of a password it splits in its messages.
  if (auto problem = PasswordProblem(connection)) return "history " + where + ": " + *problem;
  if (const auto* missing = std::get_if<std::string>(&SharedLibPq())) {
    return "history " + where + ": " + *missing;
  }
  std::unique_ptr<PostgresHistoryStore> opened(new PostgresHistoryStore(connection, where));
  if (auto error = opened->Connect()) return error;
  if (auto error = opened->CreateTable()) return error;
  store = std::move(opened);
  return std::nullopt;
}

PostgresHistoryStore::~PostgresHistoryStore() {
  Pq().PQfinish(conn_);
}

HistoryError PostgresHistoryStore::Failure(const std::string& what) const {
  const std::string message = conn_ ? Pq().PQerrorMessage(conn_) : "out of memory";
  return "history " + where_ + ": " + what + ": " + Trimmed(MaskPasswordIn(message, connection_));
}

void PostgresHistoryStore::KeepNotice(void* store, const char* message) {
  auto& self = *static_cast<PostgresHistoryStore*>(store);
  if (self.notices_.size() >= kNoticeLimit) {
    ++self.noticesLeftOut_;
    return;
  }
  self.notices_.push_back("history " + self.where_ + ": the server says: " +
                          Trimmed(MaskPasswordIn(message ? message : "", self.connection_)));
}

std::vector<std::string> PostgresHistoryStore::TakeNotices() {
  std::vector<std::string> notices = std::exchange(notices_, {});
  if (noticesLeftOut_ > 0) {
    notices.push_back("history " + where_ + ": " + std::to_string(noticesLeftOut_) +
                      " more notices of the server left out");
    noticesLeftOut_ = 0;
  }
  return notices;
}

HistoryError PostgresHistoryStore::Connect() {
  const auto connectTimeout = std::to_string(kPostgresConnectTimeout.count());
  const auto options = "-c statement_timeout=" +
                       std::to_string(std::chrono::milliseconds(kPostgresStatementTimeout).count());
  const auto tcpUserTimeout = std::to_string(kTcpUserTimeout.count());
  // The location comes last: what it sets itself overrides these defaults.
  const std::array<const char*, 6> keys = {"connect_timeout",  "options", "tcp_user_timeout",
                                           "application_name", "dbname",  nullptr};
  const std::array<const char*, 6> values = {connectTimeout.c_str(), options.c_str(),
                                             tcpUserTimeout.c_str(), "tgu-loader",
                                             connection_.c_str(),    nullptr};
  Pq().PQfinish(conn_);
  conn_ = Pq().PQconnectdbParams(keys.data(), values.data(), 1);
  if (conn_) Pq().PQsetNoticeProcessor(conn_, &PostgresHistoryStore::KeepNotice, this);
  if (!conn_ || Pq().PQstatus(conn_) != CONNECTION_OK) return Failure("cannot connect");
  return std::nullopt;
}

HistoryError PostgresHistoryStore::Reconnect() {
  if (conn_ && Pq().PQstatus(conn_) == CONNECTION_OK) return std::nullopt;
  return Connect();
}

// Two stations may create the table at once, and CREATE TABLE IF NOT EXISTS alone can then fail
// on the catalogue's unique index: a transaction-scoped advisory lock takes them in turn. A table
// that exists is left alone, so a user without the right to create one can still append.
HistoryError PostgresHistoryStore::CreateTable() {
  Result exists{
      Execute(conn_, "SELECT to_regclass($1::text) IS NOT NULL", {std::string(kHistoryTable)})};
  if (!Succeeded(exists.handle)) return Failure("cannot look for the table");
  if (std::string(Pq().PQgetvalue(exists.handle, 0, 0)) == "t") return AddMissingColumns();
  using Steps = std::vector<std::pair<std::string, std::vector<std::optional<std::string>>>>;
  Steps steps{{"SELECT pg_advisory_xact_lock($1::bigint)", {kCreateLockKey}},
              {CreateTableSql(SqlDialect::Postgres), {}},
              {CreateIndexSql(), {}},
              {"COMMIT", {}}};
  return RunLocked(steps, "cannot create the table");
}

HistoryError PostgresHistoryStore::RunLocked(
    const std::vector<std::pair<std::string, std::vector<std::optional<std::string>>>>& steps,
    const std::string& what) {
  Result begin{Pq().PQexec(conn_, "BEGIN")};
  if (!Succeeded(begin.handle)) return Failure(what);
  for (const auto& [sql, values] : steps) {
    Result step{Execute(conn_, sql, values)};
    if (!Succeeded(step.handle)) {
      auto error = Failure(what);
      Result rollback{Pq().PQexec(conn_, "ROLLBACK")};
      return error;
    }
  }
  return std::nullopt;
}

// A table made by an earlier version gets the columns added since, under the same lock as the
// creation. A table that has them all is only read, so a user without the right to alter it can
// still append.
HistoryError PostgresHistoryStore::AddMissingColumns() {
  Result columns{Execute(conn_,
                         "SELECT attname FROM pg_attribute WHERE attrelid = to_regclass($1::text) "
                         "AND attnum > 0 AND NOT attisdropped",
                         {std::string(kHistoryTable)})};
  if (!Succeeded(columns.handle)) return Failure("cannot look for the table's columns");
  int oldest = kHistorySchemaVersion;
  for (const auto& column : kHistoryColumns) {
    bool found = false;
    for (int row = 0; row < Pq().PQntuples(columns.handle); ++row) {
      found = found || std::string(Pq().PQgetvalue(columns.handle, row, 0)) == column.name;
    }
    if (!found) oldest = std::min(oldest, column.since - 1);
  }
  if (oldest == kHistorySchemaVersion) return std::nullopt;
  std::vector<std::pair<std::string, std::vector<std::optional<std::string>>>> steps{
      {"SELECT pg_advisory_xact_lock($1::bigint)", {kCreateLockKey}}};
  for (auto& sql : MigrationSql(SqlDialect::Postgres, oldest)) steps.push_back({sql, {}});
  steps.push_back({"COMMIT", {}});
  return RunLocked(steps, "cannot add the new columns to the table");
}

HistoryError PostgresHistoryStore::Append(const HistoryRecord& record) {
  if (auto error = Reconnect()) return error;
  // One statement, outside any explicit transaction: the server commits it whole or not at all.
  Result insert{Execute(conn_, InsertSql(SqlDialect::Postgres), InsertValues(record))};
  if (!Succeeded(insert.handle)) return Failure("cannot write the record");
  return std::nullopt;
}

HistoryError PostgresHistoryStore::Select(const std::string& sql,
                                          const std::vector<std::optional<std::string>>& values,
                                          std::vector<HistoryRecord>& records) {
  records.clear();
  if (auto error = Reconnect()) return error;
  Result select{Execute(conn_, sql, values)};
  if (!Succeeded(select.handle)) return Failure("cannot read the history");
  for (int row = 0; row < Pq().PQntuples(select.handle); ++row) {
    records.push_back(ReadRecord(PostgresRow(select.handle, row)));
  }
  return std::nullopt;
}

HistoryError PostgresHistoryStore::Query(const HistoryQuery& query,
                                         std::vector<HistoryRecord>& records) {
  std::vector<std::optional<std::string>> values(kQueryParameters);
  values[kQueryAdapterId] = query.adapterId;
  if (query.since) values[kQuerySince] = FormatUtcTime(*query.since);
  if (query.until) values[kQueryUntil] = FormatUtcTime(*query.until);
  values[kQueryOperation] = query.operation;
  values[kQueryOutcome] = query.outcome;
  values[kQuerySha256Prefix] = query.sha256Prefix;
  values[kQueryStation] = query.station;
  values[kQueryBatch] = query.batch;
  if (query.limit) values[kQueryLimit] = std::to_string(*query.limit);
  values[kQueryOffset] = std::to_string(query.offset);
  return Select(QuerySql(SqlDialect::Postgres), values, records);
}

HistoryError PostgresHistoryStore::LatestPerAdapter(std::vector<HistoryRecord>& records) {
  return Select(LatestPerAdapterSql(SqlDialect::Postgres), {std::string(kOperationProgram)},
                records);
}

// The transaction's advisory lock on the record makes a second program with the same record wait
// for this one, and then see it: each statement of the transaction reads afresh. A connection
// given up on mid-write never commits, unless its COMMIT was already on the way.
HistoryError PostgresHistoryStore::AppendOnce(const HistoryRecord& record) {
  if (auto error = Reconnect()) return error;
  const auto holds = HoldsValues(record);
  const std::vector<std::optional<std::string>> identity(holds.begin(), holds.end());
  Result begin{Pq().PQexec(conn_, "BEGIN")};
  if (!Succeeded(begin.handle)) return Failure("cannot write the record");
  const auto rollBack = [this](const std::string& what) {
    auto error = Failure(what);
    Result rollback{Pq().PQexec(conn_, "ROLLBACK")};
    return error;
  };
  Result lock{Execute(conn_, "SELECT pg_advisory_xact_lock($1::bigint)", {RecordLockKey(record)})};
  if (!Succeeded(lock.handle)) return rollBack("cannot write the record");
  Result select{Execute(conn_, HoldsSql(SqlDialect::Postgres), identity)};
  if (!Succeeded(select.handle)) return rollBack("cannot read the history");
  if (Pq().PQntuples(select.handle) == 0) {
    Result insert{Execute(conn_, InsertSql(SqlDialect::Postgres), InsertValues(record))};
    if (!Succeeded(insert.handle)) return rollBack("cannot write the record");
  }
  Result commit{Pq().PQexec(conn_, "COMMIT")};
  if (!Succeeded(commit.handle)) return rollBack("cannot write the record");
  return std::nullopt;
}

}  // namespace tgu::history
