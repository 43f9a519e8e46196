#pragma once
// The results report of a fleet run: one row per adapter, written and flushed as each adapter
// ends, as CSV or as JSON lines; and the reading back of such a report, for programming again
// only the adapters that did not complete.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/status_reply.h"

namespace tgu::cli {

// How an adapter's run ended, as the report words it.
// Conflict: its ID answered from more than one address, so it was not programmed. Skipped: the
// history says it carries the image already (--skip-current); it counts as done. NotStarted: a
// staged roll-out stopped before its turn (a canary or too many adapters failed). Deadline: its
// run took longer than --deadline and was ended.
enum class FleetOutcome {
  Complete,
  AdapterError,
  NoAnswer,
  LocalFailure,
  Interrupted,
  Conflict,
  Skipped,
  NotStarted,
  Deadline
};
const char* FleetOutcomeName(FleetOutcome outcome);
// Complete, or skipped as current: nothing is left to do for the adapter.
bool FleetOutcomeDone(FleetOutcome outcome);
// The same for an outcome as a report words it.
bool FleetOutcomeDone(std::string_view outcome);

struct ReportRow {
  std::string id;  // "00A1"
  std::string ip;  // as the adapter reported it; empty when it never answered
  std::string file;
  std::string sha256;
  std::uint64_t recordsSent = 0;
  std::uint64_t recordsTotal = 0;
  std::uint64_t retransmissions = 0;
  std::string start;  // UTC, ISO 8601; empty when the run never started
  std::string end;
  double seconds = 0;
  FleetOutcome outcome = FleetOutcome::Interrupted;
  std::string detail;  // why it did not complete (the adapter's flags in words where it said)
  int exit = 0;
  std::string networkInterface;  // "eth1 198.18.1.1": the PC's interface it answered on
  std::string batch;             // the run's work order; empty when none was given
  // Not a column: the adapter's own log file of the run (--log-dir), for its history record.
  std::string logFile;
};

enum class ReportFormat { Csv, JsonLines };
// JSON lines for names ending .jsonl or .json (any case), CSV otherwise.
ReportFormat ReportFormatFor(const std::string& path);

// "2026-12-16T10:42:07.123Z"
std::string UtcTimestamp(std::chrono::system_clock::time_point time);

// One line of the report in its format (no newline); the CSV header line.
std::string FormatReportRow(const ReportRow& row, ReportFormat format);
std::string ReportCsvHeader();

// Fields as one CSV line (RFC 4180: a field quoted when it holds a separator, a quote or a line
// break, a quote inside doubled); no line break.
std::string CsvLine(const std::vector<std::string>& fields);

// A report file: created (or emptied) with its CSV header, one line appended and flushed at a
// time, so that a run that stops leaves every row written so far.
class ReportFile {
 public:
  // Raises a ReportError when the file cannot be made.
  ReportFile(const std::string& path, const std::string& csvHeader);
  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  ReportFormat Format() const { return format_; }
  // The line (no line break) is on disk when this returns; the problem when it is not.
  std::optional<std::string> Append(const std::string& line);

 private:
  // Why the path no longer names the file written, if it does not: deleted, or replaced.
  std::optional<std::string> Gone() const;

  std::string path_;
  ReportFormat format_;
  std::FILE* file_ = nullptr;
};

class ReportWriter {
 public:
  // Creates (or empties) the file; raises a ReportError when it cannot.
  explicit ReportWriter(const std::string& path) : file_(path, ReportCsvHeader()) {}

  // The row is on disk (flushed) when this returns; the problem when it is not.
  std::optional<std::string> Write(const ReportRow& row) {
    return file_.Append(FormatReportRow(row, file_.Format()));
  }

 private:
  ReportFile file_;
};

struct ReportError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The whole text of a file, no more than limit bytes whatever its size was when it was checked
// (it may grow while it is read); otherwise the problem: tooLarge, or "PATH: cannot be read".
struct BoundedText {
  std::string text;
  std::optional<std::string> problem;
};
BoundedText ReadAtMost(const std::string& path, std::uintmax_t limit, const std::string& tooLarge);

// The adapters of a report whose outcome is not "complete", in the report's order, each once; the
// problem when the file cannot be read or is not such a report (CheckReportToRead says which files
// are read at all).
std::variant<std::vector<AdapterId>, std::string> ReadUnfinishedAdapters(const std::string& path);
// The same from a report's text, in the given format; name stands for the report in the problems.
std::variant<std::vector<AdapterId>, std::string> UnfinishedAdaptersFromText(
    std::string_view text, ReportFormat format, const std::string& name);

}  // namespace tgu::cli
