#pragma once
// The interface that carries requests to a multicast group, named by its local address. On a PC
// with more than one network (wired and wireless, a laptop on a plant network) the system would
// choose by its routes, which need not lead to the adapters.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tgu {

// The name of the machine's interface that has this IPv4 address (host byte order), or nothing
// when none has it.
std::optional<std::string> InterfaceWithAddress(std::uint32_t address);

// The address of text, which must be written A.B.C.D and belong to an interface of this machine.
// Raises LinkError otherwise, its text beginning with what (the option or key as the operator
// wrote it), so the operator learns the fault before anything is sent.
std::uint32_t RequireInterfaceAddress(std::string_view text, const std::string& what);

}  // namespace tgu
