#pragma once
// The adapters that have answered since start-up, and the sorted ID texts of the selector.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/status_reply.h"

namespace tgu {

// Room for seventeen adapters.
inline constexpr int kAdapterTableSlots = 17;

// Two upper-case hex digits.
std::string FormatHexByte(std::uint8_t value);
// Four upper-case hex digits, high byte first: the ID text.
std::string FormatIdText(AdapterId id);
// Lenient hex reading of an operator's text: every character adds its digit value ("G" adds 16, a
// blank adds -16), computed modulo 2^32 so no text can overflow.
std::int32_t ParseHexId(std::string_view text);

// Slots filled in discovery order; a slot is never cleared, moved or reused.
class AdapterTable {
 public:
  const ReplyBytes& Slot(int index) const { return slots_.at(static_cast<std::size_t>(index)); }
  void Store(int index, const ReplyBytes& record) {
    slots_.at(static_cast<std::size_t>(index)) = record;
  }
  AdapterId IdAt(int index) const;
  std::uint16_t StatusWordAt(int index) const;
  IpAddress IpAddressAt(int index) const;
  // The first of the used slots holding this ID, or -1.
  int Find(AdapterId id, int usedSlots) const;

 private:
  std::array<ReplyBytes, kAdapterTableSlots> slots_{};
};

// The selector's items: ID texts kept in ascending order. Its size is the table's used-slot count.
class SelectorItems {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& At(int index) const { return items_.at(static_cast<std::size_t>(index)); }
  bool Contains(const std::string& idText) const;
  // Inserts in sorted place and returns the index it took.
  int Insert(const std::string& idText);
  void Clear() { items_.clear(); }

 private:
  std::vector<std::string> items_;
};

}  // namespace tgu
