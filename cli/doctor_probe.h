#pragma once
// What tgu-cli doctor asks the network: whether a UDP socket works at all, and who answers a
// status request sent by each interface. Plain sockets, outside the controller: the doctor only
// looks, and changes no adapter.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/platform.h"

namespace tgu::cli {

// A socket of the tool's kind, and a datagram it sent itself on 127.0.0.1: the reason in words
// when that fails.
std::optional<std::string> SocketSelfTestProblem(int waitMs);

// One status request: by this interface (its local address), or by the routes (0).
struct ProbeRequest {
  std::uint32_t leaveBy = 0;
};

struct ProbeAnswer {
  std::size_t request = 0;  // the index of the request it answers
  std::string id;           // "00A1"
  std::string ip;           // as the adapter reports it
  unsigned arrivalInterface = 0;
  double roundTripMs = 0;
};

struct ProbeOutcome {
  std::vector<ProbeAnswer> answers;    // each adapter once per request, in the order they came
  std::optional<std::string> problem;  // the socket could not be used
};

// Sends each request once to destination:port, each with a ControlSeq of its own, and gathers
// the answers for waitMs.
ProbeOutcome ProbeStatus(const std::vector<ProbeRequest>& requests, std::uint32_t destination,
                         std::uint16_t port, int waitMs);

}  // namespace tgu::cli
