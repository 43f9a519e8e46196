#include "fleet/plan_report.h"

#include <nlohmann/json.hpp>

namespace tgu::cli {
std::string PlanReportCsvHeader() {
  return CsvLine({"id", "ip_before", "ip_after", "interface", "outcome", "detail", "exit"});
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
  return CsvLine({row.id, row.ipBefore, row.ipAfter, row.interface, row.outcome, row.detail,
                  std::to_string(row.exit)});
}

}  // namespace tgu::cli
