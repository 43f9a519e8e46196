/*
 * Turns typed address text into four bytes: ParseDottedAddress splits at the dots and
 * ConvertAddressPiece reads each piece as a decimal or hexadecimal number. Two separate results
 * come back: dotted says that the text has exactly three dots, valid that each piece is also a
 * number from 0 to 255.
 */
#include "operations/address_text.h"

#include <algorithm>

namespace tgu {
namespace {

std::optional<int> HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// Digits in the given base up to the end of the text; nothing when empty, on any other
// character or when the value leaves 32 bits.
std::optional<std::int64_t> ReadDigits(std::string_view digits, int base) {
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    const auto digit = HexDigit(c);
    // HexDigit goes up to 15, so the base test is what refuses a letter in a decimal piece.
    if (!digit || *digit >= base) return std::nullopt;
    value = value * base + *digit;
    if (value > 0xFFFFFFFFLL) return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::int32_t> ConvertAddressPiece(std::string_view piece) {
  // For a piece of spaces alone the search gives npos; min cuts that to the size, so the piece
  // becomes empty and is refused.
  piece.remove_prefix(std::min(piece.find_first_not_of(' '), piece.size()));
  if (piece.empty()) return std::nullopt;

  if (piece.front() == '$' || piece.front() == 'x' || piece.front() == 'X') {
    const auto value = ReadDigits(piece.substr(1), 16);
    if (!value) return std::nullopt;
    // Large hexadecimal values wrap to negative: $FFFFFFFF becomes -1, which ParseDottedAddress
    // marks invalid.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
  }
  if (piece.size() >= 2 && piece[0] == '0' && (piece[1] == 'x' || piece[1] == 'X')) {
    const auto value = ReadDigits(piece.substr(2), 16);
    if (!value) return std::nullopt;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
  }

  bool negative = false;
  if (piece.front() == '+' || piece.front() == '-') {
    negative = piece.front() == '-';
    piece.remove_prefix(1);
  }
  const auto value = ReadDigits(piece, 10);
  if (!value) return std::nullopt;
  const std::int64_t signedValue = negative ? -*value : *value;
  if (signedValue > INT32_MAX || signedValue < INT32_MIN) return std::nullopt;
  return static_cast<std::int32_t>(signedValue);
}

ParsedAddress ParseDottedAddress(std::string_view text) {
  ParsedAddress parsed;
  if (std::count(text.begin(), text.end(), '.') != 3) return parsed;
  parsed.dotted = true;
  parsed.valid = true;
  for (std::size_t index = 0; index < parsed.bytes.size(); ++index) {
    // The count above guarantees a dot for the first three pieces; the fourth takes what is left.
    const std::size_t dot = text.find('.');
    const std::string_view piece = index < 3 ? text.substr(0, dot) : text;
    if (index < 3) text.remove_prefix(dot + 1);
    const auto value = ConvertAddressPiece(piece);
    parsed.bytes[index] = value ? static_cast<std::uint8_t>(*value & 0xFF) : 0;
    if (!value || *value < 0 || *value > 255) parsed.valid = false;
  }
  return parsed;
}

}  // namespace tgu
