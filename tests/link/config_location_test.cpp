// Where the INI file is found: beside the executable, then the user's and the system's folders.
#include "link/config_location.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "link/ini_config.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace tgu {
namespace {

namespace fs = std::filesystem;

using testing::ScopedEnv;

// The three folders are the places searched, in order: `bin` beside the executable, then `user`,
// then `system`. Address() runs the whole chain, so a test sees both which place was chosen and
// what is read from it.
class IniLookupPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "on Windows the INI file is looked for beside the executable only";
#endif
    ASSERT_FALSE(temp_.Path().empty());
    root_ = temp_.Path();
    for (const char* dir : {"bin", "user", "system"}) fs::create_directory(root_ / dir);
    // This file is never created. Only its path matters, as the lookup takes the folder and the
    // INI file's name from it.
    executable_ = (root_ / "bin" / "tgu-loader").string();
    dirs_ = {(root_ / "user").string(), (root_ / "system").string()};
  }

  void WriteIni(const char* dir, const char* fileName, const char* address) {
    std::ofstream(root_ / dir / fileName) << "[Net]\nAddress=" << address << "\n";
  }
  std::string Address() {
    return ReadTargetAddress(IniLookupPath(executable_, dirs_));
  }

  testing::TempDir temp_{"config"};
  fs::path root_;
  std::string executable_;
  std::vector<std::string> dirs_;
};

TEST_F(IniLookupPathTest, WithoutAnyFileTheExecutablesOwnPathKeepsTheDefault) {
  EXPECT_EQ(IniLookupPath(executable_, dirs_), executable_);
  EXPECT_EQ(Address(), "230.10.10.11");
}

TEST_F(IniLookupPathTest, TheFirstPlaceHoldingTheFileWins) {
  WriteIni("system", "tgu-loader.INI", "10.0.0.3");
  // The result is the folder joined with the program's name, without an extension, so it can be
  // handed to ReadTargetAddress just like a real executable path.
  EXPECT_EQ(IniLookupPath(executable_, dirs_), (root_ / "system" / "tgu-loader").string());
  EXPECT_EQ(Address(), "10.0.0.3");
  // Files are added from the last place to the first and none is removed, so each new one has to
  // win over those still there.
  WriteIni("user", "tgu-loader.ini", "10.0.0.2");  // the lower-case spelling counts too
  EXPECT_EQ(Address(), "10.0.0.2");
  WriteIni("bin", "tgu-loader.INI", "10.0.0.1");
  EXPECT_EQ(IniLookupPath(executable_, dirs_), executable_);
  EXPECT_EQ(Address(), "10.0.0.1");
}

TEST_F(IniLookupPathTest, OnlyARegularFileCounts) {
  // A check for mere existence would stop at these directories and never reach the file in
  // `system`.
  fs::create_directory(root_ / "bin" / "tgu-loader.INI");
  fs::create_directory(root_ / "user" / "tgu-loader.INI");
  WriteIni("system", "tgu-loader.INI", "10.0.0.3");
  EXPECT_EQ(Address(), "10.0.0.3");
}

TEST_F(IniLookupPathTest, EachProgramLooksForItsOwnFileName) {
  WriteIni("user", "tgu-loader.INI", "10.0.0.2");
  const std::string cli = (root_ / "bin" / "tgu-cli").string();
  // The `user` folder holds an INI file by now, but one named for tgu-loader, so tgu-cli gets its
  // own path back.
  EXPECT_EQ(IniLookupPath(cli, dirs_), cli);
  WriteIni("user", "tgu-cli.INI", "10.0.0.4");
  EXPECT_EQ(ReadTargetAddress(IniLookupPath(cli, dirs_)), "10.0.0.4");
}

TEST(ConfigSearchDirs, TheUsersFolderFromTheEnvironmentThenTheSystems) {
#ifdef _WIN32
  GTEST_SKIP() << "on Windows the INI file is looked for beside the executable only";
#endif
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::vector<std::string> dirs;
  };
  // An unset, empty or relative XDG_CONFIG_HOME falls back to HOME: "cfg" with "/home/op" gives
  // "/home/op/.config/tgu-loader". A HOME that is unset or relative adds no folder, which leaves
  // "/etc/tgu-loader" alone.
  const Case cases[] = {
      {"/cfg", "/home/op", {"/cfg/tgu-loader", "/etc/tgu-loader"}},
      {std::nullopt, "/home/op", {"/home/op/.config/tgu-loader", "/etc/tgu-loader"}},
      {"", "/home/op", {"/home/op/.config/tgu-loader", "/etc/tgu-loader"}},
      {"cfg", "/home/op", {"/home/op/.config/tgu-loader", "/etc/tgu-loader"}},  // not absolute
      {std::nullopt, std::nullopt, {"/etc/tgu-loader"}},
      {std::nullopt, "home/op", {"/etc/tgu-loader"}},
  };
  for (const Case& c : cases) {
    const ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    const ScopedEnv home("HOME", c.home);
    EXPECT_EQ(ConfigSearchDirs(), c.dirs)
        << c.xdg.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
}

}  // namespace
}  // namespace tgu
