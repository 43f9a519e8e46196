#pragma once
// The adapter's status reply: field offsets, the status word's bits and their log texts.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tgu {

// The receive buffer and an adapter's stored record are both this size.
inline constexpr std::size_t kReplyBufferSize = 256;
using ReplyBytes = std::array<std::uint8_t, kReplyBufferSize>;

namespace reply {
inline constexpr std::size_t kControlSeqOffset = 4;   // echo of the request's ControlSeq, 2 bytes
inline constexpr std::size_t kTypeOffset = 6;         // command code of the request answered
inline constexpr std::size_t kAdapterIdOffset = 10;   // 2 bytes, a pair, never a number
inline constexpr std::size_t kIpAddressOffset = 12;   // 4 octets, first octet first
inline constexpr std::size_t kStatusWordOffset = 16;  // 2 bytes, high byte first
inline constexpr std::size_t kDataSeqOffset = 18;     // data PDU sequence, 1 byte
// A datagram shorter than this cannot carry every field.
inline constexpr std::size_t kMinLength = 19;
}  // namespace reply

// Status word bits.
namespace status {
inline constexpr std::uint16_t kMulticastProcessed = 0x0400;
inline constexpr std::uint16_t kPendingResetVector = 0x8000;
inline constexpr std::uint16_t kLoaderMode = 0x4000;
inline constexpr std::uint16_t kUserCodeInvalid = 0x2000;
inline constexpr std::uint16_t kCommandOutsideLoaderMode = 0x1000;
inline constexpr std::uint16_t kRecordFrameLengthError = 0x0800;
inline constexpr std::uint16_t kRecordFramingError = 0x0200;
inline constexpr std::uint16_t kUnsupportedRecordType = 0x0100;
inline constexpr std::uint16_t kIdConfigRecordSkipped = 0x0080;
inline constexpr std::uint16_t kRecordChecksumError = 0x0040;
inline constexpr std::uint16_t kOverwriteLoaderError = 0x0020;
inline constexpr std::uint16_t kFinishedRecord = 0x0010;
inline constexpr std::uint16_t kFinishedFile = 0x0008;
inline constexpr std::uint16_t kEepromUpdated = 0x0004;
inline constexpr std::uint16_t kMissingType4Record = 0x0002;
// Any of these in a record acknowledgement aborts programming.
inline constexpr std::uint16_t kRecordErrorMask =
    kRecordFrameLengthError | kRecordFramingError | kRecordChecksumError | kMissingType4Record;
}  // namespace status

struct StatusFlag {
  std::uint16_t mask;
  std::string_view line;
};

// The order in which the flags are reported: 0x0400 first, then the rest from the top bit down.
// Bit 0x0001 has no meaning and no line.
inline constexpr std::array<StatusFlag, 15> kStatusFlags{{
    {status::kMulticastProcessed, "  multicast IP packet processed"},
    {status::kPendingResetVector, "  pending Reset vector"},
    {status::kLoaderMode, "  in loader mode"},
    {status::kUserCodeInvalid, "  user code space invalid"},
    {status::kCommandOutsideLoaderMode, "  LDR command while not in LDR_Mode"},
    {status::kRecordFrameLengthError, "  record frame length error"},
    {status::kRecordFramingError, "  record framing error"},
    {status::kUnsupportedRecordType, "  unsupported record type"},
    {status::kIdConfigRecordSkipped, "  ID and configuration record skipped"},
    {status::kRecordChecksumError, "  record checksum error"},
    {status::kOverwriteLoaderError, "  error - attempt to overwrite loader"},
    {status::kFinishedRecord, "  finished programing current record"},
    {status::kFinishedFile, "  finished programing file"},
    {status::kEepromUpdated, "  EEPROM updated"},
    {status::kMissingType4Record, "  Error - missing Type 4 record"},
}};

// An adapter ID: a pair of bytes, compared and copied byte for byte.
struct AdapterId {
  std::uint8_t high = 0;
  std::uint8_t low = 0;
  bool IsNone() const { return high == 0 && low == 0; }
  friend bool operator==(const AdapterId&, const AdapterId&) = default;
};

using IpAddress = std::array<std::uint8_t, 4>;

// The fields of one status reply, read at their offsets.
struct StatusReply {
  std::uint16_t controlSeq = 0;
  std::uint8_t type = 0;
  AdapterId adapterId;
  IpAddress ipAddress{};
  std::uint16_t statusWord = 0;
  std::uint8_t dataSeq = 0;
};

// Reads the fields of a reply or a stored record; the view must hold at least reply::kMinLength.
StatusReply DecodeStatusReply(std::span<const std::uint8_t> bytes);
// Writes the fields at their offsets (the adapter's side); leaves every other byte as it is.
void EncodeStatusReply(const StatusReply& fields, std::span<std::uint8_t> bytes);

AdapterId ReadAdapterId(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint16_t ReadStatusWord(std::span<const std::uint8_t> bytes);

// An adapter ID typed in full: 1 to 4 hex digits in either case, not 0000 (that ID addresses
// every adapter). Nothing for any other text.
std::optional<AdapterId> ParseIdText(std::string_view text);

// "10.0.0.5": decimal octets without leading zeros.
std::string FormatIpAddress(const IpAddress& address);

}  // namespace tgu
