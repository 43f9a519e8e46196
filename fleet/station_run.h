#pragma once
// A production station (program --all FILE --watch): the status request goes out every
// --interval, each adapter that appears is programmed through the fleet's own run of an adapter,
// at most --parallel at a time and once per appearance; it is programmed again only after it has
// gone (no answer for --gone-after) and come back, as a new unit on the fixture does. Ends on
// Ctrl-C, after --count adapters ended, at --max-failures or when a canary failed.
#include <asio.hpp>
#include <deque>
#include <exception>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fleet/fleet_run.h"
#include "fleet/station_presence.h"
#include "fleet/station_screen.h"

namespace tgu::cli {

class StationRun {
 public:
  StationRun(FleetRun& fleet, StationDisplay display);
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
  // One round's answers and silences.
  void TakeRound(const std::vector<AddressConflict>& conflicts);
  void Appeared(const ReplyBytes& record, const std::vector<AddressConflict>& conflicts);
  // A JSON "station" event: an adapter appeared (with its address and the interface it answered
  // on) or went.
  void Event(const std::string& idText, const char* change, const std::string& ip,
             const std::string& networkInterface);
  // Starts the waiting adapters while there is room.
  void Pump();
  asio::awaitable<void> RunTarget(FleetRun::Target& target);
  // The report has a row for the adapter.
  void Recorded(const ReportRow& row);
  // A target whose row is recorded, or whose run has ended, is kept no longer (a canary is, for
  // the canaries' verdict).
  void Forget(const FleetRun::Target& target);
  // No more adapters are taken; the survey stops.
  void End();
  asio::awaitable<void> TickScreen();

  FleetRun& fleet_;
  StationPresence presence_;
  StationScreen screen_;
  std::vector<ReplyBytes> roundAnswers_;
  // The adapters taken and not yet done with: waiting, running or canaries. A list, so that the
  // others' places stay put while one goes.
  std::list<FleetRun::Target> targets_;
  std::deque<FleetRun::Target*> waiting_;
  std::set<std::string> busy_;  // adapters waiting or running: never two runs of one at once
  std::vector<FleetRun::Target*> canaries_;
  int canariesRunning_ = 0;  // canaries not ended yet: only they run meanwhile
  int running_ = 0;
  int admitted_ = 0;  // adapters taken for a row, for --count
  int ended_ = 0;     // rows recorded
  bool ending_ = false;
  bool over_ = false;
  CliSession* survey_ = nullptr;
  Outstanding runs_;
  std::exception_ptr runFailure_;  // what ended a run other than its outcome (out of memory)
};

}  // namespace tgu::cli
