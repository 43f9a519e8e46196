#pragma once
// The history table, the same in every store: its name, its columns in the order that both stores
// bind and read them, the schema's version, and the statements, written once for both dialects.
// Every value reaches SQL as a bound parameter.
#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "history/history_record.h"

namespace tgu::history {

inline constexpr const char* kHistoryTable = "tgu_history";
// The index's name is the table's with this after it.
inline constexpr const char* kHistoryIndexSuffix = "_adapter";
// Kept in a SQLite file's user_version; a later version migrates from it. Version 2 added the
// batch and the log file.
inline constexpr int kHistorySchemaVersion = 2;

struct HistoryColumn {
  const char* name;
  bool integer;
  // The schema version that added the column: a table of an older one gets it on opening, empty
  // in the records written before.
  int since = 1;
};

// The columns of HistoryRecord's fields after its ID, in the same order.
inline constexpr std::array<HistoryColumn, 22> kHistoryColumns = {{
    {"start_utc", false},    {"end_utc", false},        {"station", false},
    {"user_name", false},    {"program", false},        {"version", false},
    {"adapter_id", false},   {"ip_before", false},      {"ip_after", false},
    {"interface", false},    {"operation", false},      {"file_name", false},
    {"file_size", true},     {"file_sha256", false},    {"records_sent", true},
    {"records_total", true}, {"retransmissions", true}, {"outcome", false},
    {"detail", false},       {"exit_code", true},       {"batch", false, 2},
    {"log_file", false, 2},
}};
// A SELECT gives the ID after those columns.
inline constexpr std::size_t kIdColumn = kHistoryColumns.size();

enum class SqlDialect { Sqlite, Postgres };

// The parameters of the listing, in this order.
enum QueryParameter {
  kQueryAdapterId,
  kQuerySince,
  kQueryUntil,
  kQueryOperation,
  kQueryOutcome,
  kQuerySha256Prefix,
  kQueryStation,
  kQueryBatch,
  kQueryLimit,
  kQueryOffset,
  kQueryParameters  // how many
};

std::string CreateTableSql(SqlDialect dialect);
std::string CreateIndexSql();
// The statements that add the columns a table of schema `fromVersion` lacks, in order.
std::vector<std::string> MigrationSql(SqlDialect dialect, int fromVersion);
std::string InsertSql(SqlDialect dialect);
// The listing's filters are NULL when unset; its limit is NULL (PostgreSQL) or -1 (SQLite).
std::string QuerySql(SqlDialect dialect);
// One parameter: the program operation's name.
std::string LatestPerAdapterSql(SqlDialect dialect);
// A row when the table already holds the record that HoldsValues names: the same adapter,
// operation, start and end to the millisecond, station and program are the same operation.
std::string HoldsSql(SqlDialect dialect);
std::array<std::string, 6> HoldsValues(const HistoryRecord& record);

using HistoryValue = std::variant<std::string, std::int64_t>;
// A record's values for InsertSql, in the order of kHistoryColumns.
std::array<HistoryValue, kHistoryColumns.size()> RecordValues(const HistoryRecord& record);

// A row of a SELECT as a store reads it: column i as text or as an integer.
class HistoryRow {
 public:
  virtual ~HistoryRow() = default;
  virtual std::string Text(std::size_t column) const = 0;
  virtual std::int64_t Integer(std::size_t column) const = 0;
};
HistoryRecord ReadRecord(const HistoryRow& row);

}  // namespace tgu::history
