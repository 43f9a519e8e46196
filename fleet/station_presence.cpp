#include "fleet/station_presence.h"

namespace tgu::cli {

bool StationPresence::Answered(const std::string& id, Clock::time_point now) {
  const auto [entry, appeared] = lastAnswer_.try_emplace(id, now);
  if (!appeared && now > entry->second) entry->second = now;
  return appeared;
}

std::vector<std::string> StationPresence::Gone(Clock::time_point now) {
  std::vector<std::string> gone;
  for (auto entry = lastAnswer_.begin(); entry != lastAnswer_.end();) {
    if (now - entry->second >= goneAfter_) {
      gone.push_back(entry->first);
      entry = lastAnswer_.erase(entry);
    } else {
      ++entry;
    }
  }
  return gone;
}

}  // namespace tgu::cli
