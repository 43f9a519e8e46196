#pragma once
// File names as the programs hold them, in UTF-8, and as the system takes them. On Windows the
// programs' code page is UTF-8 (their manifests), but std::filesystem::path reads a narrow string
// byte by byte there, so "Prüfung" or a user folder in Cyrillic would name another file: the
// history's paths go through these two. Elsewhere a path is its bytes.
#include <filesystem>
#include <string>
#include <string_view>

namespace tgu::history {

std::filesystem::path PathFromText(std::string_view text);
std::string PathText(const std::filesystem::path& path);

}  // namespace tgu::history
