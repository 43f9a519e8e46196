#include "fleet/printable_text.h"

#include <cstdint>
#include <cstdio>

namespace tgu::cli {
namespace {

constexpr unsigned char kDelete = 0x7F;
constexpr char32_t kFirstC1 = 0x80;
constexpr char32_t kLastC1 = 0x9F;

std::string Escaped(const char* format, unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The length of the well-formed UTF-8 character at text[at] and its code point; 0 when the
// bytes there are none (a stray continuation byte, a cut or overlong sequence, a surrogate).
std::size_t Utf8Character(std::string_view text, std::size_t at, char32_t& codePoint) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, least = 0x80, codePoint = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, least = 0x800, codePoint = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, least = 0x10000, codePoint = lead & 0x07u;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0u) != 0x80u) return 0;
    codePoint = (codePoint << 6) | (byte(i) & 0x3Fu);
  }
  if (codePoint < least || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return 0;
  }
  return length;
}

}  // namespace

std::string PrintableText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == kDelete) {
      shown += Escaped("\\x%02X", byte);
      ++at;
      continue;
    }
    if (byte < 0x80) {
      shown += text[at++];
      continue;
    }
    char32_t codePoint = 0;
    const std::size_t length = Utf8Character(text, at, codePoint);
    if (length == 0) {
      shown += Escaped("\\x%02X", byte);
      ++at;
    } else if (codePoint >= kFirstC1 && codePoint <= kLastC1) {
      shown += Escaped("\\u%04X", static_cast<unsigned>(codePoint));
      at += length;
    } else {
      shown.append(text.substr(at, length));
      at += length;
    }
  }
  return shown;
}

}  // namespace tgu::cli
