/*
 * Checks a host text in two stages, each answering with a problem in words or with nothing when
 * the text will do. The first looks at the text alone. The second repeats the first and then asks
 * the platform to look the name up, which a literal address skips.
 */
#include "cli/host_check.h"

#include <algorithm>

#include "link/platform.h"
#include "link/udp_control.h"

namespace tgu::cli {
namespace {

constexpr std::size_t kMaxNameLength = 253;
constexpr std::size_t kMaxLabelLength = 63;

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool IsDigitOrDot(char c) {
  return (c >= '0' && c <= '9') || c == '.';
}

bool IsHostName(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);  // a fully qualified name may end in a dot
  if (name.empty() || name.size() > kMaxNameLength) return false;
  std::size_t start = 0;
  // The test is <= so that an empty last label is seen: "a.." loses one dot to become "a.", start
  // reaches 2, the size, and the empty label there is refused.
  while (start <= name.size()) {
    const std::size_t dot = std::min(name.find('.', start), name.size());
    const std::string_view label = name.substr(start, dot - start);
    if (label.empty() || label.size() > kMaxLabelLength) return false;
    if (!std::all_of(label.begin(), label.end(), IsNameCharacter)) return false;
    start = dot + 1;
  }
  return true;
}

std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

}  // namespace

std::optional<std::string> HostSyntaxProblem(std::string_view host) {
  if (host.empty()) return std::string("the host is empty");
  if (LiteralAddress(host)) return std::nullopt;
  // Digits and dots are name characters too, so without this test "1.2.3" would pass IsHostName
  // and go on to the lookup.
  if (std::all_of(host.begin(), host.end(), IsDigitOrDot)) {
    return Quoted(host) + " is not an IPv4 address (four numbers 0-255 joined by dots)";
  }
  if (!IsHostName(host)) return Quoted(host) + " is not an IPv4 address or a host name";
  return std::nullopt;
}

std::optional<std::string> HostProblem(const std::string& host) {
  if (auto problem = HostSyntaxProblem(host)) return problem;
  if (LiteralAddress(host)) return std::nullopt;
  const platform::LookupResult lookup = platform::LookupIpv4(host);
  if (!lookup.found) return "host name " + Quoted(host) + " does not resolve: " + lookup.errorText;
  return std::nullopt;
}

}  // namespace tgu::cli
