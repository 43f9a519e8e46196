#pragma once
// What tgu-cli serve is given: the address it listens on, the firmware folder, the token file, and
// the settings every run it starts shares (the adapters' host, the interface, timeouts and tries,
// the history).
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "session/history_recording.h"
#include "session/run_options.h"

namespace tgu::web {

inline constexpr char kDefaultListen[] = "127.0.0.1:8388";

struct ServeSettings {
  cli::RunOptions run;  // the global options, for every run the server starts
  std::string host;     // where the runs' requests go
  std::optional<std::uint32_t> multicastInterface;
  std::string interfaceText;
  std::string listen = kDefaultListen;  // ADDR:PORT; port 0: one the system chooses
  std::string firmwareDir = ".";
  std::optional<std::string> tokenFile;
  cli::HistoryRecorder* recorder = nullptr;  // the process's; records every run's adapters
#ifdef TGU_HAVE_HISTORY
  std::optional<history::HistoryLocation> historyLocation;
#endif
  std::FILE* out = stdout;  // where the page's address is printed at start
  std::FILE* log = stderr;  // the server's own lines
};

}  // namespace tgu::web
