#include "history/password_mask.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace tgu::history {
namespace {

constexpr std::string_view kAuthorityStart = "://";
constexpr std::string_view kPasswordWord = "password";
constexpr std::string_view kMask = "***";

// A password's place in the location: [begin, end), and whether it is a key=value text's value
// (which may be quoted and holds backslash escapes) rather than a URL's (percent-encoded).
struct Secret {
  std::size_t begin;
  std::size_t end;
  bool keyValue = false;
};

bool IsSpace(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX as its byte; a '%' without two hex digits after it stays as it is.
std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

bool NamesAPassword(std::string_view key) {
  std::string lower(key);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find(kPasswordWord) != std::string::npos;
}

// A URL's userinfo password: after the first ':' of the part after "://", up to the last '@'
// there. Whatever the user did not percent-encode, the password lies within.
std::optional<Secret> UserinfoPassword(std::string_view text, std::size_t restStart) {
  const auto rest = text.substr(restStart);
  const auto lastAt = rest.rfind('@');
  const auto colon = rest.find(':');
  if (lastAt == std::string_view::npos || colon == std::string_view::npos || colon > lastAt) {
    return std::nullopt;
  }
  return Secret{restStart + colon + 1, restStart + lastAt};
}

// The userinfo password as libpq reads it: the userinfo ends at the first '@' before any '/', and
// the password runs from its first ':' to there.
std::optional<Secret> LibpqUserinfoPassword(std::string_view text, std::size_t restStart) {
  const auto rest = text.substr(restStart);
  const auto end = rest.find_first_of("@/");
  if (end == std::string_view::npos || rest[end] != '@') return std::nullopt;
  const auto colon = rest.substr(0, end).find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return Secret{restStart + colon + 1, restStart + end};
}

// Every "name=value" after a '?' or an '&' whose decoded name holds "password": its value, up to
// the next '&'. Taken wherever such a mark stands, since an unencoded '?' may come early.
void QueryPasswords(std::string_view text, std::size_t restStart, std::vector<Secret>& secrets) {
  for (std::size_t i = restStart; i < text.size(); ++i) {
    if (text[i] != '?' && text[i] != '&') continue;
    auto end = text.find('&', i + 1);
    if (end == std::string_view::npos) end = text.size();
    const auto parameter = text.substr(i + 1, end - i - 1);
    const auto equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    if (NamesAPassword(PercentDecoded(parameter.substr(0, equals)))) {
      secrets.push_back(Secret{i + 1 + equals + 1, end});
    }
  }
}

std::size_t SkipSpaces(std::string_view text, std::size_t at) {
  while (at < text.size() && IsSpace(text[at])) ++at;
  return at;
}

// The end of a key=value text's value that starts at `at`: a quoted value, or one up to the next
// space; a backslash escapes the character after it in both.
std::size_t ValueEnd(std::string_view text, std::size_t at) {
  const bool quoted = at < text.size() && text[at] == '\'';
  for (std::size_t i = quoted ? at + 1 : at; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (quoted ? text[i] == '\'' : IsSpace(text[i])) {
      return quoted ? i + 1 : i;
    }
  }
  return text.size();
}

// The values of every password key in a key=value text. Every word before an '=' counts as a key,
// wherever it stands: what libpq would take as part of another value (after "key= ", inside a
// quoted value) may still be what the user meant as a password.
void KeyValuePasswords(std::string_view text, std::vector<Secret>& secrets) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (IsSpace(text[at]) || text[at] == '=') {
      ++at;
      continue;
    }
    auto keyEnd = at;
    while (keyEnd < text.size() && text[keyEnd] != '=' && !IsSpace(text[keyEnd])) ++keyEnd;
    const auto equals = SkipSpaces(text, keyEnd);
    if (equals < text.size() && text[equals] == '=' &&
        NamesAPassword(text.substr(at, keyEnd - at))) {
      const auto valueStart = SkipSpaces(text, equals + 1);
      secrets.push_back(Secret{valueStart, ValueEnd(text, valueStart), true});
    }
    at = keyEnd;
  }
}

// A text may be neither form cleanly (a URL after a space, a "://" inside a key's value): both
// readings apply wherever they may.
std::vector<Secret> FindSecrets(std::string_view text) {
  std::vector<Secret> secrets;
  if (const auto authority = text.find(kAuthorityStart); authority != std::string_view::npos) {
    const auto restStart = authority + kAuthorityStart.size();
    if (const auto userinfo = UserinfoPassword(text, restStart)) secrets.push_back(*userinfo);
    QueryPasswords(text, restStart, secrets);
  }
  if (!StartsWithUrlScheme(text)) KeyValuePasswords(text, secrets);
  std::sort(secrets.begin(), secrets.end(),
            [](const Secret& a, const Secret& b) { return a.begin < b.begin; });
  return secrets;
}

// A key=value text's value as libpq takes it: without its quotes and backslashes.
std::string Unescaped(std::string_view value) {
  if (!value.empty() && value.front() == '\'') {
    value.remove_prefix(1);
    if (!value.empty() && value.back() == '\'') value.remove_suffix(1);
  }
  std::string plain;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    plain += value[i];
  }
  return plain;
}

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// A '%' that two hex digits do not follow, or a %00, which libpq refuses, quoting the value.
bool BrokenPercentEncoding(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') continue;
    if (i + 2 >= value.size()) return true;
    if (HexValue(value[i + 1]) < 0 || HexValue(value[i + 2]) < 0) return true;
    if (value[i + 1] == '0' && value[i + 2] == '0') return true;
    i += 2;
  }
  return false;
}

}  // namespace

bool StartsWithUrlScheme(std::string_view text) {
  const auto end = text.find(kAuthorityStart);
  if (end == std::string_view::npos || end == 0 ||
      !std::isalpha(static_cast<unsigned char>(text[0]))) {
    return false;
  }
  for (const char c : text.substr(0, end)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

std::string MaskPassword(std::string_view location) {
  std::string masked;
  std::size_t copied = 0;
  for (const auto& secret : FindSecrets(location)) {
    // A query's password may lie within an unencoded userinfo password: one mask for both.
    if (secret.begin >= copied) {
      masked.append(location.substr(copied, secret.begin - copied)).append(kMask);
    }
    copied = std::max(copied, secret.end);
  }
  masked.append(location.substr(std::min(copied, location.size())));
  return masked;
}

std::string MaskPasswordIn(std::string_view text, std::string_view location) {
  std::string masked(text);
  ReplaceAll(masked, location, MaskPassword(location));
  std::vector<std::string> forms;
  for (const auto& secret : FindSecrets(location)) {
    const auto raw = location.substr(secret.begin, secret.end - secret.begin);
    forms.emplace_back(raw);
    forms.push_back(secret.keyValue ? Unescaped(raw) : PercentDecoded(raw));
  }
  // The longest first, so that a password holding another is masked whole.
  std::sort(forms.begin(), forms.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const auto& form : forms) {
    // Stars alone say nothing, and would match the mask itself.
    if (form.find_first_not_of('*') == std::string::npos) continue;
    ReplaceAll(masked, form, kMask);
  }
  return masked;
}

std::optional<std::string> PasswordProblem(std::string_view location) {
  const auto authority = location.find(kAuthorityStart);
  if (authority == std::string_view::npos) return std::nullopt;
  // libpq would read only up to it, and quote what it read.
  if (location.find('\0') != std::string_view::npos) return "the URL holds a NUL byte";
  const auto restStart = authority + kAuthorityStart.size();
  const auto meant = UserinfoPassword(location, restStart);
  const auto read = LibpqUserinfoPassword(location, restStart);
  if (meant && (!read || read->end != meant->end)) {
    return "cannot tell where the password ends: write an '@' or a '/' in the user name or the "
           "password, and any '@' after them, percent-encoded (%40, %2F)";
  }
  std::vector<Secret> secrets;
  if (meant) secrets.push_back(*meant);
  QueryPasswords(location, restStart, secrets);
  for (const auto& secret : secrets) {
    if (BrokenPercentEncoding(location.substr(secret.begin, secret.end - secret.begin))) {
      return "the password's percent-encoding is broken: write a '%' in it as %25 (and no %00)";
    }
  }
  return std::nullopt;
}

}  // namespace tgu::history
