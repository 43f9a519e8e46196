/*
 * Lists the history as a table, CSV or JSON rows, or sums it up by group. ListHistory opens the
 * store, takes in what waits in the spool, reads either the latest record of each adapter or a
 * filtered query, and then prints the records itself or hands them to Summary. Rows go out through
 * Output as ready text together with JSON fields, and the returned CommandResult carries the
 * closing message and totals. Headers and rows are built in pairs that have to agree in column
 * order and width.
 */
#include "cli/history_command.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <vector>

#include "history/history_spool.h"
#include "history/history_summary.h"
#include "history/history_time.h"
#include "history/open_history_store.h"
#include "session/history_listing.h"
#include "session/history_recording.h"

namespace tgu::cli {
namespace {

using history::HistoryRecord;

// Enough of the SHA-256 to tell images apart at a glance.
constexpr std::size_t kShortDigest = 12;

CommandResult Failure(int exit, std::string message) {
  return CommandResult{exit, std::move(message), nlohmann::ordered_json::object()};
}

// "2026-12-16 23:57:17 +0100", or "... UTC" with --utc: a table is read, not parsed.
std::string ShortTime(history::HistoryClock::time_point time, bool utc) {
  return history::FormatShownTime(time, utc);
}

// What the operation worked on: the image, or the address change.
std::string Subject(const HistoryRecord& record) {
  if (record.operation == history::kOperationSetIp) {
    return record.ipBefore + " -> " + record.ipAfter;
  }
  if (record.operation == history::kOperationProgram) {
    // The name is enough to read; the path stays in the record, --csv and --json.
    return history::FileNameOnly(record.fileName) + " " + record.fileSha256.substr(0, kShortDigest);
  }
  return record.ipBefore;
}

// The widths are minimums: a longer value pushes the later columns right instead of losing its
// end. snprintf cuts the line as a whole at 511 characters; detail is appended afterwards, outside
// that limit.
std::string TableRow(const HistoryRecord& record, bool utc) {
  char line[512];
  const std::string records =
      record.operation == history::kOperationProgram
          ? std::to_string(record.recordsSent) + "/" + std::to_string(record.recordsTotal)
          : "";
  std::snprintf(line, sizeof line, "%-25s  %-4s  %-9s  %-14s  %-34s  %-13s  %-12s  %s",
                ShortTime(record.start, utc).c_str(), record.adapterId.c_str(),
                record.operation.c_str(), record.outcome.c_str(), Subject(record).c_str(),
                records.c_str(), record.batch.empty() ? "-" : record.batch.c_str(),
                record.station.c_str());
  std::string text = line;
  if (!record.detail.empty()) text += "  " + record.detail;
  return text;
}

// Uses the same widths as TableRow; a change to one format has to be made in the other.
std::string TableHeader() {
  char line[256];
  std::snprintf(line, sizeof line, "%-25s  %-4s  %-9s  %-14s  %-34s  %-13s  %-12s  %s", "START",
                "ID", "OPERATION", "OUTCOME", "IMAGE OR ADDRESS", "RECORDS", "BATCH", "STATION");
  return line;
}

// Shows record.end, under PROGRAMMED, where TableRow shows record.start. Its widths are repeated
// in LatestHeader.
std::string LatestRow(const HistoryRecord& record, bool utc) {
  char line[512];
  std::snprintf(line, sizeof line, "%-4s  %-14s  %-34s  %-25s  %s", record.adapterId.c_str(),
                record.outcome.c_str(), Subject(record).c_str(), ShortTime(record.end, utc).c_str(),
                record.station.c_str());
  return line;
}

std::string LatestHeader() {
  char line[256];
  std::snprintf(line, sizeof line, "%-4s  %-14s  %-34s  %-25s  %s", "ID", "OUTCOME", "IMAGE",
                "PROGRAMMED", "STATION");
  return line;
}

// "; 2 records wait in the spool PATH", or nothing when none waits.
std::string SpoolNote(std::size_t spooled, const std::filesystem::path& spool) {
  // The text opens with a semicolon because callers append it to a finished message; with 0 they
  // append nothing.
  if (spooled == 0) return "";
  return "; " +
         (spooled == 1 ? std::string("1 record waits")
                       : std::to_string(spooled) + " records wait") +
         " in the spool " + spool.string();
}

// The outcomes a summary counts as failures, in its columns' order; any other one counts in
// "other".
constexpr const char* kFailedOutcomes[] = {history::kOutcomeAdapterError,
                                           history::kOutcomeNoAnswer,
                                           history::kOutcomeLocalFailure,
                                           history::kOutcomeInterrupted,
                                           "deadline",
                                           "conflict"};

// Rounds for display: 12.3456 with 3 decimals gives 12.346. The buffer holds 31 characters, and a
// longer number would be cut.
std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// "adapter-error 2, no-answer 1", or "-".
std::string FailedText(const history::SummaryGroup& group) {
  std::string text;
  for (const auto& [outcome, count] : group.failed) {
    text += (text.empty() ? "" : ", ") + outcome + " " + std::to_string(count);
  }
  return text.empty() ? "-" : text;
}

// Compares each outcome with kFailedOutcomes by content and adds up those that match none. With
// deadline 2 and an unlisted outcome 3 the result is 3, so the CSV's failure columns together
// still account for every failure.
std::int64_t OtherFailed(const history::SummaryGroup& group) {
  std::int64_t other = 0;
  for (const auto& [outcome, count] : group.failed) {
    bool known = false;
    for (const char* name : kFailedOutcomes) known = known || outcome == name;
    if (!known) other += count;
  }
  return other;
}

// Gives the numbers unrounded, and under failed only the outcomes the group has; the CSV row
// rounds them and writes a 0 for a listed outcome that is absent.
nlohmann::ordered_json GroupJson(const history::SummaryGroup& group, const char* by) {
  nlohmann::ordered_json failed = nlohmann::ordered_json::object();
  for (const auto& [outcome, count] : group.failed) failed[outcome] = count;
  return {{"by", by},
          {"group", group.key},
          {"units", group.units},
          {"complete", group.complete},
          {"failed", failed},
          {"yield_percent", group.yieldPercent},
          {"median_seconds", group.medianSeconds},
          {"p95_seconds", group.p95Seconds}};
}

// The column order is shared with SummaryCsvRow: three leading columns, one for each entry of
// kFailedOutcomes, then four, 13 in all. Both loop over the same array, so an outcome added there
// shifts header and rows alike.
std::string SummaryCsvHeader(const char* by) {
  std::string header = std::string(by) + ",units,complete";
  for (const char* outcome : kFailedOutcomes) header += std::string(",") + outcome;
  return header + ",other,yield_percent,median_seconds,p95_seconds";
}

// The key is the only free text in the row, so it alone goes through HistoryCsvField. An outcome
// without an entry is written as 0, to keep the columns in place.
std::string SummaryCsvRow(const history::SummaryGroup& group) {
  std::string row = HistoryCsvField(group.key) + "," + std::to_string(group.units) + "," +
                    std::to_string(group.complete);
  for (const char* outcome : kFailedOutcomes) {
    const auto found = group.failed.find(outcome);
    row += "," + std::to_string(found == group.failed.end() ? 0 : found->second);
  }
  return row + "," + std::to_string(OtherFailed(group)) + "," + Fixed(group.yieldPercent, 1) + "," +
         Fixed(group.medianSeconds, 3) + "," + Fixed(group.p95Seconds, 3);
}

// Shared by header and row, so that their columns stay aligned. The fields are all strings, which
// is why numbers are turned into text first; the last has no width, as the list of failures varies
// in length.
constexpr const char* kSummaryFormat = "%-26s  %5s  %8s  %6s  %8s  %8s  %s";

std::string SummaryHeader(const char* by) {
  std::string name = by;
  // toupper is undefined for most negative values, which a plain char can hold, hence the cast to
  // unsigned char.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  char line[256];
  std::snprintf(line, sizeof line, kSummaryFormat, name.c_str(), "UNITS", "COMPLETE", "YIELD",
                "MEDIAN S", "P95 S", "FAILED");
  return line;
}

std::string SummaryRow(const history::SummaryGroup& group) {
  char line[512];
  std::snprintf(line, sizeof line, kSummaryFormat, group.key.c_str(),
                std::to_string(group.units).c_str(), std::to_string(group.complete).c_str(),
                (Fixed(group.yieldPercent, 1) + "%").c_str(), Fixed(group.medianSeconds, 1).c_str(),
                Fixed(group.p95Seconds, 1).c_str(), FailedText(group).c_str());
  return line;
}

CommandResult Summary(const CliOptions& options, const std::vector<HistoryRecord>& records,
                      const std::string& where, std::size_t spooled, Output& output) {
  const char* by = history::SummaryGroupingName(options.historyBy);
  const auto groups = history::SummarizeHistory(records, options.historyBy, options.historyUtc);
  // The CSV header is printed even without a group, so that an empty result still has its columns;
  // the table's header is left out then, and with JSON.
  if (options.historyCsv) {
    output.Row(SummaryCsvHeader(by), "", {});
  } else if (!output.Json() && !groups.empty()) {
    output.Row(SummaryHeader(by), "", {});
  }
  std::int64_t units = 0;
  std::int64_t complete = 0;
  for (const auto& group : groups) {
    units += group.units;
    complete += group.complete;
    output.Row(options.historyCsv ? SummaryCsvRow(group) : SummaryRow(group), "group",
               GroupJson(group, by));
  }
  // Two groups of 5 and 7 units with 4 and 7 complete give "12 units, 11 complete, in 2 groups by"
  // and the grouping's name.
  CommandResult result{kExitSuccess,
                       std::to_string(units) + (units == 1 ? " unit" : " units") + ", " +
                           std::to_string(complete) + " complete, in " +
                           std::to_string(groups.size()) +
                           (groups.size() == 1 ? " group" : " groups") + " by " + by,
                       nlohmann::ordered_json::object()};
  result.message += SpoolNote(spooled, history::DefaultSpoolPath());
  result.details["groups"] = groups.size();
  result.details["units"] = units;
  result.details["complete"] = complete;
  result.details["history"] = where;
  result.details["spooled"] = spooled;
  if (options.historyCsv) result.message.clear();
  return result;
}

}  // namespace

CommandResult ListHistory(const CliOptions& options, const history::HistoryLocation& location,
                          Output& output) {
  if (location.kind == history::HistoryKind::Off) {
    return Failure(kExitBadInput, "the history is off: nothing to list");
  }
  std::unique_ptr<history::HistoryStore> store;
  if (auto problem = history::OpenHistoryStore(location, store)) {
    // Nothing was drained yet, so the count is asked of the spool itself.
    CommandResult failure =
        Failure(kExitBadInput, "the history cannot be read: " + *problem +
                                   SpoolNote(SpooledCount(), history::DefaultSpoolPath()));
    failure.details["spooled"] = SpooledCount();
    return failure;
  }
  // What waits in the spool for this place is listed with the rest.
  const std::size_t spooled = DrainSpoolFor(location, store);
  // If store is empty after the drain it is opened anew, since everything below dereferences it.
  if (!store) {
    if (auto problem = history::OpenHistoryStore(location, store)) {
      return Failure(kExitBadInput, "the history cannot be read: " + *problem +
                                        SpoolNote(spooled, history::DefaultSpoolPath()));
    }
  }
  std::vector<HistoryRecord> records;
  history::HistoryError problem;
  if (options.historyLatest) {
    problem = store->LatestPerAdapter(records);
    // In this branch the limit is the only filter applied, and only after the read. The comparison
    // lets resize do nothing but shrink; growing would add blank records.
    if (options.historyLimit && records.size() > static_cast<std::size_t>(*options.historyLimit)) {
      records.resize(static_cast<std::size_t>(*options.historyLimit));
    }
  } else {
    history::HistoryQuery query;
    query.adapterId = options.historyId;
    if (options.historySince) query.since = history::ParseUtcTime(*options.historySince);
    if (options.historyUntil) query.until = history::ParseUtcTime(*options.historyUntil);
    // A summary is of program runs; --operation cannot make it of anything else.
    query.operation =
        options.historySummary ? std::string(history::kOperationProgram) : options.historyOperation;
    query.outcome = options.historyOutcome;
    query.sha256Prefix = options.historySha256;
    query.station = options.historyStation;
    query.batch = options.historyBatch;
    // For a summary the limit works before the grouping: it bounds the runs that are counted, not
    // the groups printed.
    query.limit = options.historyLimit;
    problem = store->Query(query, records);
  }
  // Notices are passed on before problem is looked at, so those of a failed read are shown as
  // well.
  WarnOfNotices(output, store->TakeNotices(), store->Where());
  if (problem) return Failure(kExitBadInput, "the history cannot be read: " + *problem);

  const bool csv = options.historyCsv;
  if (options.historySummary) return Summary(options, records, store->Where(), spooled, output);
  if (csv) {
    output.Row(HistoryCsvHeader(), "", {});
  } else if (!output.Json() && !records.empty()) {
    output.Row(options.historyLatest ? LatestHeader() : TableHeader(), "", {});
  }
  for (const HistoryRecord& record : records) {
    // CSV takes precedence over the latest layout, and the JSON fields are the same for all three
    // texts.
    const std::string text = csv                     ? HistoryCsvRow(record)
                             : options.historyLatest ? LatestRow(record, options.historyUtc)
                                                     : TableRow(record, options.historyUtc);
    output.Row(text, "record", HistoryRecordJson(record));
  }
  CommandResult result{kExitSuccess,
                       records.empty()       ? std::string("no record")
                       : records.size() == 1 ? std::string("1 record")
                                             : std::to_string(records.size()) + " records",
                       nlohmann::ordered_json::object()};
  // Gives, for example, "no record; 1 record waits in the spool" and its path, so an empty list
  // still tells of records that are not in the store.
  result.message += SpoolNote(spooled, history::DefaultSpoolPath());
  result.details["records"] = records.size();
  result.details["history"] = store->Where();
  result.details["spooled"] = spooled;
  // Standard output holds the CSV and nothing else.
  if (csv) result.message.clear();
  return result;
}

}  // namespace tgu::cli
