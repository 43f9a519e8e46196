#pragma once
// The simulated adapters' loader: request bytes in, reply datagrams and finished images out. No
// sockets, files or clocks, so every rule can be driven from a table of requests.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/command_frame.h"
#include "protocol/status_reply.h"

namespace tgu::sim {

// Every reply is this long: the marker at bytes 0-1, the status fields up to byte 18, bytes 2-3
// and 7-9 zero. The tool needs nothing past byte 18.
inline constexpr std::size_t kReplyLength = reply::kMinLength;

using Datagram = std::vector<std::uint8_t>;
// A reply held inline: replies are made for every request, so they stay off the heap.
using Reply = std::array<std::uint8_t, kReplyLength>;
using Record = std::array<std::uint8_t, frame::kRecordLength>;

// Acknowledgement bits that make the tool abandon the record: such a record is never stored.
inline constexpr std::uint16_t kRecordRefusedMask =
    status::kRecordErrorMask | status::kCommandOutsideLoaderMode;

// The acknowledgement of the record-th record of an image carries mask in its StatusWord.
struct ErrorInjection {
  std::uint32_t record = 0;
  std::uint16_t mask = 0;
};

struct Behaviour {
  // Capture requests an adapter needs before it enters loader mode.
  std::uint32_t captureAfter = 1;
  std::optional<ErrorInjection> errorAt;
  // Data records after this many stored records of an image get no reply and are not stored.
  std::optional<std::uint32_t> silentAfter;
  // The acknowledgement of this record of an image is lost once: a single retransmission.
  std::optional<std::uint32_t> dropAck;
  // How long the adapter takes to store a data record: its acknowledgement leaves no earlier.
  std::chrono::nanoseconds ackDelay{0};
  // Acknowledges set-address requests with the new address in its reply but keeps its own, as an
  // adapter whose new address never took: only asking it again shows the change failed.
  bool ignoreSetIp = false;
};

// From this long after the simulator's start, the adapter answers (appears) or is silent (leaves),
// as a unit plugged into a fixture or pulled from it.
struct PresenceChange {
  std::chrono::nanoseconds after{0};
  bool present = true;
};

struct AdapterConfig {
  AdapterId id;
  IpAddress ip{};
  // This adapter's own behaviour; without one it behaves like every other adapter.
  std::optional<Behaviour> behaviour{};
  // In time order. Before the first change the adapter is there unless that change makes it
  // appear; none: it is there throughout.
  std::vector<PresenceChange> presence{};
};

// One simulated adapter, readable by the program around the state machine and by tests.
struct AdapterState {
  AdapterId id;
  IpAddress ip{};
  Behaviour behaviour;
  bool present = true;  // absent: it hears nothing and answers nothing
  std::uint16_t statusWord = 0;
  std::uint8_t dataSeq = 0;
  std::uint32_t captureRequests = 0;
  std::vector<std::uint8_t> image;  // records stored since start-up or the last reset
  bool errorInjected = false;       // --error-at has fired for this image
  bool ackDropped = false;          // --drop-ack has fired for this image

  // The record answered last, to tell a retransmission from a new record.
  std::optional<Record> lastRecord;
  std::uint16_t lastRecordSeq = 0;     // ControlSeq of its latest arrival
  std::uint16_t lastRecordStatus = 0;  // StatusWord its acknowledgement carried
  bool lastAckDelivered = true;        // that acknowledgement left the simulator at once

  // Totals for the summary.
  std::uint64_t requests = 0;
  std::uint64_t recordsStored = 0;
  std::uint64_t bytesStored = 0;
};

// What one addressed adapter does with a request.
struct Answer {
  std::size_t adapter = 0;  // index into Adapters()
  std::string note;         // a few words for the verbose log
  std::optional<Reply> reply;
  bool recordAck = false;  // answers a data record: its delivery matters for the next record
  bool drop = false;       // --drop-ack: this reply is to be lost
  std::uint16_t controlSeq = 0;
};

struct FinishedImage {
  AdapterId id;
  std::vector<std::uint8_t> bytes;
};

struct RequestHeader {
  AdapterId target;
  std::uint16_t controlSeq = 0;
  std::uint8_t code = 0;
  std::size_t length = 0;
};

struct FeedResult {
  std::optional<RequestHeader> request;  // nothing: not a request (too short, no marker)
  std::vector<Answer> answers;           // one per addressed adapter, in configuration order
  std::vector<FinishedImage> images;     // images completed by a reset
};

// Four upper-case hex digits, high byte first.
std::string IdText(AdapterId id);

class AdapterSim {
 public:
  // behaviour is for the adapters whose configuration brings none of its own.
  AdapterSim(std::vector<AdapterConfig> adapters, Behaviour behaviour);

  FeedResult Feed(std::span<const std::uint8_t> datagram);
  // The same into a result whose storage is reused from one request to the next.
  void Feed(std::span<const std::uint8_t> datagram, FeedResult& result);

  // The fate of a record acknowledgement outside the state machine: a reply dropped or held back
  // never reached the tool, so the same record arriving again is a retransmission. Only the
  // latest acknowledgement of the adapter's last record counts; older ones are ignored.
  void SetAckDelivered(std::size_t adapter, std::uint16_t controlSeq, bool delivered);

  const std::vector<AdapterState>& Adapters() const { return adapters_; }
  // Images not yet completed by a reset, for writing at exit.
  std::vector<FinishedImage> PendingImages() const;

  // Applies the presence changes due by elapsed (time since start). An adapter that leaves hands
  // over its image as finished, as one pulled from the fixture keeps what it stored; one that
  // appears is a new unit, fresh from power-on at its configured address.
  void UpdatePresence(std::chrono::nanoseconds elapsed, std::vector<FinishedImage>& images);

 private:
  struct Presence {
    std::vector<PresenceChange> changes;
    IpAddress configuredIp{};
  };

  Answer Handle(std::size_t index, const Request& request, std::size_t length, FeedResult& result);
  Answer HandleCapture(AdapterState& adapter, const Request& request);
  Answer HandleDataRecord(AdapterState& adapter, const Request& request, std::size_t length);
  Answer HandleSetAddress(AdapterState& adapter, const Request& request);
  Answer HandleReset(AdapterState& adapter, const Request& request, FeedResult& result);

  // The adapters a request to this target reaches, in configuration order.
  std::span<const std::size_t> Addressed(AdapterId target) const;

  std::vector<AdapterState> adapters_;
  std::vector<Presence> presence_;  // per adapter, as configured
  // A fleet's request reaches one adapter of hundreds: found by its ID, not by a walk over all.
  // Every adapter's index in order of (ID, configuration), and 0..n-1 for a request to all.
  std::vector<std::size_t> byId_;
  std::vector<std::size_t> everyAdapter_;
  std::vector<std::size_t> comesAndGoes_;  // the adapters with presence changes
};

}  // namespace tgu::sim
