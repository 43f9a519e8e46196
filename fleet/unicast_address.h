#pragma once
// Whether an address an adapter reported can take a fleet's requests sent to it alone (--unicast).
// An adapter may report anything: 0.0.0.0 reaches this PC itself on Linux, and a broadcast or
// group address reaches every adapter there, so requests meant for one would program another.
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/status_reply.h"

namespace tgu::cli {

// Why the address cannot be used, in words; nothing when it can. Loopback addresses are usable
// only when the requests' own host is a loopback address too (adapters played on this PC).
std::optional<std::string> UnicastAddressProblem(const IpAddress& address, bool hostIsLoopback);

// Whether the host (an address or a name that resolves) is on 127.0.0.0/8.
bool HostIsLoopback(const std::string& host);

}  // namespace tgu::cli
