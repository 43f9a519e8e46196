#pragma once
// The secret that lets a request change something (start or stop a run that writes flash): read
// from a token file, or made at start. Compared in constant time, so that the time of a refusal
// says nothing about how much of a guess was right.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tgu::web {

inline constexpr std::size_t kMinTokenLength = 16;
inline constexpr std::size_t kMaxTokenFileBytes = 4096;

// The token in a token file: its first line without trailing white space. The problem, when the
// file is no regular file, is larger than kMaxTokenFileBytes, grants others any access or the group
// write access (on POSIX), or holds no token of at least kMinTokenLength printable characters
// without spaces.
struct TokenFile {
  std::optional<std::string> token;
  std::string problem;
};
TokenFile ReadTokenFile(const std::string& path);

// Bytes from the system's own generator of secrets, as lower-case hex (two digits a byte).
std::string RandomHex(std::size_t bytes);
// A token made at start: 32 random bytes.
std::string MakeToken();

bool ConstantTimeEquals(std::string_view a, std::string_view b);

// The session cookies handed out for the token: random keys, the newest kMaxSessions of them.
class SessionKeys {
 public:
  static constexpr std::size_t kMaxSessions = 64;
  std::string Issue();
  bool Valid(std::string_view key) const;

 private:
  std::vector<std::string> keys_;  // oldest first
};

}  // namespace tgu::web
