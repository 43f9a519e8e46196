#pragma once
// The PC's network interfaces as the link uses them. Requests to the adapters' group leave by
// every eligible interface unless one is named, so that a PC with a plant network, Wi-Fi, a VPN
// and a virtual machine's adapter finds the adapters on whichever network they are. A named
// interface (by its local address) restricts everything to it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/platform.h"

namespace tgu {

// The name of the machine's interface that has this IPv4 address (host byte order), or nothing
// when none has it.
std::optional<std::string> InterfaceWithAddress(std::uint32_t address);

// The address of text, which must be written A.B.C.D and belong to an interface of this machine.
// Raises LinkError otherwise, its text beginning with what (the option or key as the operator
// wrote it), so the operator learns the fault before anything is sent.
std::uint32_t RequireInterfaceAddress(std::string_view text, const std::string& what);

// Why requests to a group do not leave by this interface, in words ("down", "point-to-point (a
// tunnel, as VPNs use)"...); empty when they do: up, IPv4, multicast-capable, neither loopback
// nor point-to-point.
std::vector<std::string> IneligibleBecause(const platform::InterfaceAddress& entry);

// The interfaces that requests to every adapter leave by when none is named: each eligible
// interface once (its first IPv4 address), in the system's order.
std::vector<platform::InterfaceAddress> EligibleInterfaces(
    const std::vector<platform::InterfaceAddress>& all);
std::vector<platform::InterfaceAddress> EligibleInterfaces();

// The interface of the machine with this local address, as the system lists it.
std::optional<platform::InterfaceAddress> InterfaceByAddress(std::uint32_t address);

// "eth1 198.18.1.1": how an interface is named in lines, reports and the history.
std::string InterfaceLabel(const platform::InterfaceAddress& entry);

// The subnet mask of a prefix length (24: 255.255.255.0).
std::uint32_t SubnetMask(int prefixLength);
// "198.18.1.1/24"
std::string AddressWithPrefix(std::uint32_t address, int prefixLength);
// Host byte order to dotted text.
std::string DottedQuad(std::uint32_t address);

}  // namespace tgu
