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

// Room for seventeen adapters: the window's table.
inline constexpr int kAdapterTableSlots = 17;
// Every ID there is but 0000: a table that never turns an adapter away.
inline constexpr int kEveryAdapterSlots = 0xFFFF;

// Two upper-case hex digits.
std::string FormatHexByte(std::uint8_t value);
// Four upper-case hex digits, high byte first: the ID text.
std::string FormatIdText(AdapterId id);
// Lenient hex reading of an operator's text: every character adds its digit value ("G" adds 16, a
// blank adds -16), computed modulo 2^32 so no text can overflow.
std::int32_t ParseHexId(std::string_view text);

// Slots filled in discovery order; a slot is never cleared, moved or reused. Storage grows with
// the slots used, so a table with room for every ID costs only what has answered.
class AdapterTable {
 public:
  explicit AdapterTable(int capacity = kAdapterTableSlots) : capacity_(capacity) {}

  int Capacity() const { return capacity_; }
  // A slot not yet stored reads as all zeros; an index outside the capacity throws.
  const ReplyBytes& Slot(int index) const;
  void Store(int index, const ReplyBytes& record);
  AdapterId IdAt(int index) const;
  std::uint16_t StatusWordAt(int index) const;
  IpAddress IpAddressAt(int index) const;
  // The first of the used slots holding this ID, or -1.
  int Find(AdapterId id, int usedSlots) const;

 private:
  int capacity_;
  std::vector<ReplyBytes> slots_;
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
