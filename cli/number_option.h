#pragma once
// Counts, milliseconds and seconds on tgu-cli's command line, all read by one rule: decimal
// digits only (seconds may have a fraction: 2.5), then the range. CLI11's own conversion reads C
// literals, so "0x10" would be 16 and "010" 8 while "1e3" is refused.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tgu::cli {

// What is wrong with text as a whole number from min to max, or nothing.
std::optional<std::string> WholeNumberProblem(std::string_view text, std::int64_t min,
                                              std::int64_t max);
// What is wrong with text as a number of seconds from min to max, or nothing.
std::optional<std::string> SecondsProblem(std::string_view text, double min, double max);

// The option's value must be a whole number from min to max; leading zeros are dropped before
// CLI11 converts it, so that "010" stays ten.
CLI::Validator WholeNumber(std::int64_t min, std::int64_t max);
// The option's value must be a number of seconds from min to max.
CLI::Validator Seconds(double min, double max);

}  // namespace tgu::cli
