# What the Windows build takes from the host: the header-only libraries (Boost.Asio, CLI11,
# nlohmann-json). Each is given by its own folder alone, gathered under one include folder of
# links, because adding the host's /usr/include would put glibc's headers before MinGW's.
set(TGU_HOST_INCLUDE /usr/include CACHE PATH "Where the host's header-only libraries are")
set(TGU_HOST_HEADERS ${PROJECT_BINARY_DIR}/host-headers)
foreach(entry boost CLI nlohmann)
  if(NOT EXISTS ${TGU_HOST_INCLUDE}/${entry})
    message(FATAL_ERROR "${TGU_HOST_INCLUDE}/${entry} is missing (libboost1.81-dev, libcli11-dev, "
                        "nlohmann-json3-dev)")
  endif()
  file(MAKE_DIRECTORY ${TGU_HOST_HEADERS})
  file(CREATE_LINK ${TGU_HOST_INCLUDE}/${entry} ${TGU_HOST_HEADERS}/${entry} SYMBOLIC)
endforeach()
include_directories(SYSTEM ${TGU_HOST_HEADERS})

# The packages' own CMake files live on the host side; these stand in for them, so the folders'
# find_package calls read the same on both systems.
set(TGU_HOST_PACKAGES ${PROJECT_BINARY_DIR}/host-packages)
file(WRITE ${TGU_HOST_PACKAGES}/CLI11Config.cmake
     "if(NOT TARGET CLI11::CLI11)\n  add_library(CLI11::CLI11 INTERFACE IMPORTED)\nendif()\n")
file(WRITE ${TGU_HOST_PACKAGES}/nlohmann_jsonConfig.cmake
     "if(NOT TARGET nlohmann_json::nlohmann_json)\n"
     "  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)\nendif()\n")
set(CLI11_DIR ${TGU_HOST_PACKAGES} CACHE PATH "" FORCE)
set(nlohmann_json_DIR ${TGU_HOST_PACKAGES} CACHE PATH "" FORCE)

# SQLite for the history, compiled into the programs from the amalgamation that scripts/windows.sh
# makes from Debian's source package (Debian builds no SQLite for MinGW). Built as the history
# relies on it: safe for the writer's threads, WAL, and every commit synced (synchronous=FULL, in
# WAL mode too); file names as URIs and secure delete as Debian's own build has them; no extension
# loading, which the programs never ask for. Without the amalgamation
# the build has no history.
set(TGU_SQLITE_AMALGAMATION ${PROJECT_BINARY_DIR}/sqlite/amalgamation
    CACHE PATH "Folder of SQLite's sqlite3.c and sqlite3.h for the Windows build")
if(EXISTS ${TGU_SQLITE_AMALGAMATION}/sqlite3.c)
  enable_language(C)
  add_library(tgu_sqlite3 STATIC ${TGU_SQLITE_AMALGAMATION}/sqlite3.c)
  target_include_directories(tgu_sqlite3 SYSTEM PUBLIC ${TGU_SQLITE_AMALGAMATION})
  target_compile_definitions(tgu_sqlite3 PRIVATE
    SQLITE_THREADSAFE=1 SQLITE_DEFAULT_SYNCHRONOUS=2 SQLITE_DEFAULT_WAL_SYNCHRONOUS=2
    SQLITE_OMIT_LOAD_EXTENSION SQLITE_USE_URI=1 SQLITE_SECURE_DELETE)
  # SQLite's own code, not ours: its warnings are not the project's to fix.
  target_compile_options(tgu_sqlite3 PRIVATE -w)
  add_library(SQLite::SQLite3 ALIAS tgu_sqlite3)
  set(TGU_SQLITE_DEBIAN_VERSION "")
  if(EXISTS ${TGU_SQLITE_AMALGAMATION}/debian-version)
    file(STRINGS ${TGU_SQLITE_AMALGAMATION}/debian-version TGU_SQLITE_DEBIAN_VERSION LIMIT_COUNT 1)
  endif()
  set(TGU_SQLITE_BUILT_IN ON)
else()
  message(STATUS "No SQLite amalgamation in ${TGU_SQLITE_AMALGAMATION}: the build has no history")
  set(TGU_SQLITE_BUILT_IN OFF)
endif()
