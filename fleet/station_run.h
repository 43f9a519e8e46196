#pragma once
// A production station (program --all FILE --watch): the status request goes out every
// --interval, each adapter that appears is programmed through the fleet's own run of an adapter,
// at most --parallel at a time and once per appearance; it is programmed again only as a new unit
// on the fixture: after it has gone (no answer for --gone-after) and come back, or when another
// unit with its ID took its place (see StationPresence). A second adapter with the ID of one whose
// run is under way stops that run (a conflict). Ends on Ctrl-C, after --count adapters ended, at
// --max-failures or when a canary failed; every adapter that appeared has its row then.
#include <deque>
#include <exception>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fleet/fleet_run.h"
#include "fleet/station_fleet.h"
#include "fleet/station_presence.h"
#include "fleet/station_screen.h"
#include "link/asio.h"

namespace tgu::cli {

class StationRun {
 public:
  StationRun(StationFleet& fleet, StationDisplay display);
  StationRun(const StationRun&) = delete;
  StationRun& operator=(const StationRun&) = delete;

  // What steps aside for a line on the terminal: the screen.
  TransientLine* Screen() { return &screen_; }
  // The station, until it ends; every adapter that appeared has its row then.
  asio::awaitable<void> Watch();
  // The last picture.
  void Close() { screen_.Close(); }

 private:
  using Clock = StationPresence::Clock;

  // The status request every --interval, and what its answers say, until the station ends.
  asio::awaitable<void> Survey();
  // An answer to the survey and when it came.
  struct Answer {
    ReplyBytes record;
    Clock::time_point at;
  };
  // One round's answers and silences.
  void TakeRound(const std::vector<AddressConflict>& conflicts);
  // What the round heard of one ID, against the unit present with it.
  void Sighted(const std::string& idText, const StationPresence::Sighting& sighting,
               const ReplyBytes& latest, const std::vector<AddressConflict>& conflicts,
               const std::optional<platform::InterfaceAddress>& networkInterface);
  // A new unit: a target, and its run or its row. The interface is the one it answered on.
  void Appeared(const ReplyBytes& record, const std::vector<AddressConflict>& conflicts,
                const std::optional<platform::InterfaceAddress>& networkInterface);
  // Why an adapter that appeared is not taken for a run: the station is ending or has taken
  // --count adapters already.
  void SettleNotTaken(StationFleet::Target& target);
  // A JSON "station" event: an adapter appeared (with its address and the interface it answered
  // on) or went.
  void Event(const std::string& idText, const char* change, const std::string& ip,
             const std::string& networkInterface);
  // Starts the waiting adapters while there is room.
  void Pump();
  asio::awaitable<void> RunTarget(StationFleet::Target& target);
  // The report has a row for the adapter.
  void Recorded(const ReportRow& row);
  // A target whose row is recorded, or whose run has ended, is kept no longer (a canary is, for
  // the canaries' verdict).
  void Forget(const StationFleet::Target& target);
  // No more adapters are taken; the survey stops.
  void End();
  asio::awaitable<void> TickScreen();

  StationFleet& fleet_;
  StationPresence presence_;
  StationScreen screen_;
  std::vector<Answer> roundAnswers_;
  // The adapters taken and not yet done with: waiting, running or canaries. A list, so that the
  // others' places stay put while one goes.
  std::list<StationFleet::Target> targets_;
  std::deque<StationFleet::Target*> waiting_;
  // Adapters waiting or running, by ID: never two runs of one at once.
  std::map<std::string, StationFleet::Target*> busy_;
  std::vector<StationFleet::Target*> canaries_;
  int canariesRunning_ = 0;  // canaries not ended yet: only they run meanwhile
  int running_ = 0;
  int appeared_ = 0;  // adapters that appeared, each of which gets a row
  int admitted_ = 0;  // adapters taken for a row, for --count
  int ended_ = 0;     // rows recorded of the adapters taken
  // The row being recorded is of an adapter not taken: it does not count for --count.
  bool notTaken_ = false;
  bool ending_ = false;
  bool over_ = false;
  AdapterSession* survey_ = nullptr;
  Outstanding runs_;
  Outstanding ticking_;  // the screen's redraws, until they have seen the end
  asio::steady_timer* screenTick_ = nullptr;
  std::exception_ptr runFailure_;  // what ended a run other than its outcome (out of memory)
};

}  // namespace tgu::cli
