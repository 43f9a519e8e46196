#pragma once
// Where tgu-cli's requests go, checked before anything is sent: a typo must be bad input, not a
// name lookup that fails at the first send.
#include <optional>
#include <string>
#include <string_view>

namespace tgu::cli {

// A dotted IPv4 address, "localhost", or a host name in a name's characters (letters, digits,
// '-', '_', labels joined by dots). Text made only of digits and dots has to be a whole IPv4
// address. The problem in words otherwise.
std::optional<std::string> HostSyntaxProblem(std::string_view host);

// The syntax above, and a name that resolves to an IPv4 address now (the link looks it up again
// for every request). The problem in words otherwise.
std::optional<std::string> HostProblem(const std::string& host);

}  // namespace tgu::cli
