/*
 * Turns the result of each adapter's run into a line of a CSV or JSON Lines report, and reads such
 * a report back to find the adapters that did not complete. The ending of the path picks the
 * format on both sides, so a report renamed to another kind is parsed as the wrong one. Writing
 * and reading share the outcome words and the "id" and "outcome" names, which have to change
 * together. Opening a report throws on failure, while writing a row or reading a report hands back
 * the error text.
 */
#include "cli/fleet_report.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace tgu::cli {
namespace {

// The order must match the fields array in FormatReportRow, which fills CSV rows by position; the
// JSON keys there repeat these names.
constexpr const char* kColumns[] = {
    "id",    "ip",  "file",    "sha256",  "records_sent", "records_total", "retransmissions",
    "start", "end", "seconds", "outcome", "detail",       "exit"};

bool EndsWithNoCase(const std::string& text, std::string_view suffix) {
  // Without this check the backward comparison would run past the start of a text shorter than the
  // suffix.
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(), [](char a, char b) {
    // tolower is undefined for negative values, which a plain char holding a non-ASCII byte can
    // have.
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

// A field as RFC 4180 has it: quoted when it holds a separator, a quote or a line break.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char character : text) {
    // A quote inside the field is doubled, so a,"b" is written as "a,""b""" and ParseCsv gets the
    // same text back.
    if (character == '"') quoted += '"';
    quoted += character;
  }
  return quoted + '"';
}

// Three decimals for the CSV, so 12.3456 becomes 12.346; the JSON row carries the number itself.
std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

// The records of a CSV text: fields split at commas outside quotes, records at line breaks
// outside quotes; quotes doubled inside a quoted field stand for one.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false;
  // Tells a record whose fields are empty from a line with nothing on it: a line holding just ""
  // is a record with one empty field, a blank line is none.
  bool any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char character = text[i];
    if (quoted) {
      if (character != '"') {
        field += character;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        // Steps over the second quote of the pair, which would otherwise be taken as the closing
        // one.
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    if (character == '"') {
      quoted = true;
      any = true;
    } else if (character == ',') {
      record.push_back(std::move(field));
      field.clear();
      any = true;
    } else if (character == '\n' || character == '\r') {
      // CR, LF and CR LF each end a record, so a report saved again with other line endings still
      // reads.
      if (character == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      if (any || !field.empty()) {
        record.push_back(std::move(field));
        records.push_back(std::move(record));
      }
      field.clear();
      record.clear();
      any = false;
    } else {
      field += character;
      any = true;
    }
  }
  // The last record may lack a line break; without this step its row would be lost.
  if (any || !field.empty()) {
    record.push_back(std::move(field));
    records.push_back(std::move(record));
  }
  return records;
}

// Adds the ID unless it is there already; false when the text is no adapter ID.
bool AddUnfinished(std::vector<AdapterId>& ids, const std::string& idText) {
  const auto id = ParseIdText(idText);
  if (!id) return false;
  // An adapter listed in several unfinished rows is returned once, at the place where it first
  // appeared.
  if (std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
  return true;
}

// Columns are found by their names in the header, so added or reordered columns do no harm. A
// report with a header and no rows gives an empty list, not an error.
std::variant<std::vector<AdapterId>, std::string> UnfinishedFromCsv(const std::string& path,
                                                                    const std::string& text) {
  const auto records = ParseCsv(text);
  if (records.empty()) return path + ": is empty";
  const auto& header = records.front();
  const auto column = [&header](std::string_view name) {
    // A missing name yields header.size(), which the check below recognises as not found.
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  const std::size_t idColumn = column("id");
  const std::size_t outcomeColumn = column("outcome");
  if (idColumn >= header.size() || outcomeColumn >= header.size()) {
    return path + ": not a tgu-cli report (no \"id\" and \"outcome\" columns)";
  }
  std::vector<AdapterId> ids;
  for (std::size_t line = 1; line < records.size(); ++line) {
    const auto& record = records[line];
    if (record.size() <= std::max(idColumn, outcomeColumn)) {
      // Counts parsed records with the header as row 1. Blank lines are dropped and quoted fields
      // may span lines, so this can differ from the line number in an editor.
      return path + ": row " + std::to_string(line + 1) + " has too few fields";
    }
    // Whatever is not exactly "complete" counts as unfinished, an unknown word included. A
    // complete row does not take out an ID that another row added.
    if (record[outcomeColumn] == FleetOutcomeName(FleetOutcome::Complete)) continue;
    if (!AddUnfinished(ids, record[idColumn])) {
      return path + ": row " + std::to_string(line + 1) + ": '" + record[idColumn] +
             "' is not an adapter ID";
    }
  }
  return ids;
}

std::variant<std::vector<AdapterId>, std::string> UnfinishedFromJsonLines(const std::string& path,
                                                                          const std::string& text) {
  std::vector<AdapterId> ids;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    // Blank lines are skipped but counted, so the number in an error message is the line in the
    // file.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // With exceptions turned off, malformed JSON comes back as a discarded value, tested next.
    const auto row = nlohmann::json::parse(line, nullptr, false);
    // The order matters: the keys may be read from the const row only once it is known to be an
    // object that contains them.
    if (row.is_discarded() || !row.is_object() || !row.contains("id") || !row.contains("outcome") ||
        !row["id"].is_string() || !row["outcome"].is_string()) {
      return path + ": line " + std::to_string(number) +
             " is not a report row (an object with \"id\" and \"outcome\")";
    }
    if (row["outcome"].get<std::string>() == FleetOutcomeName(FleetOutcome::Complete)) continue;
    if (!AddUnfinished(ids, row["id"].get<std::string>())) {
      return path + ": line " + std::to_string(number) + ": '" + row["id"].get<std::string>() +
             "' is not an adapter ID";
    }
  }
  // Applies to a file of zero bytes; one with nothing but blank lines gives an empty list.
  if (number == 0) return path + ": is empty";
  return ids;
}

}  // namespace

const char* FleetOutcomeName(FleetOutcome outcome) {
  switch (outcome) {
    case FleetOutcome::Complete:
      return "complete";
    case FleetOutcome::AdapterError:
      return "adapter-error";
    case FleetOutcome::NoAnswer:
      return "no-answer";
    case FleetOutcome::LocalFailure:
      return "local-failure";
    case FleetOutcome::Interrupted:
      return "interrupted";
    case FleetOutcome::Conflict:
      return "conflict";
  }
  // Reached for a value outside the enumerators; the word is not "complete", so the adapter counts
  // as unfinished when the report is read.
  return "interrupted";
}

ReportFormat ReportFormatFor(const std::string& path) {
  return EndsWithNoCase(path, ".jsonl") || EndsWithNoCase(path, ".json") ? ReportFormat::JsonLines
                                                                         : ReportFormat::Csv;
}

std::string UtcTimestamp(std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  // floor keeps the milliseconds within 0 to 999 even before 1970: -1.5 s splits into -2 s and 500
  // ms, where truncation would give -1 s and -500 ms.
  const auto whole = std::chrono::floor<std::chrono::seconds>(since);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - whole).count();
  const std::time_t seconds = static_cast<std::time_t>(whole.count());
  std::tm parts{};
#ifdef _WIN32
  gmtime_s(&parts, &seconds);
#else
  gmtime_r(&seconds, &parts);
#endif
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(millis));
  return text;
}

std::string ReportCsvHeader() {
  std::string line;
  for (const char* column : kColumns) {
    if (!line.empty()) line += ',';
    line += column;
  }
  return line;
}

std::string FormatReportRow(const ReportRow& row, ReportFormat format) {
  if (format == ReportFormat::JsonLines) {
    // The ordered type keeps the keys in the order given here. Line breaks inside strings are
    // escaped, so a row stays on one line, as the reader requires.
    const nlohmann::ordered_json object = {{"id", row.id},
                                           {"ip", row.ip},
                                           {"file", row.file},
                                           {"sha256", row.sha256},
                                           {"records_sent", row.recordsSent},
                                           {"records_total", row.recordsTotal},
                                           {"retransmissions", row.retransmissions},
                                           {"start", row.start},
                                           {"end", row.end},
                                           {"seconds", row.seconds},
                                           {"outcome", FleetOutcomeName(row.outcome)},
                                           {"detail", row.detail},
                                           {"exit", row.exit}};
    // File names need not be UTF-8; a stray byte must not cost the row.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  const std::string fields[] = {row.id,
                                row.ip,
                                row.file,
                                row.sha256,
                                std::to_string(row.recordsSent),
                                std::to_string(row.recordsTotal),
                                std::to_string(row.retransmissions),
                                row.start,
                                row.end,
                                SecondsText(row.seconds),
                                FleetOutcomeName(row.outcome),
                                row.detail,
                                std::to_string(row.exit)};
  std::string line;
  for (const std::string& field : fields) {
    // Comparing addresses finds the first field; testing for an empty line would lose the comma
    // after an empty ID.
    if (&field != &fields[0]) line += ',';
    line += CsvField(field);
  }
  return line;
}

ReportWriter::ReportWriter(const std::string& path) : path_(path), format_(ReportFormatFor(path)) {
  // Truncates an existing file, so a report to be read from the same path must be read first.
  // Binary mode keeps the line endings exactly as written here.
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    throw ReportError(path + ": cannot be written: " + std::strerror(errno));
  }
  if (format_ == ReportFormat::Csv) {
    const std::string header = ReportCsvHeader() + "\r\n";
    // The flush brings a write error out now, before any row depends on the file.
    if (std::fputs(header.c_str(), file_) == EOF || std::fflush(file_) != 0) {
      // The destructor does not run when a constructor throws, so the file has to be closed here.
      std::fclose(file_);
      file_ = nullptr;
      throw ReportError(path + ": cannot be written");
    }
  }
}

ReportWriter::~ReportWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

std::optional<std::string> ReportWriter::Write(const ReportRow& row) {
  const std::string line =
      FormatReportRow(row, format_) + (format_ == ReportFormat::Csv ? "\r\n" : "\n");
  // Keeps rows from different threads whole and errno handling in one piece; formatting needs no
  // lock and is done before it.
  const std::lock_guard lock(mutex_);
  errno = 0;
  const bool written = std::fwrite(line.data(), 1, line.size(), file_) == line.size();
  // Flushing after every row hands it to the system at once, so finished rows survive if the
  // process dies later.
  if (std::fflush(file_) == 0 && written) return std::nullopt;
  // errno was cleared above, so a nonzero value belongs to this write; EIO stands in when the
  // library set none.
  const int error = errno != 0 ? errno : EIO;
  return path_ + ": cannot be written: " + std::strerror(error);
}

std::variant<std::vector<AdapterId>, std::string> ReadUnfinishedAdapters(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return path + ": cannot be read";
  std::ostringstream text;
  text << file.rdbuf();
  // An empty file sets a failure flag on the string stream, not on this one, so it passes here and
  // the parser reports it as empty.
  if (file.bad()) return path + ": cannot be read";
  return ReportFormatFor(path) == ReportFormat::JsonLines
             ? UnfinishedFromJsonLines(path, text.str())
             : UnfinishedFromCsv(path, text.str());
}

}  // namespace tgu::cli
