#pragma once
// Which units a station sees on its fixture: a unit appears with its first answer and has gone
// when it has not answered for --gone-after; when its ID answers again it is a new unit. An ID
// that answers from an address its unit never answered from, or only on other interfaces of the
// PC, is another unit too; so is a programmed unit that was in loader mode after its run and then
// reports that it is not: one that left the fixture and another with its ID put in its place.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/status_reply.h"

namespace tgu::cli {

class StationPresence {
 public:
  using Clock = std::chrono::steady_clock;

  // What one round of the survey heard of one ID.
  struct Sighting {
    std::vector<IpAddress> addresses;  // every address its answers reported, in order
    std::vector<unsigned> interfaces;  // the PC's interfaces (indexes) they came in on; none known
    bool inLoaderMode = false;         // as its latest answer reports
    Clock::time_point latest{};        // when its latest answer came
  };

  // How a sighting reads against the unit present with its ID.
  enum class Verdict {
    Appeared,        // none was present: a new unit
    Same,            // the unit present
    OtherAddress,    // from an address the unit never answered from
    OtherInterface,  // only on interfaces the unit was never heard on
    LeftLoaderMode,  // programmed, in loader mode after its run, and now not
  };

  explicit StationPresence(Clock::duration goneAfter) : goneAfter_(goneAfter) {}

  // One round's answers of the ID. A new unit is present from now on; a unit present stays as it
  // was for any verdict but Same (the station decides: Replace or AddAddresses).
  Verdict Answered(const std::string& id, const Sighting& sighting, Clock::time_point now);
  // The sighting is a new unit in the place of the one present.
  void Replace(const std::string& id, const Sighting& sighting, Clock::time_point now);
  // The sighting's addresses are the unit's too: two adapters answer as its ID at once.
  void AddAddresses(const std::string& id, const Sighting& sighting);
  // The unit's run completed at end. Its first answer after that says whether it stays in loader
  // mode: an adapter that restarts out of loader mode by itself once programmed is still the
  // same unit, while one that stayed there and then reports that it is not has been replaced.
  void Programmed(const std::string& id, Clock::time_point end);
  // The units that have not answered for --gone-after by now, in ID order; they are no longer
  // present.
  std::vector<std::string> Gone(Clock::time_point now);
  bool Present(const std::string& id) const { return units_.count(id) > 0; }

 private:
  struct Unit {
    std::vector<IpAddress> addresses;
    std::vector<unsigned> interfaces;
    Clock::time_point lastAnswer{};
    std::optional<Clock::time_point> programmedAt;
    std::optional<bool> loaderModeAfterRun;  // as its first answer after the run reported
  };

  Clock::duration goneAfter_;
  std::map<std::string, Unit> units_;  // the units present
};

}  // namespace tgu::cli
