#pragma once
// The firmware file's path as the program holds it (text in the process's code page: UTF-8 on
// Linux and in the Windows window, whose manifest asks for it) turned into what the file system
// takes. On Windows the library would read the text byte by byte as UTF-16 units otherwise, and
// any name beyond ASCII would be "not found".
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

namespace tgu {

std::filesystem::path FirmwareFsPath(const std::string& path);
// Opened read-only, read through buffer when one is given (it must outlive the file); null when it
// cannot be opened.
std::FILE* OpenFirmwareForReading(const std::string& path, std::span<char> buffer = {});

}  // namespace tgu
