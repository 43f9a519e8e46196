#pragma once
// A test program, the window it opens and the programs it starts keep their history (the user's
// data folder: XDG_DATA_HOME, on Windows LOCALAPPDATA) in a folder of the test program's own,
// removed when it ends: a test run never writes into the user's real history. A test that looks at
// the data folder itself sets the variable again, for its children too. Included where every such
// test program links.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace tgu::testing {

#ifdef _WIN32
inline constexpr const char* kDataHomeVariable = "LOCALAPPDATA";
#else
inline constexpr const char* kDataHomeVariable = "XDG_DATA_HOME";
#endif

class IsolatedDataHome {
 public:
  IsolatedDataHome() {
    std::error_code error;
    folder_ = std::filesystem::temp_directory_path(error) /
              ("tgu-test-data-" + std::to_string(getpid()));
    if (error) return;
#ifdef _WIN32
    std::filesystem::create_directories(folder_, error);
    _putenv_s(kDataHomeVariable, folder_.string().c_str());
#else
    setenv(kDataHomeVariable, folder_.c_str(), 1);
#endif
  }
  ~IsolatedDataHome() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  IsolatedDataHome(const IsolatedDataHome&) = delete;
  IsolatedDataHome& operator=(const IsolatedDataHome&) = delete;

 private:
  std::filesystem::path folder_;
};

inline const IsolatedDataHome kIsolatedDataHome;

}  // namespace tgu::testing
