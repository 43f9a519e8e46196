/*
 * Switches a Windows console to the system's ANSI code page while an object lives, and enables
 * escape sequences on standard error when asked. Elsewhere the object does nothing.
 */
#include "link/console_output.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tgu {

#ifdef _WIN32

namespace {

bool IsConsole(DWORD stream) {
  DWORD mode = 0;
  // GetConsoleMode fails for a file or a pipe, which tells redirected output from a console.
  return GetConsoleMode(GetStdHandle(stream), &mode) != 0;
}

}  // namespace

ConsoleCodePage::ConsoleCodePage() {
  if (!IsConsole(STD_OUTPUT_HANDLE) && !IsConsole(STD_ERROR_HANDLE)) return;
  const UINT previous = GetConsoleOutputCP();
  // Remembered only when the change succeeded, so the destructor undoes nothing that was not done.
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

#else

ConsoleCodePage::ConsoleCodePage() = default;
ConsoleCodePage::~ConsoleCodePage() = default;

bool ErrorStreamTakesEscapes() {
  return isatty(STDERR_FILENO) != 0;
}

#endif

}  // namespace tgu
