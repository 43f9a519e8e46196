#include "window_win32/console_log.h"

#include <windows.h>

#include "window_win32/win32_text.h"

namespace tgu::win32 {
namespace {

bool Usable(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

ConsoleLog& ConsoleLog::Instance() {
  static ConsoleLog log;
  return log;
}

ConsoleLog::ConsoleLog() {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  // A window program gets no console of its own: an output handed down by the parent (a file, a
  // pipe) is used as it is; otherwise the parent's console, if it has one.
  if (!Usable(output)) {
    output = nullptr;
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
      output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
      if (!Usable(output)) output = nullptr;
    }
  }
  output_ = output;
  DWORD mode = 0;
  console_ = output != nullptr && GetConsoleMode(output, &mode) != 0;
}

void ConsoleLog::WriteLine(const std::string& line) {
  if (output_ == nullptr) return;
  DWORD written = 0;
  if (console_) {
    const std::wstring text = Widen(line) + L"\r\n";
    WriteConsoleW(output_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  const std::string text = line + "\r\n";
  WriteFile(output_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace tgu::win32
