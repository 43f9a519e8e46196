#include "operations/firmware_path.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tgu {

std::filesystem::path FirmwareFsPath(const std::string& path) {
#ifdef _WIN32
  if (path.empty()) return {};
  const int size = static_cast<int>(path.size());
  const int length = MultiByteToWideChar(CP_ACP, 0, path.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.data(), size, wide.data(), length);
  return std::filesystem::path(wide);
#else
  return std::filesystem::path(path);
#endif
}

std::FILE* OpenFirmwareForReading(const std::string& path, std::span<char> buffer) {
#ifdef _WIN32
  const std::filesystem::path native = FirmwareFsPath(path);
  std::FILE* file = native.empty() ? nullptr : _wfopen(native.c_str(), L"rb");
#else
  std::FILE* file = std::fopen(path.c_str(), "rb");
#endif
  if (file != nullptr && !buffer.empty()) std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
  return file;
}

}  // namespace tgu
