#include "fleet/station_presence.h"

#include <algorithm>

namespace tgu::cli {
namespace {

template <typename T>
bool Holds(const std::vector<T>& values, const T& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace

StationPresence::Verdict StationPresence::Answered(const std::string& id, const Sighting& sighting,
                                                   Clock::time_point now) {
  const auto [entry, appeared] = units_.try_emplace(id);
  Unit& unit = entry->second;
  if (appeared) {
    unit = Unit{sighting.addresses, sighting.interfaces, now, std::nullopt, std::nullopt};
    return Verdict::Appeared;
  }
  if (now > unit.lastAnswer) unit.lastAnswer = now;
  for (const IpAddress& address : sighting.addresses) {
    if (!Holds(unit.addresses, address)) return Verdict::OtherAddress;
  }
  if (!sighting.interfaces.empty()) {
    // Heard on one of its interfaces among others: the PC has two cards on its segment.
    const bool known = std::any_of(sighting.interfaces.begin(), sighting.interfaces.end(),
                                   [&](unsigned index) { return Holds(unit.interfaces, index); });
    if (unit.interfaces.empty()) {
      unit.interfaces = sighting.interfaces;
    } else if (!known) {
      return Verdict::OtherInterface;
    }
  }
  // Answers that came before the run ended say nothing of the programmed unit.
  if (unit.programmedAt && sighting.latest > *unit.programmedAt) {
    if (!unit.loaderModeAfterRun) {
      unit.loaderModeAfterRun = sighting.inLoaderMode;
    } else if (*unit.loaderModeAfterRun && !sighting.inLoaderMode) {
      return Verdict::LeftLoaderMode;
    }
  }
  return Verdict::Same;
}

void StationPresence::Replace(const std::string& id, const Sighting& sighting,
                              Clock::time_point now) {
  units_[id] = Unit{sighting.addresses, sighting.interfaces, now, std::nullopt, std::nullopt};
}

void StationPresence::AddAddresses(const std::string& id, const Sighting& sighting) {
  const auto entry = units_.find(id);
  if (entry == units_.end()) return;
  for (const IpAddress& address : sighting.addresses) {
    if (!Holds(entry->second.addresses, address)) entry->second.addresses.push_back(address);
  }
}

void StationPresence::Programmed(const std::string& id, Clock::time_point end) {
  const auto entry = units_.find(id);
  if (entry == units_.end()) return;
  entry->second.programmedAt = end;
  entry->second.loaderModeAfterRun.reset();
}

std::vector<std::string> StationPresence::Gone(Clock::time_point now) {
  std::vector<std::string> gone;
  for (auto entry = units_.begin(); entry != units_.end();) {
    if (now - entry->second.lastAnswer >= goneAfter_) {
      gone.push_back(entry->first);
      entry = units_.erase(entry);
    } else {
      ++entry;
    }
  }
  return gone;
}

}  // namespace tgu::cli
