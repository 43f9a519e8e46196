#pragma once
// Big-endian field access over bounded byte views: every multi-byte number on the wire is
// high byte first, and no access may run past the buffer it reads or writes.
#include <cstddef>
#include <cstdint>
#include <span>

namespace tgu {

inline std::uint16_t ReadU16BE(std::span<const std::uint8_t> bytes, std::size_t offset) {
  const auto field = bytes.subspan(offset, 2);
  return static_cast<std::uint16_t>((field[0] << 8) | field[1]);
}

inline void WriteU16BE(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) {
  const auto field = bytes.subspan(offset, 2);
  field[0] = static_cast<std::uint8_t>(value >> 8);
  field[1] = static_cast<std::uint8_t>(value & 0xFF);
}

}  // namespace tgu
