#pragma once
// The simulator without its socket: the adapters' state machine with the faults applied to its
// replies. One received datagram in, the datagrams to send (in order) and a log line out.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/adapter_sim.h"
#include "sim/faults.h"

namespace tgu::sim {

// A sender's IPv4 address and port as plain values, so this layer needs no socket types and the
// address is turned into text only for a log line.
struct Peer {
  IpAddress address{};
  std::uint16_t port = 0;
  friend bool operator==(const Peer&, const Peer&) = default;
};

// Longer than anything the simulator sends: a reply or a junk datagram.
inline constexpr std::size_t kMaxSendLength = std::max(kReplyLength, kMaxJunkLength);

// The bytes of one datagram to send, held inline so a request's replies need no heap.
class SendBytes {
 public:
  using value_type = std::uint8_t;
  using const_iterator = const std::uint8_t*;

  SendBytes() = default;
  // Never more than kMaxSendLength bytes come here; a longer view would be cut short.
  explicit SendBytes(std::span<const std::uint8_t> bytes)
      : size_(std::min(bytes.size(), kMaxSendLength)) {
    std::copy_n(bytes.begin(), size_, bytes_.begin());
  }

  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const_iterator begin() const { return bytes_.data(); }
  const_iterator end() const { return bytes_.data() + size_; }
  friend bool operator==(const SendBytes& a, const SendBytes& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::array<std::uint8_t, kMaxSendLength> bytes_{};
  std::size_t size_ = 0;
};

struct Outgoing {
  Outgoing() = default;
  // Built in place in a step, so the bytes are copied once.
  Outgoing(const Peer& peer, std::span<const std::uint8_t> datagram) : to(peer), bytes(datagram) {}

  Peer to;
  SendBytes bytes;
};

struct Step {
  std::vector<Outgoing> send;         // in this order
  std::vector<FinishedImage> images;  // to be written now (completed by a reset)
  std::string line;                   // one line for --verbose; empty when lines are off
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

  // Whether steps carry their log line (on from the start). Off spares the text's formatting
  // when nobody prints it; everything else about a step stays the same.
  void SetLines(bool on) { lines_ = on; }

  Step Receive(const Peer& from, std::span<const std::uint8_t> datagram);
  // The same into a step whose storage is reused from one request to the next.
  void Receive(const Peer& from, std::span<const std::uint8_t> datagram, Step& step);

  const AdapterSim& Adapters() const { return adapters_; }
  const Totals& Counts() const { return totals_; }
  std::size_t HeldBack() const { return held_.size(); }
  // The lines printed at exit.
  std::vector<std::string> Summary() const;

 private:
  struct Held {
    Peer to;
    Reply bytes{};
    int copies = 1;
    std::size_t adapter = 0;
    std::uint16_t controlSeq = 0;
    bool recordAck = false;
  };

  AdapterSim adapters_;
  Faults faults_;
  bool lines_ = true;
  std::vector<Held> held_;
  // Reused from request to request, so they keep their storage.
  std::vector<Held> due_;
  FeedResult fed_;
  Totals totals_;
};

std::string FormatPeer(const Peer& peer);

}  // namespace tgu::sim
