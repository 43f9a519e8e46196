#pragma once
// Firmware images for tests: random bytes that a seed reproduces.
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace tgu::testing {

inline std::vector<std::uint8_t> RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  return bytes;
}

}  // namespace tgu::testing
