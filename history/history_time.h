#pragma once
// The history's times as text: "2024-05-01T12:34:56.789Z", UTC, fixed width, so that the text
// sorts as the time does in every store.
#include <optional>
#include <string>
#include <string_view>

#include "history/history_record.h"

namespace tgu::history {

std::string FormatUtcTime(HistoryClock::time_point time);

// Reads "YYYY-MM-DD" (midnight UTC) or "YYYY-MM-DDTHH:MM:SS" with an optional ".mmm" and an
// optional "Z"; nothing for any other text, a date that does not exist, or one beyond the clock's
// range.
std::optional<HistoryClock::time_point> ParseUtcTime(std::string_view text);
// Why ParseUtcTime reads no time from text, in words that follow the text ("is no date of the
// calendar"); nothing when it reads one.
std::optional<std::string> UtcTimeProblem(std::string_view text);

}  // namespace tgu::history
