/*
 * Gives each Command its fixed lower-case word, hyphenated for SetIp ("set-ip"). The switch has no
 * default, so a value outside the enumeration reaches the last return.
 */
#include "session/run_options.h"

namespace tgu::cli {

const char* CommandName(Command command) {
  switch (command) {
    case Command::Locate:
      return "locate";
    case Command::Capture:
      return "capture";
    case Command::Program:
      return "program";
    case Command::SetIp:
      return "set-ip";
    case Command::Reset:
      return "reset";
    case Command::Serve:
      return "serve";
    case Command::History:
      return "history";
    case Command::Doctor:
      return "doctor";
  }
  return "";
}

}  // namespace tgu::cli
