/*
 * Accepts an interface address from the operator only after two checks, its written form and then
 * its presence among this machine's addresses, with a separate LinkError text for each.
 */
#include "link/interface_address.h"

#include "link/platform.h"
#include "link/udp_control.h"

namespace tgu {

std::optional<std::string> InterfaceWithAddress(std::uint32_t address) {
  for (const auto& entry : platform::InterfaceAddresses()) {
    if (entry.address == address) return entry.interfaceName;
  }
  return std::nullopt;
}

std::uint32_t RequireInterfaceAddress(std::string_view text, const std::string& what) {
  const auto address = ParseDottedQuad(text);
  if (!address) throw LinkError(what + ": not an IPv4 address (A.B.C.D)");
  // The interface's name is not needed here, only whether one was found.
  if (!InterfaceWithAddress(*address)) {
    throw LinkError(what + ": no network interface of this machine has this address");
  }
  return *address;
}

}  // namespace tgu
