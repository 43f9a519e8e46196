#pragma once
// The history's times as text: "2024-05-01T12:34:56.789Z", UTC, fixed width, so that the text
// sorts as the time does in every store.
#include <optional>
#include <string>
#include <string_view>

#include "history/history_record.h"

namespace tgu::history {

std::string FormatUtcTime(HistoryClock::time_point time);

// A time for people, to the second: "2024-05-01 14:34:56 +0200" in the local time zone (TZ), or
// "2024-05-01 12:34:56 UTC".
std::string FormatShownTime(HistoryClock::time_point time, bool utc);
// The calendar fields of the time in the local zone (or UTC) and the zone's offset, "+0200".
struct ShownTime {
  int year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::string offset;  // "+0200"; "UTC" for UTC
};
ShownTime SplitShownTime(HistoryClock::time_point time, bool utc);

// Reads "YYYY-MM-DD" (midnight UTC) or "YYYY-MM-DDTHH:MM:SS" with an optional ".mmm" and an
// optional "Z"; nothing for any other text, a date that does not exist, or one beyond the clock's
// range.
std::optional<HistoryClock::time_point> ParseUtcTime(std::string_view text);
// Why ParseUtcTime reads no time from text, in words that follow the text ("is no date of the
// calendar"); nothing when it reads one.
std::optional<std::string> UtcTimeProblem(std::string_view text);

}  // namespace tgu::history
