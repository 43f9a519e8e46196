#include "fleet/plan_report.h"

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

namespace tgu::cli {
namespace {

constexpr const char* kColumns[] = {"id",      "ip_before", "ip_after", "interface",
                                    "outcome", "detail",    "exit"};

// Quoted when it holds a separator, a quote or a line break; a quote inside doubled.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char character : text) {
    if (character == '"') quoted += '"';
    quoted += character;
  }
  return quoted + '"';
}

}  // namespace

std::string PlanReportCsvHeader() {
  std::string line;
  for (const char* column : kColumns) line += (line.empty() ? "" : ",") + std::string(column);
  return line;
}

std::string FormatPlanReportRow(const PlanReportRow& row, ReportFormat format) {
  if (format == ReportFormat::JsonLines) {
    const nlohmann::ordered_json object = {{"id", row.id},
                                           {"ip_before", row.ipBefore},
                                           {"ip_after", row.ipAfter},
                                           {"interface", row.interface},
                                           {"outcome", row.outcome},
                                           {"detail", row.detail},
                                           {"exit", row.exit}};
    // A plan's ID text need not be UTF-8; a stray byte must not cost the row.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  const std::string fields[] = {row.id,
                                row.ipBefore,
                                row.ipAfter,
                                row.interface,
                                row.outcome,
                                row.detail,
                                std::to_string(row.exit)};
  std::string line;
  for (const std::string& field : fields) {
    if (&field != &fields[0]) line += ',';
    line += CsvField(field);
  }
  return line;
}

PlanReportWriter::PlanReportWriter(const std::string& path)
    : path_(path), format_(ReportFormatFor(path)) {
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) throw ReportError(path + ": cannot be written: " + std::strerror(errno));
  if (format_ == ReportFormat::Csv) {
    const std::string header = PlanReportCsvHeader() + "\r\n";
    if (std::fputs(header.c_str(), file_) == EOF || std::fflush(file_) != 0) {
      std::fclose(file_);
      file_ = nullptr;
      throw ReportError(path + ": cannot be written");
    }
  }
}

PlanReportWriter::~PlanReportWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

std::optional<std::string> PlanReportWriter::Write(const PlanReportRow& row) {
  const std::string line =
      FormatPlanReportRow(row, format_) + (format_ == ReportFormat::Csv ? "\r\n" : "\n");
  errno = 0;
  const bool written = std::fwrite(line.data(), 1, line.size(), file_) == line.size();
  if (std::fflush(file_) == 0 && written) return std::nullopt;
  const int error = errno != 0 ? errno : EIO;
  return path_ + ": cannot be written: " + std::strerror(error);
}

}  // namespace tgu::cli
