#pragma once
// The simulator without its socket: the adapters' state machine with the faults applied to its
// replies. One received datagram in, the datagrams to send (in order) and a log line out.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/adapter_sim.h"
#include "sim/faults.h"

namespace tgu::sim {

// A sender's address and port as text and number, so this layer needs no socket types.
struct Peer {
  std::string address;
  std::uint16_t port = 0;
  friend bool operator==(const Peer&, const Peer&) = default;
};

struct Outgoing {
  Peer to;
  Datagram bytes;
};

struct Step {
  std::vector<Outgoing> send;         // in this order
  std::vector<FinishedImage> images;  // to be written now (completed by a reset)
  std::string line;                   // one line for --verbose
};

struct Totals {
  std::uint64_t requests = 0;
  std::uint64_t ignored = 0;  // datagrams that were not requests
  std::uint64_t repliesSent = 0;
  std::uint64_t repliesLost = 0;
  std::uint64_t repliesLate = 0;
  std::uint64_t repliesDoubled = 0;
  std::uint64_t junkSent = 0;
};

class Simulator {
 public:
  Simulator(std::vector<AdapterConfig> adapters, Behaviour behaviour, FaultOptions faults);

  Step Receive(const Peer& from, std::span<const std::uint8_t> datagram);

  const AdapterSim& Adapters() const { return adapters_; }
  const Totals& Counts() const { return totals_; }
  std::size_t HeldBack() const { return held_.size(); }
  // The lines printed at exit.
  std::vector<std::string> Summary() const;

 private:
  struct Held {
    Peer to;
    Datagram bytes;
    int copies = 1;
    std::size_t adapter = 0;
    std::uint16_t controlSeq = 0;
    bool recordAck = false;
  };

  AdapterSim adapters_;
  Faults faults_;
  std::vector<Held> held_;
  Totals totals_;
};

std::string FormatPeer(const Peer& peer);

}  // namespace tgu::sim
