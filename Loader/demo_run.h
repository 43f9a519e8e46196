#pragma once
// "--demo FILE": the window presses its own buttons the way an operator would (Locate TGU, pick the
// first adapter, Capture Target, Select FILE, Program, Reset TGU) and closes when done. It lets a
// newcomer watch a whole run, and tries the program on a machine without anyone at the screen.
#include <QString>

namespace tgu {

class TForm1;

// Starts the demonstration on the running window. When screenshot is not empty, the window is
// saved there once the run has ended. The application exits with 0 when the run completed.
void StartDemoRun(TForm1& form, const QString& firmware, const QString& screenshot);

}  // namespace tgu
