#include "link/interface_address.h"

#include <algorithm>

#include "link/udp_control.h"

namespace tgu {

std::optional<std::string> InterfaceWithAddress(std::uint32_t address) {
  if (const auto entry = InterfaceByAddress(address)) return entry->interfaceName;
  return std::nullopt;
}

std::optional<platform::InterfaceAddress> InterfaceByAddress(std::uint32_t address) {
  for (auto& entry : platform::InterfaceAddresses()) {
    if (entry.address == address) return entry;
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

std::vector<std::string> IneligibleBecause(const platform::InterfaceAddress& entry) {
  std::vector<std::string> reasons;
  if (entry.loopback) reasons.emplace_back("loopback");
  if (entry.pointToPoint) reasons.emplace_back("point-to-point (a tunnel, as VPNs use)");
  if (!entry.up) reasons.emplace_back("down");
  if (!entry.multicast) reasons.emplace_back("no multicast");
  if (entry.address == 0) reasons.emplace_back("no IPv4 address");
  return reasons;
}

std::vector<platform::InterfaceAddress> EligibleInterfaces(
    const std::vector<platform::InterfaceAddress>& all) {
  std::vector<platform::InterfaceAddress> eligible;
  for (const auto& entry : all) {
    if (!IneligibleBecause(entry).empty()) continue;
    const bool listed = std::any_of(eligible.begin(), eligible.end(), [&](const auto& other) {
      return entry.index != 0 ? other.index == entry.index
                              : other.interfaceName == entry.interfaceName;
    });
    if (!listed) eligible.push_back(entry);
  }
  return eligible;
}

std::vector<platform::InterfaceAddress> EligibleInterfaces() {
  return EligibleInterfaces(platform::InterfaceAddresses());
}

std::string DottedQuad(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::string InterfaceLabel(const platform::InterfaceAddress& entry) {
  return entry.interfaceName + " " + DottedQuad(entry.address);
}

std::uint32_t SubnetMask(int prefixLength) {
  if (prefixLength <= 0) return 0;
  if (prefixLength >= 32) return 0xFFFFFFFFu;
  return ~((std::uint32_t{1} << (32 - prefixLength)) - 1);
}

std::string AddressWithPrefix(std::uint32_t address, int prefixLength) {
  return DottedQuad(address) + "/" + std::to_string(prefixLength);
}

}  // namespace tgu
