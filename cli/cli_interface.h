#pragma once
// Which interface tgu-cli's requests to a multicast group leave by.
#include <cstdint>
#include <optional>
#include <string>

#include "cli/cli_options.h"

namespace tgu::cli {

// The local address from --interface, else from the [Net] Interface key of the INI file at
// iniPath (as IniLookupPath found it); nothing when neither names one (the system's choice). Raises
// LinkError when the named address is malformed or belongs to no interface of this machine: that is
// bad input.
std::optional<std::uint32_t> ChooseMulticastInterface(const CliOptions& options,
                                                      const std::string& iniPath);

}  // namespace tgu::cli
