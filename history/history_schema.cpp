/*
 * Builds the SQL text for both dialects and turns records into bound values and rows back into
 * records. The order of kHistoryColumns ties these together: InsertSql numbers its parameters by
 * it, RecordValues supplies the values in it, and the SELECT lists return it with the ID last, for
 * ReadRecord to walk with a running index. A change to the columns therefore has to reach both
 * conversions at the same position. The statements join only the program's own constants; values
 * arrive through the numbered parameters.
 */
#include "history/history_schema.h"

#include "history/history_time.h"

namespace tgu::history {
namespace {

// "?3" or "$3::text": PostgreSQL cannot always infer a parameter's type from "IS NULL".
std::string Parameter(SqlDialect dialect, int number, const char* type = "text") {
  // Numbers start at 1 in both dialects, and a repeated number means the same bound value, so a
  // statement can use one parameter several times.
  const auto text = std::to_string(number);
  if (dialect == SqlDialect::Sqlite) return "?" + text;
  return "$" + text + "::" + type;
}

// Each column brings the comma after it and the ID closes the list, at index 22 (kIdColumn), so
// column i of a row is kHistoryColumns[i].
std::string SelectList() {
  std::string list;
  for (const auto& column : kHistoryColumns) list.append(column.name).append(", ");
  return list + "id";
}

std::string Table() {
  return kHistoryTable;
}

// A column's type; the ones added later default to empty, so that the rows already there, and
// older programs that name only the columns they know, still fit.
std::string ColumnType(SqlDialect dialect, const HistoryColumn& column) {
  const bool sqlite = dialect == SqlDialect::Sqlite;
  // Times sort as text; byte order keeps a server's collation out of it.
  std::string type = column.integer ? (sqlite ? " INTEGER NOT NULL" : " BIGINT NOT NULL")
                                    : (sqlite ? " TEXT NOT NULL" : " TEXT COLLATE \"C\" NOT NULL");
  // Without a default, adding a NOT NULL column to a table that already has rows would fail.
  if (column.since > 1) type += column.integer ? " DEFAULT 0" : " DEFAULT ''";
  return type;
}

}  // namespace

// A table that exists is left as it is, even one of an older schema; its later columns come from
// MigrationSql.
std::string CreateTableSql(SqlDialect dialect) {
  const bool sqlite = dialect == SqlDialect::Sqlite;
  std::string sql = "CREATE TABLE IF NOT EXISTS " + Table() + " (id " +
                    (sqlite ? "INTEGER PRIMARY KEY AUTOINCREMENT"
                            : "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY");
  for (const auto& column : kHistoryColumns) {
    sql.append(", ").append(column.name).append(ColumnType(dialect, column));
  }
  return sql + ")";
}

// From version 1 this gives two statements, for batch and log_file; from version 2 none. SQLite
// has no IF NOT EXISTS for a column, so there a second run over the same table fails: fromVersion
// must be the table's real version.
std::vector<std::string> MigrationSql(SqlDialect dialect, int fromVersion) {
  std::vector<std::string> statements;
  for (const auto& column : kHistoryColumns) {
    if (column.since <= fromVersion) continue;
    statements.push_back("ALTER TABLE " + Table() + " ADD COLUMN " +
                         (dialect == SqlDialect::Postgres ? "IF NOT EXISTS " : "") + column.name +
                         ColumnType(dialect, column));
  }
  return statements;
}

// The two columns compared for equality come before the time, so the newest row of one adapter and
// operation, which LatestPerAdapterSql looks up for each row, sits at one end of an index range.
std::string CreateIndexSql() {
  return "CREATE INDEX IF NOT EXISTS " + Table() + kHistoryIndexSuffix + " ON " + Table() +
         " (adapter_id, operation, start_utc)";
}

std::string InsertSql(SqlDialect dialect) {
  std::string names;
  std::string values;
  for (std::size_t i = 0; i < kHistoryColumns.size(); ++i) {
    const auto& column = kHistoryColumns[i];
    names.append(i ? ", " : "").append(column.name);
    // Index 0 becomes parameter 1, so start_utc is ?1 and log_file ?22. The ID is not named, which
    // leaves the database to assign it.
    values.append(i ? ", " : "")
        .append(Parameter(dialect, static_cast<int>(i + 1), column.integer ? "bigint" : "text"));
  }
  return "INSERT INTO " + Table() + " (" + names + ") VALUES (" + values + ")";
}

// Each filter is passed by a NULL parameter or by a match, so one statement serves every
// combination. The start is inclusive and the end exclusive, so adjoining periods share no record.
// The hash filter compares as many characters as were given: "ab12" checks the first four.
// Ordering by ID after the time gives records of the same millisecond a fixed order, which LIMIT
// and OFFSET need for pages that neither repeat nor skip rows.
std::string QuerySql(SqlDialect dialect) {
  const auto p = [dialect](QueryParameter parameter, const char* type = "text") {
    return Parameter(dialect, parameter + 1, type);
  };
  return "SELECT " + SelectList() + " FROM " + Table() + " WHERE (" + p(kQueryAdapterId) +
         " IS NULL OR adapter_id = " + p(kQueryAdapterId) + ") AND (" + p(kQuerySince) +
         " IS NULL OR start_utc >= " + p(kQuerySince) + ") AND (" + p(kQueryUntil) +
         " IS NULL OR start_utc < " + p(kQueryUntil) + ") AND (" + p(kQueryOperation) +
         " IS NULL OR operation = " + p(kQueryOperation) + ") AND (" + p(kQueryOutcome) +
         " IS NULL OR outcome = " + p(kQueryOutcome) + ") AND (" + p(kQuerySha256Prefix) +
         " IS NULL OR substr(file_sha256, 1, length(" + p(kQuerySha256Prefix) +
         ")) = " + p(kQuerySha256Prefix) + ") AND (" + p(kQueryStation) +
         " IS NULL OR station = " + p(kQueryStation) + ") AND (" + p(kQueryBatch) +
         " IS NULL OR batch = " + p(kQueryBatch) + ") ORDER BY start_utc DESC, id DESC LIMIT " +
         p(kQueryLimit, "bigint") + " OFFSET " + p(kQueryOffset, "bigint");
}

// The inner query picks one ID for each adapter: the latest start, and the highest ID where starts
// are equal. An adapter without a program operation gives no row.
std::string LatestPerAdapterSql(SqlDialect dialect) {
  const auto program = Parameter(dialect, 1);
  return "SELECT " + SelectList() + " FROM " + Table() + " h WHERE operation = " + program +
         " AND id = (SELECT l.id FROM " + Table() +
         " l WHERE l.adapter_id = h.adapter_id AND l.operation = " + program +
         " ORDER BY l.start_utc DESC, l.id DESC LIMIT 1) ORDER BY adapter_id";
}

// The parameter numbers follow the order of the array from HoldsValues; change the two together.
// Times are compared as text, so they must come from the same FormatUtcTime that RecordValues
// uses.
std::string HoldsSql(SqlDialect dialect) {
  const auto p = [dialect](int number) { return Parameter(dialect, number); };
  return "SELECT 1 FROM " + Table() + " WHERE adapter_id = " + p(1) + " AND operation = " + p(2) +
         " AND start_utc = " + p(3) + " AND end_utc = " + p(4) + " AND station = " + p(5) +
         " AND program = " + p(6) + " LIMIT 1";
}

std::array<std::string, 6> HoldsValues(const HistoryRecord& record) {
  return {record.adapterId,          record.operation, FormatUtcTime(record.start),
          FormatUtcTime(record.end), record.station,   record.program};
}

// Values are matched to columns by position alone: two text fields swapped here would compile and
// be stored under each other's names. The record's ID is left out, as in InsertSql.
std::array<HistoryValue, kHistoryColumns.size()> RecordValues(const HistoryRecord& r) {
  return {FormatUtcTime(r.start),
          FormatUtcTime(r.end),
          r.station,
          r.user,
          r.program,
          r.version,
          r.adapterId,
          r.ipBefore,
          r.ipAfter,
          r.networkInterface,
          r.operation,
          r.fileName,
          r.fileSize,
          r.fileSha256,
          r.recordsSent,
          r.recordsTotal,
          r.retransmissions,
          r.outcome,
          r.detail,
          std::int64_t{r.exitCode},
          r.batch,
          r.logFile};
}

HistoryRecord ReadRecord(const HistoryRow& row) {
  HistoryRecord r;
  std::size_t i = 0;
  // A time that cannot be parsed becomes the clock's epoch instead of failing the whole row.
  const auto time = [&row](std::size_t column) {
    return ParseUtcTime(row.Text(column)).value_or(HistoryClock::time_point{});
  };
  r.start = time(i++);
  r.end = time(i++);
  // These ten fields are columns 2 to 11, which leaves the index at 12, file_size, for the line
  // after the loop.
  for (auto* text : {&r.station, &r.user, &r.program, &r.version, &r.adapterId, &r.ipBefore,
                     &r.ipAfter, &r.networkInterface, &r.operation, &r.fileName}) {
    *text = row.Text(i++);
  }
  r.fileSize = row.Integer(i++);
  r.fileSha256 = row.Text(i++);
  r.recordsSent = row.Integer(i++);
  r.recordsTotal = row.Integer(i++);
  r.retransmissions = row.Integer(i++);
  r.outcome = row.Text(i++);
  r.detail = row.Text(i++);
  r.exitCode = static_cast<int>(row.Integer(i++));
  r.batch = row.Text(i++);
  r.logFile = row.Text(i++);
  // Read by its fixed index. A spooled row has no such column and gives 0, the value of a record
  // not yet written.
  r.id = row.Integer(kIdColumn);
  return r;
}

}  // namespace tgu::history
