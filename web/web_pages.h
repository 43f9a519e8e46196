#pragma once
// The pages' files, compiled into the program (web/pages, embedded by web/embed_pages.cmake):
// nothing beside the binary is needed, and nothing is fetched from elsewhere.
#include <string_view>

namespace tgu::web {

struct PageFile {
  std::string_view path;  // "/station.js"
  std::string_view contentType;
  std::string_view bytes;
};

// The file at the request's path ("/" is the station page), or nothing.
const PageFile* FindPage(std::string_view path);

}  // namespace tgu::web
