/*
 * Obtains the server's secrets and checks presented keys against them. ReadTokenFile reports
 * failure through its result, while RandomHex throws, having no weaker source to fall back on.
 * MakeToken and SessionKeys::Issue both draw on RandomHex, and SessionKeys::Valid compares with
 * ConstantTimeEquals. The issued keys sit in a vector without a lock, so calls that change one
 * SessionKeys must not overlap with others on it.
 */
#include "web/web_token.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on
#else
#include <sys/random.h>
#include <sys/stat.h>
#endif

namespace tgu::web {

TokenFile ReadTokenFile(const std::string& path) {
  TokenFile result;
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::is_regular_file(status)) {
    result.problem = path + ": no regular file";
    return result;
  }
#ifndef _WIN32
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    result.problem = path + ": cannot be read";
    return result;
  }
  // Others must not read the secret, and only its owner may change it (the service's group may
  // read it).
  if ((info.st_mode & (S_IRWXO | S_IWGRP)) != 0) {
    // The mask is octal 027: mode 640 leaves 0 and passes, while 644 leaves 4 and 660 leaves 20,
    // so both end here.
    result.problem = path + ": others may read or change it (chmod 600, or 640 for a group)";
    return result;
  }
#endif
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > kMaxTokenFileBytes) {
    result.problem = path + ": larger than " + std::to_string(kMaxTokenFileBytes) + " bytes";
    return result;
  }
  std::ifstream file(path, std::ios::binary);
  std::string line;
  if (!file || !std::getline(file, line)) {
    result.problem = path + ": cannot be read";
    return result;
  }
  // getline drops only the line feed, so a file with CRLF endings still has its carriage return
  // here.
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.pop_back();
  }
  const bool printable = std::all_of(line.begin(), line.end(), [](char c) {
    return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F;
  });
  // all_of is true for an empty line, so the length test is what refuses one.
  if (!printable || line.size() < kMinTokenLength) {
    result.problem = path + ": its first line is no token of at least " +
                     std::to_string(kMinTokenLength) + " printable characters without spaces";
    return result;
  }
  result.token = std::move(line);
  return result;
}

std::string RandomHex(std::size_t bytes) {
  std::vector<std::uint8_t> random(bytes);
#ifdef _WIN32
  if (BCryptGenRandom(nullptr, random.data(), static_cast<ULONG>(random.size()),
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    throw std::runtime_error("the system gives no random bytes");
  }
#else
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so each pass
  // asks for the rest.
  while (filled < random.size()) {
    const ssize_t got = getrandom(random.data() + filled, random.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("the system gives no random bytes");
    }
    filled += static_cast<std::size_t>(got);
  }
#endif
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : random) {
    // High half first: 0xA7 becomes "a7".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

std::string MakeToken() {
  return RandomHex(32);
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  // Every byte of the longer one is looked at, whatever the first difference.
  const std::size_t length = std::max(a.size(), b.size());
  // Missing bytes count as 0 below, so without this start value "ab" would equal "ab" followed by
  // a zero byte.
  unsigned difference = a.size() == b.size() ? 0U : 1U;
  for (std::size_t i = 0; i < length; ++i) {
    const auto x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0U;
    const auto y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0U;
    difference |= x ^ y;
  }
  return difference == 0;
}

std::string SessionKeys::Issue() {
  // The 65th key pushes out the oldest, which is no longer valid from then on.
  if (keys_.size() >= kMaxSessions) keys_.erase(keys_.begin());
  keys_.push_back(RandomHex(32));
  return keys_.back();
}

bool SessionKeys::Valid(std::string_view key) const {
  bool found = false;
  // The comparison stands left of || so that it runs for every key; the other way round, a match
  // would skip the rest.
  for (const std::string& known : keys_) found = ConstantTimeEquals(known, key) || found;
  return found && !key.empty();
}

}  // namespace tgu::web
