#include "virtual_clock.h"

namespace tgu::fuzz {
namespace {

// Far from 0, so nothing mistakes it for an unset time; it only ever moves forward, also from one
// input to the next, as the process's clock would.
VirtualClock::duration now = std::chrono::hours(24);

}  // namespace

VirtualClock::time_point VirtualNow() {
  return VirtualClock::time_point(now);
}

void Advance(VirtualClock::duration by) {
  if (by > VirtualClock::duration::zero()) now += by;
}

void Kick(boost::asio::steady_timer& kick) {
  // A wait due before every other one makes the reactor re-arm its timer descriptor for the
  // earliest expiry, which is due now: the next poll runs every timer that fell due.
  kick.expires_at(VirtualClock::time_point::min());
  kick.async_wait([](const boost::system::error_code&) {});
}

bool VirtualClockInUse() {
  const auto before = std::chrono::steady_clock::now();
  now += std::chrono::nanoseconds(1);
  const bool follows = std::chrono::steady_clock::now() - before == std::chrono::nanoseconds(1);
  return follows && before == VirtualNow() - std::chrono::nanoseconds(1);
}

}  // namespace tgu::fuzz

// Takes the place of libstdc++'s steady clock for the whole program.
std::chrono::steady_clock::time_point std::chrono::steady_clock::now() noexcept {
  return tgu::fuzz::VirtualNow();
}
