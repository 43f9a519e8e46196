#pragma once
// Request frames as the tool sends them, built with the protocol's own header writer.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "protocol/command_frame.h"
#include "sim/adapter_sim.h"

namespace tgu::sim::testing {

inline constexpr AdapterId kAll{0x00, 0x00};
inline constexpr AdapterId kA1{0x00, 0xA1};
inline constexpr AdapterId kB2{0x00, 0xB2};
inline constexpr AdapterId k12AB{0x12, 0xAB};

inline std::vector<std::uint8_t> Frame(AdapterId target, std::uint16_t seq, std::uint8_t code,
                                       const std::vector<std::uint8_t>& payload = {}) {
  CommandFrame frame{};
  WriteRequestHeader(frame, target, seq);
  frame[frame::kCodeOffset] = code;
  // Sized once and filled: growing the vector trips a false out-of-bounds warning in GCC 12 -O3.
  std::vector<std::uint8_t> bytes(frame::kPayloadOffset + payload.size());
  std::copy_n(frame.begin(), frame::kPayloadOffset, bytes.begin());
  std::copy(payload.begin(), payload.end(), bytes.begin() + frame::kPayloadOffset);
  return bytes;
}

inline Record MakeRecord(std::uint8_t fill) {
  Record record;
  for (std::size_t i = 0; i < record.size(); ++i) {
    record[i] = static_cast<std::uint8_t>(fill + i);
  }
  return record;
}

inline std::vector<std::uint8_t> RecordFrame(AdapterId target, std::uint16_t seq,
                                             const Record& record) {
  return Frame(target, seq, code::kDataRecord, {record.begin(), record.end()});
}

}  // namespace tgu::sim::testing
