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
