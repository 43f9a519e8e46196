#pragma once
// The report of an address plan's run: one row per adapter of the plan, written and flushed as
// each ends, as CSV (RFC 4180, CR LF, a header line) or as JSON lines.
#include <optional>
#include <string>

#include "fleet/fleet_report.h"

namespace tgu::cli {

struct PlanReportRow {
  std::string id;         // "00A1", or the text of a row whose ID did not parse
  std::string ipBefore;   // as the adapter reported it; empty when it did not answer
  std::string ipAfter;    // as it reported it last; empty when nothing came after the change
  std::string interface;  // "eth1 198.18.1.1"; empty when unknown
  std::string outcome;    // confirmed, not-confirmed, not-started, interrupted, local-failure
  std::string detail;
  int exit = 0;
};

std::string PlanReportCsvHeader();
// One line in the format (no line break).
std::string FormatPlanReportRow(const PlanReportRow& row, ReportFormat format);

class PlanReportWriter {
 public:
  // Creates (or empties) the file; raises a ReportError when it cannot.
  explicit PlanReportWriter(const std::string& path) : file_(path, PlanReportCsvHeader()) {}

  // The row is on disk (flushed) when this returns; the problem when it is not.
  std::optional<std::string> Write(const PlanReportRow& row) {
    return file_.Append(FormatPlanReportRow(row, file_.Format()));
  }

 private:
  ReportFile file_;
};

}  // namespace tgu::cli
