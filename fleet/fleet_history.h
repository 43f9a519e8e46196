#pragma once
// What runs of many adapters take from the history and give it.
#include <string>
#include <vector>

#include "history/history_record.h"
#include "session/history_recording.h"

namespace tgu::cli {

// What the fleet takes from the history and gives it.
struct FleetHistory {
  HistoryRecorder& recorder;  // a record for each adapter's run as it ends
  // Every adapter's latest program record, for --skip-current; empty without it.
  const std::vector<history::HistoryRecord>& latestPrograms;
  std::string interfaceText;  // the interface that requests leave by, when one is named
};

}  // namespace tgu::cli
