#pragma once
// Validation of the dotted address that the operator types for an adapter.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tgu {

// One piece of the dotted text as a signed 32-bit number: leading blanks skipped, then an
// optional sign and decimal digits, or "$", "x", "X", "0x", "0X" and hex digits; nothing after.
std::optional<std::int32_t> ConvertAddressPiece(std::string_view piece);

struct ParsedAddress {
  bool dotted = false;  // exactly three dots: the pieces were read
  bool valid = false;
  std::array<std::uint8_t, 4> bytes{};  // low 8 bits of each piece, also when invalid
};

// Exactly three dots, four pieces each from 0 to 255; every piece is examined.
ParsedAddress ParseDottedAddress(std::string_view text);

}  // namespace tgu
