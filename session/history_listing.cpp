/*
 * Turns history records into JSON objects and CSV lines. HistoryRecordJson fixes the field names
 * and their order, and both CSV functions walk its result, so a field added there appears in the
 * header and in the rows alike.
 */
#include "session/history_listing.h"

#include "history/history_time.h"

namespace tgu::cli {

// Text holding a comma, a quote, CR or LF is wrapped in quotes and its inner quotes are doubled,
// so a"b becomes "a""b"; other text comes back unchanged.
std::string HistoryCsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

nlohmann::ordered_json HistoryRecordJson(const history::HistoryRecord& record) {
  return {{"start", history::FormatUtcTime(record.start)},
          {"end", history::FormatUtcTime(record.end)},
          {"station", record.station},
          {"user", record.user},
          {"program", record.program},
          {"version", record.version},
          {"id", record.adapterId},
          {"ip_before", record.ipBefore},
          {"ip_after", record.ipAfter},
          {"interface", record.networkInterface},
          {"operation", record.operation},
          {"file", record.fileName},
          {"file_size", record.fileSize},
          {"sha256", record.fileSha256},
          {"records", record.recordsSent},
          {"records_total", record.recordsTotal},
          {"retransmissions", record.retransmissions},
          {"outcome", record.outcome},
          {"detail", record.detail},
          {"exit", record.exitCode},
          {"batch", record.batch},
          {"log_file", record.logFile}};
}

std::string HistoryCsvHeader() {
  std::string header;
  const nlohmann::ordered_json fields = HistoryRecordJson(history::HistoryRecord{});
  for (const auto& [key, value] : fields.items()) {
    header += (header.empty() ? "" : ",") + key;
  }
  return header;
}

std::string HistoryCsvRow(const history::HistoryRecord& record) {
  std::string row;
  // A flag rather than a test for an empty row: if the leading field were empty, its comma would
  // be dropped and the columns would shift.
  bool first = true;
  const nlohmann::ordered_json fields = HistoryRecordJson(record);
  for (const auto& [key, value] : fields.items()) {
    row += first ? "" : ",";
    first = false;
    row += value.is_string() ? HistoryCsvField(value.get<std::string>()) : value.dump();
  }
  return row;
}

}  // namespace tgu::cli
