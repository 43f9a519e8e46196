#pragma once
// The process's steady clock, moved only by the harness. The session takes its time from
// std::chrono::steady_clock itself (its deadlines, Timer1, the loop's timers), so virtual_clock.cpp
// gives the whole fuzz program its own definition of steady_clock::now(), which the link prefers to
// the standard library's. A 30 s capture timeout then costs nothing, and an input meets the same
// deadlines in the same order on every run.
#include <boost/asio/steady_timer.hpp>
#include <chrono>

namespace tgu::fuzz {

using VirtualClock = std::chrono::steady_clock;

VirtualClock::time_point VirtualNow();

// Moves the clock on.
void Advance(VirtualClock::duration by);

// A loop's reactor learns of timers that fell due only when its own wait says so, and that wait is
// armed in real time: after the clock moved, kick (a timer of the harness on the same loop) makes
// it look again at the next poll.
void Kick(boost::asio::steady_timer& kick);

// Whether steady_clock::now() is this clock (the definition may lose to the library's on another
// toolchain; then the harness must not run).
bool VirtualClockInUse();

}  // namespace tgu::fuzz
