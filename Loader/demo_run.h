#pragma once
// "--demo FILE" on the Qt window: the steps of Loader/demo_script.h, ticked by Qt's event loop.
#include <QString>

namespace tgu {

class TForm1;

// Starts the demonstration on the running window. When screenshot is not empty, the window is
// saved there once the run has ended. The application exits with 0 when the run completed.
void StartDemoRun(TForm1& form, const QString& firmware, const QString& screenshot);

}  // namespace tgu
