#include "cli/history_command.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "history/history_spool.h"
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

// "2026-12-16 23:57:17" from the stored "2026-12-16T23:57:17.123Z": a table is read, not parsed.
std::string ShortTime(history::HistoryClock::time_point time) {
  const std::string text = history::FormatUtcTime(time);
  std::string shown = text.substr(0, 19);
  if (shown.size() > 10) shown[10] = ' ';
  return shown;
}

// What the operation worked on: the image, or the address change.
std::string Subject(const HistoryRecord& record) {
  if (record.operation == history::kOperationSetIp) {
    return record.ipBefore + " -> " + record.ipAfter;
  }
  if (record.operation == history::kOperationProgram) {
    return record.fileName + " " + record.fileSha256.substr(0, kShortDigest);
  }
  return record.ipBefore;
}

std::string TableRow(const HistoryRecord& record) {
  char line[512];
  const std::string records =
      record.operation == history::kOperationProgram
          ? std::to_string(record.recordsSent) + "/" + std::to_string(record.recordsTotal)
          : "";
  std::snprintf(line, sizeof line, "%-19s  %-4s  %-9s  %-14s  %-34s  %-13s  %s",
                ShortTime(record.start).c_str(), record.adapterId.c_str(), record.operation.c_str(),
                record.outcome.c_str(), Subject(record).c_str(), records.c_str(),
                record.station.c_str());
  std::string text = line;
  if (!record.detail.empty()) text += "  " + record.detail;
  return text;
}

std::string TableHeader() {
  char line[256];
  std::snprintf(line, sizeof line, "%-19s  %-4s  %-9s  %-14s  %-34s  %-13s  %s", "START (UTC)",
                "ID", "OPERATION", "OUTCOME", "IMAGE OR ADDRESS", "RECORDS", "STATION");
  return line;
}

std::string LatestRow(const HistoryRecord& record) {
  char line[512];
  std::snprintf(line, sizeof line, "%-4s  %-14s  %-34s  %-19s  %s", record.adapterId.c_str(),
                record.outcome.c_str(), Subject(record).c_str(), ShortTime(record.end).c_str(),
                record.station.c_str());
  return line;
}

std::string LatestHeader() {
  char line[256];
  std::snprintf(line, sizeof line, "%-4s  %-14s  %-34s  %-19s  %s", "ID", "OUTCOME", "IMAGE",
                "PROGRAMMED (UTC)", "STATION");
  return line;
}

// "; 2 records wait in the spool PATH", or nothing when none waits.
std::string SpoolNote(std::size_t spooled, const std::filesystem::path& spool) {
  if (spooled == 0) return "";
  return "; " +
         (spooled == 1 ? std::string("1 record waits")
                       : std::to_string(spooled) + " records wait") +
         " in the spool " + spool.string();
}

}  // namespace

CommandResult ListHistory(const CliOptions& options, const history::HistoryLocation& location,
                          Output& output) {
  if (location.kind == history::HistoryKind::Off) {
    return Failure(kExitBadInput, "the history is off: nothing to list");
  }
  std::unique_ptr<history::HistoryStore> store;
  if (auto problem = history::OpenHistoryStore(location, store)) {
    CommandResult failure =
        Failure(kExitBadInput, "the history cannot be read: " + *problem +
                                   SpoolNote(SpooledCount(), history::DefaultSpoolPath()));
    failure.details["spooled"] = SpooledCount();
    return failure;
  }
  // What waits in the spool for this place is listed with the rest.
  const std::size_t spooled = DrainSpoolFor(location, store);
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
    if (options.historyLimit && records.size() > static_cast<std::size_t>(*options.historyLimit)) {
      records.resize(static_cast<std::size_t>(*options.historyLimit));
    }
  } else {
    history::HistoryQuery query;
    query.adapterId = options.historyId;
    if (options.historySince) query.since = history::ParseUtcTime(*options.historySince);
    query.operation = options.historyOperation;
    query.outcome = options.historyOutcome;
    query.limit = options.historyLimit;
    problem = store->Query(query, records);
  }
  WarnOfNotices(output, store->TakeNotices(), store->Where());
  if (problem) return Failure(kExitBadInput, "the history cannot be read: " + *problem);

  const bool csv = options.historyCsv;
  if (csv) {
    output.Row(HistoryCsvHeader(), "", {});
  } else if (!output.Json() && !records.empty()) {
    output.Row(options.historyLatest ? LatestHeader() : TableHeader(), "", {});
  }
  for (const HistoryRecord& record : records) {
    const std::string text = csv                     ? HistoryCsvRow(record)
                             : options.historyLatest ? LatestRow(record)
                                                     : TableRow(record);
    output.Row(text, "record", HistoryRecordJson(record));
  }
  CommandResult result{kExitSuccess,
                       records.empty()       ? std::string("no record")
                       : records.size() == 1 ? std::string("1 record")
                                             : std::to_string(records.size()) + " records",
                       nlohmann::ordered_json::object()};
  result.message += SpoolNote(spooled, history::DefaultSpoolPath());
  result.details["records"] = records.size();
  result.details["history"] = store->Where();
  result.details["spooled"] = spooled;
  // Standard output holds the CSV and nothing else.
  if (csv) result.message.clear();
  return result;
}

}  // namespace tgu::cli
