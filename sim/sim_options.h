#pragma once
// The simulator's command line: the option texts and what they parse into.
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sim/adapter_sim.h"
#include "sim/faults.h"

namespace tgu::sim {

struct SimConfig {
  IpAddress bind{127, 0, 0, 1};
  std::uint16_t port = kAdapterPort;    // 0: any free port, shown in the start-up line
  std::optional<IpAddress> group;       // a multicast group answered as well
  std::vector<AdapterConfig> adapters;  // each with its own behaviour where options gave one
  Behaviour behaviour;                  // every other adapter's
  FaultOptions faults;
  std::optional<std::string> imageDir;
  bool verbose = false;
};

// The adapters answering when no --adapter is given.
std::vector<AdapterConfig> DefaultAdapters();

// Four decimal numbers 0-255 joined by dots, digits only.
std::optional<IpAddress> ParseDottedQuad(std::string_view text);
// ID or ID=IP; without an IP the adapter gets 10.0.0.<low byte of the ID>.
std::optional<AdapterConfig> ParseAdapterOption(std::string_view text);
// A multicast group address, 224.0.0.0 to 239.255.255.255.
std::optional<IpAddress> ParseGroupAddress(std::string_view text);
// RECORD:MASK, RECORD a decimal from 1, MASK 1 to 4 hex digits (an optional 0x allowed).
std::optional<ErrorInjection> ParseErrorAt(std::string_view text);
// Milliseconds from 0 to 60000 in decimal, fractions allowed ("2", "0.5").
std::optional<std::chrono::nanoseconds> ParseAckDelay(std::string_view text);

// The exit code of every usage error.
inline constexpr int kExitBadUsage = 2;

// The parsed configuration, or the exit code when the program should stop: 0 after --help or
// --version, kExitBadUsage after a bad option (the message has gone to err).
std::variant<SimConfig, int> ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                              std::ostream& err);

}  // namespace tgu::sim
