#pragma once
// Text between the engine and Win32's wide-character calls. The engine holds text in the process's
// code page, which the program's manifest sets to UTF-8, so that file names, log lines and the INI
// file's path mean the same to the engine, the C runtime and the window.
#include <string>

namespace tgu::win32 {

std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);
// A line's breaks as the edit control draws them: CR LF.
std::wstring WithEditBreaks(const std::string& line);

}  // namespace tgu::win32
