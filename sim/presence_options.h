#pragma once
// --appear-after ID=S and --leave-after ID=S: when a simulated adapter starts and stops answering,
// so that a line of units arriving at a fixture and leaving it can be played to a station.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/adapter_sim.h"

namespace tgu::sim {

// Seconds from 0 to a day in decimal, fractions allowed ("2", "0.25").
std::optional<std::chrono::nanoseconds> ParsePresenceSeconds(std::string_view text);
// "ID=S" with a valid adapter ID and seconds; the problem's text otherwise.
std::optional<std::string> PresenceValueProblem(std::string_view text);

// Gives each adapter named by the values its presence changes, in time order. The message of a
// usage error when a value names an adapter that is not simulated, or one adapter appears and
// leaves at the same moment.
std::optional<std::string> ApplyPresenceOptions(const std::vector<std::string>& appearAfter,
                                                const std::vector<std::string>& leaveAfter,
                                                std::vector<AdapterConfig>& adapters);

}  // namespace tgu::sim
