#include "cli/number_option.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace tgu::cli {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

std::string ShortNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// As the help has always shown a range: "INT in [1 - 256]".
template <typename T>
std::string RangeText(const char* kind, T min, T max) {
  std::ostringstream text;
  text << kind << " in [" << min << " - " << max << "]";
  return text.str();
}

std::string OutOfRange(std::string_view text, const std::string& min, const std::string& max) {
  return Quoted(text) + " is out of range (" + min + " to " + max + ")";
}

}  // namespace

std::optional<std::string> WholeNumberProblem(std::string_view text, std::int64_t min,
                                              std::int64_t max) {
  if (!AllDigits(text)) return Quoted(text) + " is not a whole number (decimal digits only)";
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits only, so the one failure left is a value too large for any range.
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return OutOfRange(text, std::to_string(min), std::to_string(max));
  }
  return std::nullopt;
}

std::optional<std::string> SecondsProblem(std::string_view text, double min, double max) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  const bool digits = (whole.empty() || AllDigits(whole)) &&
                      (fraction.empty() || AllDigits(fraction)) &&
                      !(whole.empty() && fraction.empty());
  if (!digits) {
    return Quoted(text) + " is not a number of seconds (decimal digits, a fraction after a point)";
  }
  const std::string copy(text);
  const double value = std::strtod(copy.c_str(), nullptr);
  if (value < min || value > max) return OutOfRange(text, ShortNumber(min), ShortNumber(max));
  return std::nullopt;
}

CLI::Validator WholeNumber(std::int64_t min, std::int64_t max) {
  return CLI::Validator(
      [min, max](std::string& text) -> std::string {
        if (auto problem = WholeNumberProblem(text, min, max)) return *problem;
        const std::size_t first = std::min(text.find_first_not_of('0'), text.size() - 1);
        text.erase(0, first);
        return {};
      },
      RangeText("INT", min, max));
}

CLI::Validator Seconds(double min, double max) {
  return CLI::Validator(
      [min, max](std::string& text) -> std::string {
        return SecondsProblem(text, min, max).value_or(std::string());
      },
      RangeText("FLOAT", min, max));
}

}  // namespace tgu::cli
