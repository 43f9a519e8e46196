#pragma once
// The history's records as every face lists them: one JSON object each, or a CSV line under a
// header line, with the same fields in the same order.
#include <nlohmann/json.hpp>
#include <string>

#include "history/history_record.h"

namespace tgu::cli {

nlohmann::ordered_json HistoryRecordJson(const history::HistoryRecord& record);
std::string HistoryCsvHeader();
std::string HistoryCsvRow(const history::HistoryRecord& record);
// A CSV field, quoted where it must be (RFC 4180).
std::string HistoryCsvField(const std::string& text);

}  // namespace tgu::cli
