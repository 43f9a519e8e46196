// The window's engine path under load: the real window (offscreen) with its controller, the link's
// receive thread and the blocking hand-off into Qt's event loop, with the progress bar live.
// Captures the adapter, programs FILE and prints "records N seconds S" for the run itself.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Loader/tform1.h"
#include "registry/adapter_table.h"

namespace {

// Runs Qt's event loop until done() holds; false when the time is up.
template <typename Condition>
bool Pump(Condition done, int limitMs) {
  QElapsedTimer clock;
  clock.start();
  QTimer wake;  // the loop wakes at least this often to look at the clock
  wake.start(100);
  while (!done()) {
    if (clock.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: window_path_bench ADDR PORT ID FILE\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const std::string id = argv[3];
  const std::string file = argv[4];

  // The window reads its target from the INI beside its executable; this one lies in a scratch
  // directory.
  QTemporaryDir scratch;
  const std::string executable = QDir(scratch.path()).filePath("bench").toStdString();
  std::ofstream(executable + ".INI") << "[Net]\nAddress=" << argv[1] << "\n";

  tgu::WindowOptions options;
  options.executablePath = executable;
  options.link.port = static_cast<std::uint16_t>(std::atoi(argv[2]));
  tgu::TForm1 form(options);
  form.FormCreate();
  form.show();
  // Keep standard output for the result line.
  std::fflush(stdout);
  tgu::Controller& engine = form.Engine();

  engine.RunHandler(&tgu::Controller::LocateClick);
  if (!Pump([&] { return engine.SelectorList().Contains(id); }, 5000)) {
    std::fprintf(stderr, "window_path_bench: adapter %s did not answer\n", id.c_str());
    return 3;
  }
  for (int i = 0; i < engine.SelectorList().Count(); ++i) {
    if (engine.SelectorList().At(i) == id) form.SetSelectorItemIndex(i);
  }
  engine.RunHandler(&tgu::Controller::CTGUselectChange);
  engine.RunHandler(&tgu::Controller::BLDR_ModeClick);
  if (!Pump([&] { return !form.IsEnabled(tgu::ControlName::StopCapture); }, 5000)) {
    std::fprintf(stderr, "window_path_bench: no loader mode\n");
    return 3;
  }
  form.SetFileDialogHook([file](const std::string&) { return file; });
  engine.RunHandler(&tgu::Controller::BSourceClick);

  const auto start = std::chrono::steady_clock::now();
  engine.RunHandler(&tgu::Controller::BProgramClick);
  Pump([&] { return !engine.Progress().running; }, 600000);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const bool complete = engine.Progress().outcome == tgu::RunOutcome::Complete;
  std::printf("records %llu seconds %.6f\n",
              static_cast<unsigned long long>(engine.Progress().recordsSent), seconds);
  form.close();
  return complete ? 0 : 1;
}
