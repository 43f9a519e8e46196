#pragma once
// A test program, the window it opens and the programs it starts keep their history (the user's
// data folder) in a folder of the test program's own, removed when it ends: a test run never
// writes into the user's real history. A test that looks at the data folder itself sets
// XDG_DATA_HOME again, for its children too. Included where every such test program links.
#ifndef _WIN32
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tgu::testing {

class IsolatedDataHome {
 public:
  IsolatedDataHome() {
    std::error_code error;
    folder_ =
        std::filesystem::temp_directory_path(error) / ("tgu-test-data-" + std::to_string(getpid()));
    if (!error) setenv("XDG_DATA_HOME", folder_.c_str(), 1);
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
#endif
