/*
 * Groups program records under a text key and works out each group's counts, yield and run times.
 * SummarizeHistory takes a key from GroupKey for each program record, counts the record under it
 * and collects its duration in a second map under the same key. A second pass sorts the durations,
 * as Median and NearestRank need, and fills in the figures. Both maps order by key text, so the
 * padded, year-first dates of GroupKey come out in calendar order.
 */
#include "history/history_summary.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include "history/history_time.h"

namespace tgu::history {
namespace {

constexpr std::size_t kShortDigest = 12;
constexpr const char* kNoValue = "(none)";
constexpr double kPercentile = 0.95;

// Searched in both directions, by word and by value. A new enumerator needs a row here, a larger
// array size and a case in GroupKey.
constexpr std::array<std::pair<SummaryGrouping, const char*>, 6> kGroupings{{
    {SummaryGrouping::Day, "day"},
    {SummaryGrouping::Hour, "hour"},
    {SummaryGrouping::File, "file"},
    {SummaryGrouping::Batch, "batch"},
    {SummaryGrouping::Station, "station"},
    {SummaryGrouping::Interface, "interface"},
}};

std::string OrNone(const std::string& text) {
  return text.empty() ? kNoValue : text;
}

std::string GroupKey(const HistoryRecord& record, SummaryGrouping grouping, bool utc) {
  char text[64];
  switch (grouping) {
    case SummaryGrouping::Day:
    case SummaryGrouping::Hour: {
      const ShownTime shown = SplitShownTime(record.start, utc);
      if (grouping == SummaryGrouping::Day) {
        std::snprintf(text, sizeof text, "%04d-%02u-%02u", shown.year, shown.month, shown.day);
      } else {
        // The offset tells apart the two hours of the same name when the clocks go back.
        std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:00 %s", shown.year, shown.month,
                      shown.day, shown.hour, shown.offset.c_str());
      }
      return text;
    }
    case SummaryGrouping::File:
      // Two images may share a name: the digest tells them apart.
      return FileNameOnly(record.fileName) + " " + record.fileSha256.substr(0, kShortDigest);
    case SummaryGrouping::Batch:
      return OrNone(record.batch);
    case SummaryGrouping::Station:
      return OrNone(record.station);
    case SummaryGrouping::Interface:
      return OrNone(record.networkInterface);
  }
  // Reached only by a value that is none of the enumerators.
  return kNoValue;
}

// Needs ascending input. With {1, 2, 4, 9} middle is 2, so the result is (2 + 4) / 2 = 3.
double Median(const std::vector<double>& sorted) {
  if (sorted.empty()) return 0;
  const std::size_t middle = sorted.size() / 2;
  if (sorted.size() % 2 == 1) return sorted[middle];
  return (sorted[middle - 1] + sorted[middle]) / 2;
}

double NearestRank(const std::vector<double>& sorted, double fraction) {
  if (sorted.empty()) return 0;
  const auto rank =
      static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  // Ranks count from 1, indexes from 0: 30 values at 0.95 give 28.5, so rank 29 and index 28. The
  // clamp keeps a rank of 0 from wrapping round in the subtraction.
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace

std::optional<SummaryGrouping> ParseSummaryGrouping(std::string_view word) {
  for (const auto& [grouping, name] : kGroupings) {
    if (word == name) return grouping;
  }
  return std::nullopt;
}

const char* SummaryGroupingName(SummaryGrouping grouping) {
  for (const auto& [candidate, name] : kGroupings) {
    if (candidate == grouping) return name;
  }
  return "";
}

std::string FileNameOnly(const std::string& path) {
  // Both separators count on every platform, so a path recorded on Windows is cut the same way
  // elsewhere.
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<SummaryGroup> SummarizeHistory(const std::vector<HistoryRecord>& records,
                                           SummaryGrouping grouping, bool utc) {
  std::map<std::string, SummaryGroup> groups;
  std::map<std::string, std::vector<double>> seconds;
  for (const HistoryRecord& record : records) {
    // Skipped before the map is touched, so a group exists only once it has a unit, and the
    // yield's division never meets zero.
    if (record.operation != kOperationProgram) continue;
    const std::string key = GroupKey(record, grouping, utc);
    SummaryGroup& group = groups[key];
    group.key = key;
    ++group.units;
    if (record.outcome == kOutcomeComplete) {
      ++group.complete;
    } else {
      // Each run is counted either here or as complete, so the two together add up to units.
      ++group.failed[record.outcome];
    }
    // Kept to the millisecond, as the records are.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(record.end - record.start);
    seconds[key].push_back(static_cast<double>(ms.count()) / 1000.0);
  }
  std::vector<SummaryGroup> summary;
  for (auto& [key, group] : groups) {
    auto& taken = seconds[key];
    std::sort(taken.begin(), taken.end());
    group.yieldPercent =
        100.0 * static_cast<double>(group.complete) / static_cast<double>(group.units);
    group.medianSeconds = Median(taken);
    group.p95Seconds = NearestRank(taken, kPercentile);
    summary.push_back(std::move(group));
  }
  return summary;
}

}  // namespace tgu::history
