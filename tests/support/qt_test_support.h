#pragma once
// What the tests of the real window share: waiting on Qt's event loop, bounded.
#include <functional>

namespace tgu::testing {

// Runs the event loop until the condition holds or the time is up; false when it is up.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 3000);

}  // namespace tgu::testing
