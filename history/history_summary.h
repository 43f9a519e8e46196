#pragma once
// A quality system's view of the history: the program runs in groups (a day, an hour, an image, a
// batch, a station, an interface), each with its units, how many completed, how the others failed,
// the yield and how long a unit took.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_record.h"

namespace tgu::history {

enum class SummaryGrouping { Day, Hour, File, Batch, Station, Interface };
// "day", "hour", "file", "batch", "station", "interface"; nothing for any other word.
std::optional<SummaryGrouping> ParseSummaryGrouping(std::string_view word);
const char* SummaryGroupingName(SummaryGrouping grouping);

struct SummaryGroup {
  std::string key;         // "2024-05-01", "2024-05-01 14:00 +0200", "fw.dvf 3f2a...", a batch...
  std::int64_t units = 0;  // program runs
  std::int64_t complete = 0;
  std::map<std::string, std::int64_t> failed;  // by outcome, the ones that did not complete
  double yieldPercent = 0;                     // complete of units
  double medianSeconds = 0;  // of every run's end minus start; the mean of the middle two
  double p95Seconds = 0;     // nearest rank: the ceil(0.95 n)-th shortest
};

// The file's name without its folders.
std::string FileNameOnly(const std::string& path);

// The program records among `records` in groups, in the order of their keys; days and hours in the
// local time zone unless utc. A run without a batch (or interface) is in the group "(none)".
std::vector<SummaryGroup> SummarizeHistory(const std::vector<HistoryRecord>& records,
                                           SummaryGrouping grouping, bool utc);

}  // namespace tgu::history
