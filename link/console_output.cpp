/*
 * Fits output to the console it goes to. On Windows a ConsoleCodePage switches the output code
 * page and puts it back when destroyed; elsewhere it does nothing. The free functions ask about
 * standard error alone.
 */
#include "link/console_output.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace tgu {

#ifdef _WIN32

namespace {

bool IsConsole(DWORD stream) {
  DWORD mode = 0;
  // The call fails for a file or pipe, which is how redirected output is told from a console.
  return GetConsoleMode(GetStdHandle(stream), &mode) != 0;
}

}  // namespace

ConsoleCodePage::ConsoleCodePage() {
  if (!IsConsole(STD_OUTPUT_HANDLE) && !IsConsole(STD_ERROR_HANDLE)) return;
  const UINT previous = GetConsoleOutputCP();
  // Set only after a successful switch, so the destructor leaves an unchanged console alone.
  if (previous != GetACP() && SetConsoleOutputCP(GetACP())) previous_ = previous;
}

ConsoleCodePage::~ConsoleCodePage() {
  if (previous_ != 0) SetConsoleOutputCP(previous_);
}

bool ErrorStreamTakesEscapes() {
  const HANDLE stream = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(stream, &mode)) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  return SetConsoleMode(stream, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int ErrorStreamRows() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  // Both edges are inclusive: Top 0 and Bottom 24 make 25 rows.
  return info.srWindow.Bottom - info.srWindow.Top + 1;
}

#else

ConsoleCodePage::ConsoleCodePage() = default;
ConsoleCodePage::~ConsoleCodePage() = default;

bool ErrorStreamTakesEscapes() {
  return isatty(STDERR_FILENO) != 0;
}

int ErrorStreamRows() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_row;
}

#endif

}  // namespace tgu
