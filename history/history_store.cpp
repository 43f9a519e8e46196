/*
 * Finds one adapter's latest program record by asking Query for a single match, relying on its
 * newest-first order.
 */
#include "history/history_store.h"

namespace tgu::history {

HistoryError HistoryStore::LatestProgram(const std::string& adapterId,
                                         std::optional<HistoryRecord>& record) {
  HistoryQuery query;
  query.adapterId = adapterId;
  query.operation = kOperationProgram;
  query.limit = 1;
  std::vector<HistoryRecord> records;
  // Cleared before the query, so a failure cannot leave the caller's earlier record in place.
  record.reset();
  if (auto error = Query(query, records)) return error;
  if (!records.empty()) record = std::move(records.front());
  return std::nullopt;
}

}  // namespace tgu::history
