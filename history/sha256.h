#pragma once
// SHA-256 of a file, for the history and the fleet report: it says which image an adapter was
// given.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tgu::history {

// Lower-case hex digest of the bytes.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);
// Lower-case hex digest of the file's contents; nothing when it cannot be read.
std::optional<std::string> FileSha256Hex(const std::string& path);

}  // namespace tgu::history
