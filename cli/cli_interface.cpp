/*
 * Settles which local address multicast requests leave by: the command line goes before the INI
 * file, and both pass the same check.
 */
#include "cli/cli_interface.h"

#include "link/config_location.h"
#include "link/ini_config.h"
#include "link/interface_address.h"

namespace tgu::cli {

std::optional<std::uint32_t> ChooseMulticastInterface(const CliOptions& options,
                                                      const std::string& executablePath) {
  if (options.multicastInterface) {
    return RequireInterfaceAddress(*options.multicastInterface,
                                   "--interface " + *options.multicastInterface);
  }
  // Reached only without --interface, so a bad key in the INI file cannot fail a command that
  // names its interface.
  if (const auto fromIni = ReadInterfaceSetting(IniLookupPath(executablePath))) {
    return RequireInterfaceAddress(*fromIni, "[Net] Interface=" + *fromIni);
  }
  return std::nullopt;
}

}  // namespace tgu::cli
