/*
 * Turns the first interface setting found into an address, handing the check a label that says
 * where the text came from.
 */
#include "cli/cli_interface.h"

#include "link/ini_config.h"
#include "link/interface_address.h"

namespace tgu::cli {

std::optional<std::uint32_t> ChooseMulticastInterface(const CliOptions& options,
                                                      const std::string& iniPath) {
  // With the option given, the INI file is never read, so a bad option cannot fall back to it.
  if (options.multicastInterface) {
    return RequireInterfaceAddress(*options.multicastInterface,
                                   "--interface " + *options.multicastInterface);
  }
  if (const auto fromIni = ReadInterfaceSetting(iniPath)) {
    return RequireInterfaceAddress(*fromIni, "[Net] Interface=" + *fromIni);
  }
  return std::nullopt;
}

}  // namespace tgu::cli
