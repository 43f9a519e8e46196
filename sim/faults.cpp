/*
 * Decides the fate of replies and builds junk datagrams from a single random engine. Because both
 * share its sequence, adding, removing or reordering a draw changes every later decision for a
 * given seed.
 */
#include "sim/faults.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "protocol/byte_order.h"
#include "protocol/command_frame.h"

namespace tgu::sim {

namespace {
inline constexpr std::array<std::size_t, 4> kJunkSizes{0, 1, 18, 300};
inline constexpr std::size_t kRandomJunkMin = 19;
inline constexpr std::size_t kRandomJunkMax = 256;
static_assert(std::ranges::max(kJunkSizes) <= kMaxJunkLength && kRandomJunkMax <= kMaxJunkLength);
}  // namespace

Faults::Faults(const FaultOptions& options) : options_(options), engine_(options.seed) {}

// Maps a raw draw onto [0, 1) by hand: the standard distributions differ between libraries.
bool Faults::Chance(double probability) {
  // Dividing by 2^32 keeps the draw below 1, so probability 0 never hits and 1 always does.
  const double draw = static_cast<double>(engine_()) / 4294967296.0;
  return draw < probability;
}

ReplyFate Faults::NextReplyFate() {
  ReplyFate fate;
  // Without faults no draw can change an outcome, so none is made.
  if (!options_.Any()) return fate;
  const bool lost = Chance(options_.loss);
  const bool twice = Chance(options_.dup);
  const bool late = Chance(options_.late);
  fate.lost = lost;
  // A lost reply is never also late, though it may still carry two copies.
  fate.late = !lost && late;
  fate.copies = twice ? 2 : 1;
  return fate;
}

std::optional<std::vector<std::uint8_t>> Faults::NextJunk(std::uint16_t avoidSeq) {
  if (!options_.Any() || !Chance(options_.junk)) return std::nullopt;
  // Five slots in turn: 0 to 3 pick a fixed size, 4 a random one. The counter moves only when junk
  // is made.
  const std::size_t slot = junkCount_++ % (kJunkSizes.size() + 1);
  std::size_t size = 0;
  if (slot < kJunkSizes.size()) {
    size = kJunkSizes[slot];
  } else {
    // The remainder runs from 0 to 237, giving 19 to 256.
    size = kRandomJunkMin + engine_() % (kRandomJunkMax - kRandomJunkMin + 1);
  }
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(engine_() & 0xFF);
  if (bytes.size() >= frame::kControlSeqOffset + 2 &&
      ReadU16BE(bytes, frame::kControlSeqOffset) == avoidSeq) {
    // Flipping the top bit guarantees a different value: 0x0012 becomes 0x8012.
    WriteU16BE(bytes, frame::kControlSeqOffset, static_cast<std::uint16_t>(avoidSeq ^ 0x8000));
  }
  return bytes;
}

}  // namespace tgu::sim
