/*
 * Formats report rows, appends them to a file that stays open, and reads a report back into a list
 * of adapter IDs. The path's extension alone picks the format on both sides, so a renamed report
 * may be read wrongly. FormatReportRow makes the line and ReportFile::Append writes it, after
 * checking that the path still leads to the open file. Reading checks the file, loads it up to a
 * limit, drops a byte-order mark and picks one of two scanners; each returns a message in place of
 * the list at the first malformed row. Both sides share FleetOutcomeName's words, so changing one
 * changes how existing reports are read.
 */
#include "fleet/fleet_report.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "fleet/printable_text.h"
#include "fleet/report_file_check.h"

#ifdef _WIN32
#include <filesystem>
#else
#include <stdio.h>
#include <sys/stat.h>
#endif

namespace tgu::cli {
namespace {

// The order must match the CsvLine call in FormatReportRow, where nothing ties a value to its
// column. The JSON keys there repeat these names by hand, so a new column needs a change in all
// three places.
constexpr const char* kColumns[] = {
    "id",    "ip",  "file",    "sha256",  "records_sent", "records_total", "retransmissions",
    "start", "end", "seconds", "outcome", "detail",       "exit",          "interface",
    "batch"};

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
// ReadAtMost tests its limit after each chunk, so the text it holds can pass the limit by no more
// than this.
constexpr std::size_t kReadChunk = 64 * 1024;

bool EndsWithNoCase(const std::string& text, std::string_view suffix) {
  // Must come before the comparison, which runs over the whole suffix and would read past the
  // beginning of a shorter text.
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(), [](char a, char b) {
    // The casts matter for paths with bytes above 127: tolower is undefined for the negative
    // values that a signed char would give.
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

// A field as RFC 4180 has it: quoted when it holds a separator, a quote or a line break.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char character : text) {
    // The text 5" disk, old becomes "5"" disk, old" in the file, and ScanCsv turns it back.
    if (character == '"') quoted += '"';
    quoted += character;
  }
  return quoted + '"';
}

// Rounds to milliseconds, so 12.3456 is written as 12.346; the JSON line carries the number
// unrounded.
std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

// Splits a CSV text into records, holding one field at a time: fields end at commas outside
// quotes, records at line breaks outside quotes; quotes doubled inside a quoted field stand for
// one; a blank line is no record. onField(index, field) sees every field, onRecord(fieldCount)
// every record's end, and stops the scan by returning false.
template <typename OnField, typename OnRecord>
void ScanCsv(std::string_view text, OnField onField, OnRecord onRecord) {
  std::string field;
  std::size_t index = 0;
  bool quoted = false;
  // True once the current record has shown a character that counts, even if its fields are empty.
  // It tells a record holding only a comma or an empty pair of quotes from a blank line.
  bool any = false;
  const auto endField = [&] {
    onField(index++, field);
    // onField may move the text out, so this also brings a moved-from string back to a known
    // state.
    field.clear();
  };
  const auto endRecord = [&] {
    // No comma follows a record's last field, so it is closed here before the fields are counted.
    endField();
    const std::size_t count = std::exchange(index, 0);
    any = false;
    return onRecord(count);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char character = text[i];
    if (quoted) {
      if (character != '"') {
        // Commas and line breaks inside quotes are plain text, so a detail that spans two lines
        // stays one field.
        field += character;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        // Takes both quotes in one step and stays inside the field: "a""b" gives a"b.
        field += '"';
        ++i;
      } else {
        // Ends the quoted part, not the field: what follows up to the next comma or line break is
        // still added.
        quoted = false;
      }
      continue;
    }
    if (character == '"') {
      // A quote opens a quoted part in the middle of a field too: ab"c,d" is the one field abc,d.
      quoted = true;
      any = true;
    } else if (character == ',') {
      endField();
      any = true;
    } else if (character == '\n' || character == '\r') {
      if (character == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      // CR, LF and CR LF each end a record. With nothing seen since the last break the line is
      // blank, and onRecord does not hear of it.
      if ((any || !field.empty()) && !endRecord()) return;
    } else {
      field += character;
      any = true;
    }
  }
  // A last record without a line break still counts. A quote left open has taken the rest of the
  // text into its field, and that record ends here too.
  if (any || !field.empty()) endRecord();
}

// Adds the ID unless it is there already; false when the text is no adapter ID.
bool AddUnfinished(std::vector<AdapterId>& ids, const std::string& idText) {
  const auto id = ParseIdText(idText);
  if (!id) return false;
  // An ID that is there already keeps its first place and still gives true; false is kept for text
  // that does not parse, which ends the reading in both scanners.
  if (std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
  return true;
}

// Finds its two columns by name in the first record, so other columns may be added or moved. The
// two callbacks share state: onField fills id and outcome for the current record, and onRecord
// judges them once the record is complete.
std::variant<std::vector<AdapterId>, std::string> UnfinishedFromCsv(const std::string& name,
                                                                    std::string_view text) {
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::size_t idColumn = kNone;
  std::size_t outcomeColumn = kNone;
  // Counts the header as row 1 and leaves out blank lines, so the row number in a message can be
  // lower than the line an editor shows.
  std::size_t records = 0;
  std::string id;
  std::string outcome;
  std::vector<AdapterId> ids;
  std::optional<std::string> problem;
  const auto onField = [&](std::size_t index, std::string& field) {
    // Still 0 while the header's fields arrive, because onRecord raises it only after the record's
    // last field. Of two columns with the same name the first is used.
    if (records == 0) {
      if (field == "id" && idColumn == kNone) idColumn = index;
      if (field == "outcome" && outcomeColumn == kNone) outcomeColumn = index;
    } else if (index == idColumn) {
      id = std::move(field);
    } else if (index == outcomeColumn) {
      outcome = std::move(field);
    }
  };
  const auto onRecord = [&](std::size_t fields) {
    if (++records == 1) {
      if (idColumn != kNone && outcomeColumn != kNone) return true;
      problem = name + ": not a tgu-cli report (no \"id\" and \"outcome\" columns)";
      return false;
    }
    // Without this a short row would be judged by the id or outcome left from the row before. With
    // "id" at index 0 and "outcome" at index 10, a row needs at least 11 fields.
    if (fields <= std::max(idColumn, outcomeColumn)) {
      problem = name + ": row " + std::to_string(records) + " has too few fields";
      return false;
    }
    // The outcome is tested first, so the ID of a row that is done is not even parsed.
    if (FleetOutcomeDone(outcome) || AddUnfinished(ids, id)) return true;
    problem = name + ": row " + std::to_string(records) + ": '" + PrintableText(id) +
              "' is not an adapter ID";
    return false;
  };
  ScanCsv(text, onField, onRecord);
  // ScanCsv returns nothing, so the callbacks leave their reason here. A header without rows is no
  // problem: it gives an empty list.
  if (problem) return *problem;
  if (records == 0) return name + ": is empty";
  return ids;
}

// The two fields of a JSON line that a report row needs, read as the line is parsed, without
// building its value: a line of deep nesting costs no more memory than its text.
class RowFields : public nlohmann::json::json_sax_t {
 public:
  // An object with string values for "id" and "outcome" (the last of a repeated key counts).
  bool IsRow() const { return object_ && id_ && outcome_; }
  // Id and Outcome may be called only after IsRow() has returned true; the optionals can be empty
  // before that.
  const std::string& Id() const { return *id_; }
  const std::string& Outcome() const { return *outcome_; }

  // A value that is not a string clears what an earlier key of the same name gave:
  // {"id":"00A1","id":7} is no row.
  bool null() override { return Value(std::nullopt); }
  bool boolean(bool) override { return Value(std::nullopt); }
  bool number_integer(number_integer_t) override { return Value(std::nullopt); }
  bool number_unsigned(number_unsigned_t) override { return Value(std::nullopt); }
  bool number_float(number_float_t, const string_t&) override { return Value(std::nullopt); }
  bool string(string_t& text) override { return depth_ == 1 ? Value(std::move(text)) : true; }
  bool binary(binary_t&) override { return Value(std::nullopt); }
  bool start_object(std::size_t) override {
    // Only an outermost object makes a row. In [{"id":"00A1"}] the object begins at depth 1, so
    // object_ stays false and the line is refused.
    if (depth_ == 0) object_ = true;
    // The new object is itself the value of the current key, so it has to be noted before the
    // depth goes up; "id":{} thereby leaves no ID.
    Value(std::nullopt);
    ++depth_;
    return true;
  }
  bool key(string_t& key) override {
    if (depth_ == 1) key_ = std::move(key);
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    Value(std::nullopt);
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override {
    // Makes sax_parse return false instead of throwing, and the caller then names the line.
    return false;
  }

 private:
  // A value inside the row object itself; deeper ones belong to other values.
  bool Value(std::optional<std::string> text) {
    if (depth_ != 1) return true;
    if (key_ == "id") id_ = std::move(text);
    if (key_ == "outcome") outcome_ = std::move(text);
    return true;
  }

  // Objects and arrays open at this point: 0 outside, 1 directly inside the outermost one. In an
  // outermost array key_ is still empty, so its values match neither name.
  std::size_t depth_ = 0;
  bool object_ = false;
  std::string key_;
  std::optional<std::string> id_;
  std::optional<std::string> outcome_;
};

std::variant<std::vector<AdapterId>, std::string> UnfinishedFromJsonLines(const std::string& name,
                                                                          std::string_view text) {
  std::vector<AdapterId> ids;
  int number = 0;
  int rows = 0;
  while (!text.empty()) {
    // Without a newline find gives npos, which min turns into the text's size, so an unfinished
    // last line is read as well.
    const std::size_t newline = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, newline);
    // With 5 characters left and no newline, newline is 5 and newline + 1 would be past the end;
    // min keeps the step at 5.
    text.remove_prefix(std::min(newline + 1, text.size()));
    // Blank lines count here, unlike in the CSV scan, so the number agrees with an editor's.
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    ++rows;
    RowFields row;
    // The parse is strict: text after the object also makes the line no report row.
    if (!nlohmann::json::sax_parse(line.begin(), line.end(), &row) || !row.IsRow()) {
      return name + ": line " + std::to_string(number) +
             " is not a report row (an object with \"id\" and \"outcome\")";
    }
    if (FleetOutcomeDone(row.Outcome())) continue;
    if (!AddUnfinished(ids, row.Id())) {
      return name + ": line " + std::to_string(number) + ": '" + PrintableText(row.Id()) +
             "' is not an adapter ID";
    }
  }
  // Blank lines are no rows: a report of only them is as empty as an empty file.
  if (rows == 0) return name + ": is empty";
  return ids;
}

}  // namespace

// These words go into the report and the history and are compared when a report is read back. The
// switch has no default, so a compiler can warn of a new outcome without a name; the last return
// serves only values outside the enumeration.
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
    case FleetOutcome::Skipped:
      return "skipped";
    case FleetOutcome::NotStarted:
      return "not-started";
    case FleetOutcome::Deadline:
      return "deadline";
  }
  return "interrupted";
}

bool FleetOutcomeDone(FleetOutcome outcome) {
  return outcome == FleetOutcome::Complete || outcome == FleetOutcome::Skipped;
}

// The match is exact. Any other word, even "Complete" with a capital, counts as not done, so its
// adapter is programmed again.
bool FleetOutcomeDone(std::string_view outcome) {
  return outcome == FleetOutcomeName(FleetOutcome::Complete) ||
         outcome == FleetOutcomeName(FleetOutcome::Skipped);
}

ReportFormat ReportFormatFor(const std::string& path) {
  return EndsWithNoCase(path, ".jsonl") || EndsWithNoCase(path, ".json") ? ReportFormat::JsonLines
                                                                         : ReportFormat::Csv;
}

std::string UtcTimestamp(std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  // Rounds down, also before 1970, which keeps the milliseconds between 0 and 999: -0.25 s becomes
  // second -1 and 750 ms.
  const auto whole = std::chrono::floor<std::chrono::seconds>(since);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - whole).count();
  const std::time_t seconds = static_cast<std::time_t>(whole.count());
  std::tm parts{};
#ifdef _WIN32
  // Takes its arguments in the opposite order to gmtime_r.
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
    // An ordered object keeps the keys as listed here; the plain json type would sort them by
    // name.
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
                                           {"exit", row.exit},
                                           {"interface", row.networkInterface},
                                           {"batch", row.batch}};
    // File names need not be UTF-8; a stray byte must not cost the row.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  return CsvLine({row.id, row.ip, row.file, row.sha256, std::to_string(row.recordsSent),
                  std::to_string(row.recordsTotal), std::to_string(row.retransmissions), row.start,
                  row.end, SecondsText(row.seconds), FleetOutcomeName(row.outcome), row.detail,
                  std::to_string(row.exit), row.networkInterface, row.batch});
}

std::string CsvLine(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) line += ',';
    line += CsvField(fields[i]);
  }
  return line;
}

ReportFile::ReportFile(const std::string& path, const std::string& csvHeader)
    : path_(path), format_(ReportFormatFor(path)) {
  // Binary mode, because Append and the header bring their own line ends: in text mode Windows
  // would write CR CR LF. Opening empties an existing file, so whether it may be overwritten has
  // to be settled before.
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    throw ReportError(path + ": cannot be written: " + std::strerror(errno));
  }
  if (format_ == ReportFormat::Csv) {
    const std::string header = csvHeader + "\r\n";
    if (std::fputs(header.c_str(), file_) == EOF || std::fflush(file_) != 0) {
      // The destructor does not run for an object whose constructor throws, so the file has to be
      // closed here.
      std::fclose(file_);
      file_ = nullptr;
      throw ReportError(path + ": cannot be written");
    }
  }
}

ReportFile::~ReportFile() {
  if (file_ != nullptr) std::fclose(file_);
}

std::optional<std::string> ReportFile::Gone() const {
#ifdef _WIN32
  // Windows lets nobody delete or rename over a file that is open, as the report is.
  std::error_code error;
  // An error while looking is not taken for a deletion.
  if (!std::filesystem::exists(path_, error) && !error)
    return "it was deleted while the command ran";
#else
  struct stat open {};
  struct stat named {};
  if (fstat(fileno(file_), &open) != 0) return std::nullopt;  // the write says what is wrong
  if (stat(path_.c_str(), &named) != 0) return "it was deleted while the command ran";
  // Device and inode together identify a file. A program that saves by writing a new file and
  // renaming it leaves the same name on another inode.
  if (named.st_dev != open.st_dev || named.st_ino != open.st_ino) {
    return "it was replaced by another file while the command ran";
  }
  if (open.st_nlink == 0) return "it was deleted while the command ran";
#endif
  return std::nullopt;
}

std::optional<std::string> ReportFile::Append(const std::string& line) {
  // Rows written to a file that no name leads to any more would be lost unseen.
  if (const auto gone = Gone()) return path_ + ": cannot be written: " + *gone;
  const std::string ended = line + (format_ == ReportFormat::Csv ? "\r\n" : "\n");
  // Cleared so that a value left by an earlier call is not given as the reason; EIO stands in when
  // the failed call sets none.
  errno = 0;
  const bool written = std::fwrite(ended.data(), 1, ended.size(), file_) == ended.size();
  // Buffered bytes may fail only when they are flushed, so success needs both the full write and
  // the flush.
  if (std::fflush(file_) == 0 && written) return std::nullopt;
  const int error = errno != 0 ? errno : EIO;
  return path_ + ": cannot be written: " + std::strerror(error);
}

std::variant<std::vector<AdapterId>, std::string> UnfinishedAdaptersFromText(
    std::string_view text, ReportFormat format, const std::string& name) {
  // Spreadsheet programs begin what they save with a byte-order mark.
  if (text.starts_with(kUtf8ByteOrderMark)) text.remove_prefix(kUtf8ByteOrderMark.size());
  return format == ReportFormat::JsonLines ? UnfinishedFromJsonLines(name, text)
                                           : UnfinishedFromCsv(name, text);
}

std::variant<std::vector<AdapterId>, std::string> ReadUnfinishedAdapters(const std::string& path) {
  if (auto problem = CheckReportToRead(path)) return *problem;
  const BoundedText read = ReadAtMost(path, kMaxReportBytes, ReportTooLarge(path));
  if (read.problem) return *read.problem;
  return UnfinishedAdaptersFromText(read.text, ReportFormatFor(path), path);
}

BoundedText ReadAtMost(const std::string& path, std::uintmax_t limit, const std::string& tooLarge) {
  BoundedText read;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    read.problem = path + ": cannot be read";
    return read;
  }
  std::array<char, kReadChunk> chunk;
  // The last, partial read fails although its bytes are in the buffer, so gcount() decides whether
  // there is more to take. A file of 70000 bytes comes as 65536 and then 4464, and the next read
  // gives 0.
  while (file.read(chunk.data(), chunk.size()) || file.gcount() > 0) {
    read.text.append(chunk.data(), static_cast<std::size_t>(file.gcount()));
    if (read.text.size() > limit) {
      // The text read so far stays in the result, so a caller has to look at problem before using
      // it.
      read.problem = tooLarge;
      return read;
    }
  }
  // Reaching the end sets the stream's fail state too; only bad() tells a read error from the
  // ordinary end.
  if (file.bad()) read.problem = path + ": cannot be read";
  return read;
}

}  // namespace tgu::cli
