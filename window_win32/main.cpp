// tgu-loader.exe: the operator's window on Win32.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Loader/controller.h"
#include "tgu_version.h"
#include "window_win32/console_log.h"
#include "window_win32/demo_run_win32.h"
#include "window_win32/tform1_win32.h"
#include "window_win32/window_picture.h"

#ifdef TGU_SQLITE_BUILT_IN
#include "history/sqlite_history_store.h"
#endif

namespace {

// How long the window is shown before "--screenshot FILE" alone takes its picture.
constexpr UINT kScreenshotDelayMs = 300;

struct Arguments {
  bool version = false;
  std::string demo;        // "--demo FIRMWARE": the demonstration run
  std::string screenshot;  // "--screenshot FILE": a picture of the window, after the run if any
  std::optional<std::uint16_t> port;  // "--port N": the adapters' port, for a simulator on another
  std::string error;
  // What the window does not know (a file dropped on it, a shortcut's "/S", an option without its
  // value): the window opens all the same, as the Qt window does, and says so on the console.
  std::vector<std::string> ignored;
};

std::optional<std::uint16_t> ParsePort(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const unsigned long value = std::stoul(text);
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

Arguments Parse(int argc, char* argv[]) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const bool hasValue = i + 1 < argc;
    if (option == "--version") {
      arguments.version = true;
    } else if ((option == "--demo" || option == "--screenshot" || option == "--port") && hasValue) {
      const std::string value = argv[++i];
      if (option == "--demo") arguments.demo = value;
      if (option == "--screenshot") arguments.screenshot = value;
      if (option == "--port") {
        arguments.port = ParsePort(value);
        if (!arguments.port) arguments.error = "--port takes a number from 1 to 65535: " + value;
      }
    } else {
      arguments.ignored.push_back(option);
    }
  }
  return arguments;
}

// "--screenshot FILE" without a demonstration: the picture of the idle window.
std::string screenshotPath;
void CALLBACK TakeScreenshot(HWND window, UINT, UINT_PTR timer, DWORD) {
  KillTimer(window, timer);
  if (!tgu::win32::SaveWindowPicture(window, screenshotPath)) {
    std::fprintf(stderr, "tgu-loader: the picture could not be saved to %s\n",
                 screenshotPath.c_str());
  }
  PostMessageW(window, WM_CLOSE, 0, 0);
}

}  // namespace

int main(int argc, char* argv[]) {
  const Arguments arguments = Parse(argc, argv);
  if (arguments.version) {
    tgu::win32::ConsoleLog::Instance().WriteLine(std::string("tgu-loader ") + tgu::kVersion);
#ifdef TGU_SQLITE_BUILT_IN
    // The history's SQLite, which this program carries inside it.
    tgu::win32::ConsoleLog::Instance().WriteLine(tgu::history::SqliteVersionText());
#endif
    return 0;
  }
  if (!arguments.error.empty()) {
    tgu::win32::ConsoleLog::Instance().WriteLine("tgu-loader: " + arguments.error);
    return 2;
  }
  if (!arguments.ignored.empty()) {
    std::string line = "tgu-loader: ignored (not an option of the window):";
    for (const std::string& argument : arguments.ignored) line += " " + argument;
    tgu::win32::ConsoleLog::Instance().WriteLine(line);
  }
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);

  tgu::win32::WindowOptions options;
  options.quitOnDestroy = true;
  if (arguments.port) options.link.port = *arguments.port;
  const bool unattended = !arguments.demo.empty() || !arguments.screenshot.empty();

  std::unique_ptr<tgu::win32::TForm1> form1;
  try {
    form1 = std::make_unique<tgu::win32::TForm1>(options);
    form1->FormCreate();
  } catch (const std::exception& error) {
    // Without a socket the tool can do nothing. A demonstration has no one to press OK.
    const std::string text = tgu::ErrorBoxText(error.what());
    if (unattended || form1 == nullptr) {
      std::fprintf(stderr, "tgu-loader: %s\n", text.c_str());
    } else {
      form1->ShowErrorBox(text);
    }
    return 1;
  }
  form1->Show();

  std::unique_ptr<tgu::win32::DemoRun> demo;
  if (!arguments.demo.empty()) {
    demo = std::make_unique<tgu::win32::DemoRun>(*form1, arguments.demo, arguments.screenshot);
    demo->Start();
  } else if (!arguments.screenshot.empty()) {
    screenshotPath = arguments.screenshot;
    SetTimer(form1->Handle(), 1, kScreenshotDelayMs, &TakeScreenshot);
  }
  const int status = tgu::win32::TForm1::RunMessageLoop(form1->Handle());
  return demo ? demo->ExitStatus() : status;
}
