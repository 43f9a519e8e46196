#pragma once
// The simulator without its socket: the adapters' state machine with the faults applied to its
// replies. One received datagram in, the datagrams to send (in order) and a log line out; the
// acknowledgements that an adapter's store time holds back come out of SendDue when they are due.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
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

// Times come in from the caller, so tests can drive the store times without waiting.
using SimClock = std::chrono::steady_clock;
using SimTime = SimClock::time_point;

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
  std::uint64_t repliesDelayed = 0;  // waited for an adapter's store time or its earlier replies
  // Requests by their code, each counted once however many adapters it reached.
  std::uint64_t statusRequests = 0;
  std::uint64_t setAddressRequests = 0;
  std::uint64_t captureRequests = 0;
  std::uint64_t dataRecords = 0;
  std::uint64_t resetRequests = 0;
  std::uint64_t otherRequests = 0;
};

class Simulator {
 public:
  // start: the moment the adapters' presence changes count from.
  Simulator(std::vector<AdapterConfig> adapters, Behaviour behaviour, FaultOptions faults,
            SimTime start = SimClock::now());

  // Whether steps carry their log line (on from the start). Off spares the text's formatting
  // when nobody prints it; everything else about a step stays the same.
  void SetLines(bool on) { lines_ = on; }

  // now is when the datagram arrived; replies due by then that are still waiting go out first.
  Step Receive(const Peer& from, std::span<const std::uint8_t> datagram,
               SimTime now = SimClock::now());
  // The same into a step whose storage is reused from one request to the next.
  void Receive(const Peer& from, std::span<const std::uint8_t> datagram, Step& step,
               SimTime now = SimClock::now());

  // The waiting replies that are due by now, into step.send in the order they fall due (an
  // adapter's replies in the order of its requests); at most the first most of them.
  void SendDue(SimTime now, Step& step, std::size_t most = SIZE_MAX);
  // When the earliest waiting reply is due; nothing when none waits.
  std::optional<SimTime> NextDue() const;

  const AdapterSim& Adapters() const { return adapters_; }
  const Totals& Counts() const { return totals_; }
  std::size_t HeldBack() const { return held_.size(); }
  std::size_t Waiting() const { return waiting_.size(); }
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
    SimTime due{};  // when it may leave: a record's acknowledgement not before it is stored
  };
  // A reply waiting for its time; order breaks ties, so equal times keep the order of arrival.
  struct Queued {
    Held reply;
    std::uint64_t order = 0;
  };

  // Sends the reply now or queues it: not before its own time, nor before its adapter's earlier
  // replies. Returns whether it was queued.
  bool Dispatch(const Held& reply, SimTime now, std::vector<Outgoing>& send);
  void TakeDue(SimTime now, std::vector<Outgoing>& send, std::size_t most = SIZE_MAX);
  void CountByCode(std::uint8_t requestCode);

  AdapterSim adapters_;
  Faults faults_;
  SimTime start_;
  std::vector<FinishedImage> leftWith_;  // images of adapters that left, reused
  bool lines_ = true;
  std::vector<Held> held_;
  // A min-heap on (due, order). Its storage is kept, so a steady run allocates nothing.
  std::vector<Queued> waiting_;
  std::uint64_t waitingOrder_ = 0;
  // Per adapter: when its latest queued reply is due.
  std::vector<SimTime> adapterDue_;
  // Reused from request to request, so they keep their storage.
  std::vector<Held> due_;
  FeedResult fed_;
  Totals totals_;
};

std::string FormatPeer(const Peer& peer);

}  // namespace tgu::sim
