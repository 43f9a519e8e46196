#pragma once
// A place that keeps the history: records are only ever appended. Every call gives a reason text
// instead of throwing when it cannot do its work, and every wait in it is bounded, so a history
// that fails never fails or holds up the operation being recorded.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/history_record.h"

namespace tgu::history {

// The filters of a listing; an unset filter lets every record through.
struct HistoryQuery {
  std::optional<std::string> adapterId = {};
  std::optional<HistoryClock::time_point> since = {};  // operations started at or after
  std::optional<HistoryClock::time_point> until = {};  // operations started before
  std::optional<std::string> operation = {};
  std::optional<std::string> outcome = {};
  std::optional<std::string> sha256Prefix = {};  // the image's digest begins so (lower case)
  std::optional<std::string> station = {};
  std::optional<std::string> batch = {};
  std::optional<std::int64_t> limit = {};
  std::int64_t offset = 0;  // records passed over first, for a listing in pages
};

// Why a call failed; nothing when it succeeded.
using HistoryError = std::optional<std::string>;

class HistoryStore {
 public:
  virtual ~HistoryStore() = default;

  // Writes the record in one transaction: afterwards it is there whole, or not at all.
  virtual HistoryError Append(const HistoryRecord& record) = 0;
  // The records that pass the filters, newest first (by start, then by the order written).
  virtual HistoryError Query(const HistoryQuery& query, std::vector<HistoryRecord>& records) = 0;
  // Each adapter's latest program record, whatever its outcome, in the order of the adapter IDs.
  virtual HistoryError LatestPerAdapter(std::vector<HistoryRecord>& records) = 0;
  // Writes the record unless the store holds it already (the same operation, written before), in
  // one transaction that two programs writing the same record at once take in turn: a record
  // both spooled and written late, or drained by two programs, is there once.
  virtual HistoryError AppendOnce(const HistoryRecord& record) = 0;
  // The location, with any password masked, for messages.
  virtual std::string Where() const = 0;
  // What the place said meanwhile that a user should see as a warning (a server's notices),
  // masked, oldest first; each is given once.
  virtual std::vector<std::string> TakeNotices() { return {}; }

  // One adapter's latest program record; nothing in `record` when it has none.
  HistoryError LatestProgram(const std::string& adapterId, std::optional<HistoryRecord>& record);
};

}  // namespace tgu::history
