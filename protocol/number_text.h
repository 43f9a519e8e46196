#pragma once
// Numbers typed on the command lines of tgu-cli and tgu-sim.
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace tgu {

// What is wrong with a number that converts but cannot be judged by a range check: "nan" passes
// every comparison, and "inf" (or what overflows to it) is no number of seconds or share. Text
// that does not convert at all is left to the conversion to report.
inline std::optional<std::string> NonFiniteNumberProblem(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || std::isfinite(value)) return std::nullopt;
  return "'" + text + "' is not a finite number";
}

}  // namespace tgu
