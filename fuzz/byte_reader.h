#pragma once
// Reads a fuzz input front to back as small fields. Past the end every field reads as zero, so any
// input decodes, and a seed can be written by hand one byte per field.
#include <cstddef>
#include <cstdint>
#include <span>

namespace tgu::fuzz {

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

  bool Empty() const { return position_ >= data_.size(); }
  std::uint8_t Byte() { return Empty() ? 0 : data_[position_++]; }
  std::uint16_t Word() {
    const auto high = Byte();
    return static_cast<std::uint16_t>(high << 8 | Byte());
  }
  // Up to count bytes, fewer at the end of the input.
  std::span<const std::uint8_t> Bytes(std::size_t count) {
    const std::size_t available = Empty() ? 0 : data_.size() - position_;
    const auto bytes = data_.subspan(position_, count < available ? count : available);
    position_ += bytes.size();
    return bytes;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t position_ = 0;
};

}  // namespace tgu::fuzz
