/*
 * Turns clock times into text and back. FormatUtcTime and ReadUtcTime do their calendar arithmetic
 * with std::chrono, while SplitShownTime goes through the C library, which knows the local zone,
 * and FormatShownTime prints its fields. ReadUtcTime yields either a time or a reason.
 * ParseUtcTime and UtcTimeProblem each pass on one of the two, so for a given text exactly one of
 * them returns a value.
 */
#include "history/history_time.h"

#include <cstdio>
#include <ctime>
#include <utility>
#include <variant>

namespace tgu::history {
namespace {

using namespace std::chrono;

// Reads exactly width digits at text[at]; nothing when any is not a digit.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t width) {
  // Lets ReadUtcTime ask for a field before it has checked the length: a text too short gives
  // nothing instead of a read past its end.
  if (at + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

constexpr std::size_t kDateLength = 10;      // YYYY-MM-DD
constexpr std::size_t kDateTimeLength = 19;  // YYYY-MM-DDTHH:MM:SS
constexpr std::size_t kMillisecondsAt = 20;  // after the '.'

}  // namespace

std::string FormatUtcTime(HistoryClock::time_point time) {
  // Rounds towards the past, which matters before 1970: one millisecond before the epoch falls on
  // day -1 with 86399999 ms left, and prints as 1969-12-31T23:59:59.999Z.
  const auto ms = floor<milliseconds>(time);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss clock{ms - day};
  char text[32];
  std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
      static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  return text;
}

ShownTime SplitShownTime(HistoryClock::time_point time, bool utc) {
  ShownTime shown;
  // Floored first because to_time_t may round or truncate, as the library chooses.
  const std::time_t seconds = HistoryClock::to_time_t(floor<std::chrono::seconds>(time));
  std::tm fields{};
#ifdef _WIN32
  // The Windows functions take their arguments in the opposite order and return an error number,
  // where the POSIX ones return a pointer.
  const bool ok = (utc ? gmtime_s(&fields, &seconds) : localtime_s(&fields, &seconds)) == 0;
#else
  const bool ok = (utc ? gmtime_r(&seconds, &fields) : localtime_r(&seconds, &fields)) != nullptr;
#endif
  // A time the C library cannot split keeps the defaults: 1970-01-01 00:00:00 with an empty
  // offset.
  if (!ok) return shown;
  // tm counts years from 1900 and months from 0, so May 2024 arrives as 124 and 4.
  shown.year = fields.tm_year + 1900;
  shown.month = static_cast<unsigned>(fields.tm_mon + 1);
  shown.day = static_cast<unsigned>(fields.tm_mday);
  shown.hour = fields.tm_hour;
  shown.minute = fields.tm_min;
  shown.second = fields.tm_sec;
  char offset[16] = "UTC";
  if (!utc) std::strftime(offset, sizeof offset, "%z", &fields);
  shown.offset = offset;
  return shown;
}

std::string FormatShownTime(HistoryClock::time_point time, bool utc) {
  const ShownTime shown = SplitShownTime(time, utc);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d %s", shown.year, shown.month,
                shown.day, shown.hour, shown.minute, shown.second, shown.offset.c_str());
  return text;
}

namespace {

constexpr char kNotUtcTime[] = "is not a UTC time (YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS)";

// The time, or why the text is none.
std::variant<HistoryClock::time_point, std::string> ReadUtcTime(std::string_view text) {
  // Removed first, so that the length checks below are the same with and without it.
  if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  const auto y = Digits(text, 0, 4);
  const auto mo = Digits(text, 5, 2);
  const auto d = Digits(text, 8, 2);
  // The digits are tested before the dashes: once the day is read, the text has at least 10
  // characters and both indexes exist.
  if (!y || !mo || !d || text[4] != '-' || text[7] != '-') return kNotUtcTime;
  const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)},
                            day{static_cast<unsigned>(*d)}};
  if (!date.ok()) return "is no date of the calendar";
  // Beyond the clock's range (about 1677 to 2262 with nanoseconds) the time would wrap round to
  // one in the past: "--since 2999-01-01" must not list everything.
  constexpr auto kLastDay = std::chrono::floor<days>(HistoryClock::time_point::max());
  constexpr auto kFirstDay = std::chrono::ceil<days>(HistoryClock::time_point::min());
  // Compared as whole days, before the conversion to the clock's finer ticks that could overflow.
  // The days at both ends are refused too, so adding a time of day stays in range: with
  // nanoseconds the clock ends during 2262-04-11, and 2262-04-10 is the last day accepted.
  if (sys_days{date} >= kLastDay || sys_days{date} <= kFirstDay) {
    const auto first = year_month_day{kFirstDay + days{1}};
    const auto last = year_month_day{kLastDay - days{1}};
    return "is outside the times the history can hold (" +
           FormatUtcTime(sys_days{first}).substr(0, kDateLength) + " to " +
           FormatUtcTime(sys_days{last}).substr(0, kDateLength) + ")";
  }
  HistoryClock::time_point time = sys_days{date};
  if (text.size() == kDateLength) return time;
  const auto h = Digits(text, 11, 2);
  const auto mi = Digits(text, 14, 2);
  const auto s = Digits(text, 17, 2);
  // The length comes first here as well, since the separators are read by index.
  if (text.size() < kDateTimeLength || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      !h || !mi || !s) {
    return kNotUtcTime;
  }
  // A leap second, written as 60, is refused.
  if (*h > 23 || *mi > 59 || *s > 59) return "is no time of the day";
  time += hours{*h} + minutes{*mi} + seconds{*s};
  if (text.size() == kDateTimeLength) return time;
  const auto ms = Digits(text, kMillisecondsAt, 3);
  // The text is longer than 19 characters here, so the index exists. Exactly three digits must
  // follow the point: ".5" is refused, ".500" is read.
  if (text[kDateTimeLength] != '.' || !ms || text.size() != kMillisecondsAt + 3) {
    return kNotUtcTime;
  }
  return time + milliseconds{*ms};
}

}  // namespace

std::optional<HistoryClock::time_point> ParseUtcTime(std::string_view text) {
  auto time = ReadUtcTime(text);
  if (const auto* read = std::get_if<HistoryClock::time_point>(&time)) return *read;
  return std::nullopt;
}

std::optional<std::string> UtcTimeProblem(std::string_view text) {
  auto time = ReadUtcTime(text);
  if (auto* problem = std::get_if<std::string>(&time)) return std::move(*problem);
  return std::nullopt;
}

}  // namespace tgu::history
