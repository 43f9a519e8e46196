#pragma once
// Request frames: the one 256-byte CommandFrame, its header, the command codes and the checked
// control sequence counter.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>

#include "protocol/status_reply.h"

namespace tgu {

inline constexpr std::size_t kCommandFrameSize = 256;
using CommandFrame = std::array<std::uint8_t, kCommandFrameSize>;

// The adapters listen on this UDP port.
inline constexpr std::uint16_t kAdapterPort = 16388;

namespace frame {
inline constexpr std::uint8_t kMarker0 = 0x5A;
inline constexpr std::uint8_t kMarker1 = 0xA5;
inline constexpr std::size_t kMarkerOffset = 0;
inline constexpr std::size_t kTargetIdOffset = 2;    // adapter ID, the pair from its replies
inline constexpr std::size_t kControlSeqOffset = 4;  // high byte first
inline constexpr std::size_t kCodeOffset = 6;        // also the header's length
inline constexpr std::size_t kPayloadOffset = 7;
inline constexpr std::size_t kRecordLength = 24;             // one firmware record
inline constexpr std::size_t kAddressLength = 4;             // the four numbers of a dotted address
inline constexpr std::size_t kPlainLength = kPayloadOffset;  // 7
inline constexpr std::size_t kSetAddressLength = kPayloadOffset + kAddressLength;  // 11
inline constexpr std::size_t kDataRecordLength = kPayloadOffset + kRecordLength;   // 31
}  // namespace frame

// Command codes; a reply's type is the code of the request it answers.
namespace code {
inline constexpr std::uint8_t kStatus = 0;
inline constexpr std::uint8_t kSetAddress = 1;
inline constexpr std::uint8_t kInvalidateProgram = 2;
inline constexpr std::uint8_t kCapture = 3;
inline constexpr std::uint8_t kDataRecord = 4;
inline constexpr std::uint8_t kEraseDevice = 6;
inline constexpr std::uint8_t kEraseProgramMemory = 7;
inline constexpr std::uint8_t kEraseEeprom = 8;
inline constexpr std::uint8_t kReset = 9;
}  // namespace code

// Raised when a checked counter would pass its top value.
class IntegerOverflow : public std::overflow_error {
 public:
  IntegerOverflow() : std::overflow_error("Integer overflow") {}
};

// The control PDU sequence number. It never wraps: incrementing past 0xFFFF leaves it at 0 and
// raises IntegerOverflow, so no request ever goes out carrying 0xFFFF.
class ControlSeqCounter {
 public:
  std::uint16_t Value() const { return value_; }
  void Reset() { value_ = 0; }
  void Increment() {
    if (value_ == 0xFFFF) {
      value_ = 0;
      throw IntegerOverflow();
    }
    ++value_;
  }
  // Only for tests and benchmarks that start near the top.
  void SetForTesting(std::uint16_t value) { value_ = value; }

 private:
  std::uint16_t value_ = 0;
};

// Writes the marker, the target ID and the sequence value at bytes 0-5.
void WriteRequestHeader(CommandFrame& frame, AdapterId target, std::uint16_t controlSeq);

// A request as an adapter sees it.
struct Request {
  AdapterId target;
  std::uint16_t controlSeq = 0;
  std::uint8_t code = 0;
  std::span<const std::uint8_t> payload;
};

// Reads a received request; nothing when it is shorter than a header and code or lacks the marker.
std::optional<Request> DecodeRequest(std::span<const std::uint8_t> datagram);

}  // namespace tgu
