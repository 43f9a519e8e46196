/*
 * Stores whole reply records by slot and reads the ID, status word and address out of the raw
 * bytes when asked, so these cannot disagree with the record. The selector's list is separate and
 * is searched by text; IDs in the four-digit form of FormatIdText sort there in numeric order.
 */
#include "registry/adapter_table.h"

#include <algorithm>
#include <stdexcept>

#include "protocol/byte_order.h"

namespace tgu {

std::string FormatHexByte(std::uint8_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[value / 16], kDigits[value % 16]};
}

std::string FormatIdText(AdapterId id) {
  return FormatHexByte(id.high) + FormatHexByte(id.low);
}

std::int32_t ParseHexId(std::string_view text) {
  // Unsigned arithmetic keeps the low 32 bits of any text without overflow.
  std::uint32_t value = 0;
  for (char character : text) {
    std::uint32_t code = static_cast<unsigned char>(character);
    if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
    // "1A" gives 1, then 1 * 16 + 10 = 26. A character below '0' wraps round, which the modulo
    // arithmetic turns into a negative digit.
    const std::uint32_t digit = code < 'A' ? code - '0' : code - ('A' - 10);
    value = value * 16U + digit;
  }
  return static_cast<std::int32_t>(value);
}

const ReplyBytes& AdapterTable::Slot(int index) const {
  // Static, because the function returns a reference that must outlive the call.
  static const ReplyBytes kNeverStored{};
  if (index < 0 || index >= capacity_) throw std::out_of_range("adapter table slot");
  const auto position = static_cast<std::size_t>(index);
  return position < slots_.size() ? slots_[position] : kNeverStored;
}

void AdapterTable::Store(int index, const ReplyBytes& record) {
  if (index < 0 || index >= capacity_) throw std::out_of_range("adapter table slot");
  const auto position = static_cast<std::size_t>(index);
  // Skipped slots are filled with zeros, the same as never stored. Growing may move the storage,
  // so no reference from Slot may be kept across a Store.
  if (position >= slots_.size()) slots_.resize(position + 1);
  slots_[position] = record;
}

AdapterId AdapterTable::IdAt(int index) const {
  return ReadAdapterId(Slot(index), reply::kAdapterIdOffset);
}

std::uint16_t AdapterTable::StatusWordAt(int index) const {
  return ReadStatusWord(Slot(index));
}

IpAddress AdapterTable::IpAddressAt(int index) const {
  const auto& slot = Slot(index);
  return {slot[reply::kIpAddressOffset], slot[reply::kIpAddressOffset + 1],
          slot[reply::kIpAddressOffset + 2], slot[reply::kIpAddressOffset + 3]};
}

int AdapterTable::Find(AdapterId id, int usedSlots) const {
  for (int index = 0; index < usedSlots; ++index) {
    if (IdAt(index) == id) return index;
  }
  return -1;
}

bool SelectorItems::Contains(const std::string& idText) const {
  // Relies on the order Insert keeps; the comparison is exact, so "00a0" does not find "00A0".
  return std::binary_search(items_.begin(), items_.end(), idText);
}

int SelectorItems::Insert(const std::string& idText) {
  const auto place = std::lower_bound(items_.begin(), items_.end(), idText);
  // Taken before the insertion, which may invalidate the iterator. A text already present is
  // inserted again, ahead of its equal.
  const auto index = static_cast<int>(place - items_.begin());
  items_.insert(place, idText);
  return index;
}

}  // namespace tgu
