#pragma once
// Which adapters a station sees on its fixture: an adapter appears with its first answer and has
// gone when it has not answered for --gone-after; when it answers again it is a new unit.
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace tgu::cli {

class StationPresence {
 public:
  using Clock = std::chrono::steady_clock;

  explicit StationPresence(Clock::duration goneAfter) : goneAfter_(goneAfter) {}

  // An answer from the adapter: true when it has just appeared.
  bool Answered(const std::string& id, Clock::time_point now);
  // The adapters that have not answered for --gone-after by now, in ID order; they are no longer
  // present.
  std::vector<std::string> Gone(Clock::time_point now);
  bool Present(const std::string& id) const { return lastAnswer_.count(id) > 0; }

 private:
  Clock::duration goneAfter_;
  std::map<std::string, Clock::time_point> lastAnswer_;  // the adapters present
};

}  // namespace tgu::cli
