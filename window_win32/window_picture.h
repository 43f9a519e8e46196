#pragma once
// "--screenshot FILE": a picture of the window's client area as the screen shows it, saved as a
// bitmap file (BMP, 24 bits), the format Windows draws without another library.
#include <windows.h>

#include <string>

namespace tgu::win32 {

// False when the picture could not be taken or written.
bool SaveWindowPicture(HWND window, const std::string& path);

}  // namespace tgu::win32
