/*
 * Turns ID=S texts into a timeline of presence changes for each adapter. PresenceValueProblem
 * checks a single text while the command line is parsed; ApplyPresenceOptions later parses the
 * texts again, appends each change to its adapter, and then sorts and checks every timeline.
 * Changes are appended to what the adapter already holds, so it is meant to run once per
 * configuration.
 */
#include "sim/presence_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>

namespace tgu::sim {
namespace {

constexpr double kMaxSeconds = 24 * 3600;
constexpr double kNanosecondsPerSecond = 1e9;

struct Parsed {
  AdapterId id;
  std::chrono::nanoseconds after;
};

std::optional<Parsed> ParsePresenceValue(std::string_view text) {
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const auto id = ParseIdText(text.substr(0, equals));
  const auto after = ParsePresenceSeconds(text.substr(equals + 1));
  if (!id || !after) return std::nullopt;
  return Parsed{*id, *after};
}

}  // namespace

std::optional<std::chrono::nanoseconds> ParsePresenceSeconds(std::string_view text) {
  double seconds = 0;
  // The fixed format stops at an exponent, so "1e3" fails the test that the whole text was used,
  // as "2s" does. from_chars also reads "inf" and "nan", which is why finiteness is tested
  // separately.
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(seconds) || seconds < 0 || seconds > kMaxSeconds) {
    return std::nullopt;
  }
  // Rounded, not cut off: "0.25" becomes 250000000 ns. A full day is 8.64e13 ns, well within 64
  // bits.
  return std::chrono::nanoseconds(std::llround(seconds * kNanosecondsPerSecond));
}

std::optional<std::string> PresenceValueProblem(std::string_view text) {
  if (ParsePresenceValue(text)) return std::nullopt;
  return "'" + std::string(text) +
         "' is not ID=S (an adapter ID of 1-4 hex digits, seconds from 0 to 86400)";
}

std::optional<std::string> ApplyPresenceOptions(const std::vector<std::string>& appearAfter,
                                                const std::vector<std::string>& leaveAfter,
                                                std::vector<AdapterConfig>& adapters) {
  struct Option {
    const std::vector<std::string>* values;
    bool present;
    const char* name;
  };
  for (const Option& option : {Option{&appearAfter, true, "--appear-after"},
                               Option{&leaveAfter, false, "--leave-after"}}) {
    const bool present = option.present;
    const std::string name = option.name;
    for (const std::string& text : *option.values) {
      const auto parsed = ParsePresenceValue(text);
      if (!parsed) return name + ": " + *PresenceValueProblem(text);
      const auto adapter =
          std::find_if(adapters.begin(), adapters.end(),
                       [&](const AdapterConfig& config) { return config.id == parsed->id; });
      if (adapter == adapters.end()) {
        return name + ": no adapter " + IdText(parsed->id) + " is simulated";
      }
      adapter->presence.push_back(PresenceChange{parsed->after, present});
    }
  }
  for (AdapterConfig& adapter : adapters) {
    auto& changes = adapter.presence;
    // All appearances were appended before all departures, whatever the times: leaving at 3 and
    // appearing at 5 arrives here as 5, 3.
    std::stable_sort(
        changes.begin(), changes.end(),
        [](const PresenceChange& a, const PresenceChange& b) { return a.after < b.after; });
    // After the sort equal times are neighbours, so comparing pairs is enough. Two changes of the
    // same kind at one moment are accepted.
    for (std::size_t i = 1; i < changes.size(); ++i) {
      if (changes[i].after == changes[i - 1].after &&
          changes[i].present != changes[i - 1].present) {
        return "adapter " + IdText(adapter.id) + " appears and leaves at the same moment";
      }
    }
  }
  return std::nullopt;
}

}  // namespace tgu::sim
