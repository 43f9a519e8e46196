/*
 * Turns the raw bytes of a status reply into a StatusReply and back through one set of offsets,
 * and converts adapter IDs and addresses from or to text. The readers do not check the length of
 * what they are given, so a caller handling network data compares it with reply::kMinLength first.
 */
#include "protocol/status_reply.h"

#include "protocol/byte_order.h"

namespace tgu {

AdapterId ReadAdapterId(std::span<const std::uint8_t> bytes, std::size_t offset) {
  const auto field = bytes.subspan(offset, 2);
  return AdapterId{field[0], field[1]};
}

std::uint16_t ReadStatusWord(std::span<const std::uint8_t> bytes) {
  return ReadU16BE(bytes, reply::kStatusWordOffset);
}

StatusReply DecodeStatusReply(std::span<const std::uint8_t> bytes) {
  StatusReply fields;
  fields.controlSeq = ReadU16BE(bytes, reply::kControlSeqOffset);
  fields.type = bytes[reply::kTypeOffset];
  fields.adapterId = ReadAdapterId(bytes, reply::kAdapterIdOffset);
  const auto ip = bytes.subspan(reply::kIpAddressOffset, 4);
  fields.ipAddress = {ip[0], ip[1], ip[2], ip[3]};
  fields.statusWord = ReadStatusWord(bytes);
  fields.dataSeq = bytes[reply::kDataSeqOffset];
  return fields;
}

// The last byte written is 18, so the view must hold at least 19 bytes.
void EncodeStatusReply(const StatusReply& fields, std::span<std::uint8_t> bytes) {
  WriteU16BE(bytes, reply::kControlSeqOffset, fields.controlSeq);
  bytes[reply::kTypeOffset] = fields.type;
  bytes[reply::kAdapterIdOffset] = fields.adapterId.high;
  bytes[reply::kAdapterIdOffset + 1] = fields.adapterId.low;
  for (std::size_t i = 0; i < fields.ipAddress.size(); ++i) {
    bytes[reply::kIpAddressOffset + i] = fields.ipAddress[i];
  }
  WriteU16BE(bytes, reply::kStatusWordOffset, fields.statusWord);
  bytes[reply::kDataSeqOffset] = fields.dataSeq;
}

std::optional<AdapterId> ParseIdText(std::string_view text) {
  constexpr std::size_t kMaxDigits = 4;
  // Four digits at most keep the value within 16 bits, so the split into two bytes below loses
  // nothing.
  if (text.empty() || text.size() > kMaxDigits) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
      // Bit 0x20 folds upper case to lower: 'B' (0x42) becomes 'b' (0x62), which gives 11.
      digit = static_cast<unsigned>((c | 0x20) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  if (value == 0) return std::nullopt;
  // "1A2" has the value 0x01A2 and becomes the pair 0x01, 0xA2.
  return AdapterId{static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF)};
}

std::string FormatIpAddress(const IpAddress& address) {
  std::string text;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (i != 0) text += '.';
    text += std::to_string(address[i]);
  }
  return text;
}

}  // namespace tgu
