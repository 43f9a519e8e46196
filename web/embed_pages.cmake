# Writes OUTPUT, a C++ source file holding each of FILES (paths under BASE) as bytes and the
# table that web_pages.h declares. Run at build time, so a changed page rebuilds the program.
set(table "")
set(data "")
set(index 0)
foreach(file IN LISTS FILES)
  file(RELATIVE_PATH name "${BASE}" "${file}")
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  get_filename_component(extension "${file}" LAST_EXT)
  if(extension STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(extension STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(extension STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(extension STREQUAL ".svg")
    set(type "image/svg+xml")
  elseif(extension STREQUAL ".png")
    set(type "image/png")
  else()
    set(type "application/octet-stream")
  endif()
  string(APPEND data "const char kFile${index}[] = {${bytes} 0};\n")
  string(APPEND table "    {\"/${name}\", \"${type}\", {kFile${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Made by web/embed_pages.cmake from web/pages: do not edit.
#include <array>
#include <string_view>

#include \"web/web_pages.h\"

namespace tgu::web {
namespace {
${data}
const PageFile kPages[] = {
${table}};
}  // namespace

const PageFile* FindPage(std::string_view path) {
  if (path == \"/\") path = \"/index.html\";
  for (const PageFile& page : kPages) {
    if (page.path == path) return &page;
  }
  return nullptr;
}

}  // namespace tgu::web
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
