#pragma once
// What the tests of the real window share: waiting on Qt's event loop, bounded.
#include <functional>
#include <string>

class QWidget;

namespace tgu::testing {

// Runs the event loop until the condition holds or the time is up; false when it is up.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 3000);

// Clicks the widget; a message box that the click opens is read and answered with OK. Its text,
// or "" when none opened.
std::string ClickAnsweringMessageBox(QWidget* widget);

}  // namespace tgu::testing
