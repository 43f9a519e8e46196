// The real programs laid out as an installed copy: a folder of their own with no INI file beside
// them, and a home folder with the user's configuration.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "child_process.h"
#include "scoped_env.h"

namespace tgu::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kRunLimit = 30s;

std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

class InstalledConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tgu-installed-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "bin");
    fs::create_directories(UserConfigDir());
    // A copy, not a link: the programs find themselves through /proc/self/exe.
    fs::copy_file(TGU_LOADER_PATH, root_ / "bin" / "tgu-loader");
    fs::copy_file(TGU_CLI_PATH, root_ / "bin" / "tgu-cli");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path UserConfigDir() const { return root_ / "home" / "operator" / ".config" / "tgu-loader"; }

  static void WriteIni(const fs::path& path, const std::string& address) {
    std::ofstream(path) << "[Net]\nAddress=" << address << "\n";
  }

  // The window's first log line (the log also goes to standard output); it closes itself once
  // shown.
  std::string WindowsFirstLine() {
    ChildProcess window((root_ / "bin" / "tgu-loader").string(),
                        {"--screenshot", (root_ / "window.png").string()});
    EXPECT_EQ(window.Finish(0, kRunLimit), 0) << window.Err();
    return FirstLine(window.Out());
  }

  // tgu-cli's first log line; nobody answers, so it ends with "no answer".
  std::string CliFirstLine() {
    ChildProcess cli((root_ / "bin" / "tgu-cli").string(), {"--json", "locate", "--wait", "0"});
    EXPECT_EQ(cli.Finish(0, kRunLimit), 3) << cli.Err();
    return nlohmann::json::parse(FirstLine(cli.Out())).value("text", "");
  }

  fs::path root_;
  // The environment of a user who has not set XDG_CONFIG_HOME.
  ScopedEnv home_{"HOME", (fs::temp_directory_path() / "unset").string()};
  ScopedEnv xdg_{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv platform_{"QT_QPA_PLATFORM", "offscreen"};
};

TEST_F(InstalledConfig, TheUsersFileIsReadWhenNoneLiesBesideTheProgramAndOneBesideItWins) {
  const ScopedEnv home("HOME", (root_ / "home" / "operator").string());
  WriteIni(UserConfigDir() / "tgu-loader.INI", "127.0.0.91");
  WriteIni(UserConfigDir() / "tgu-cli.INI", "127.0.0.92");
  EXPECT_EQ(WindowsFirstLine(), "Target address: 127.0.0.91");
  EXPECT_EQ(CliFirstLine(), "Target address: 127.0.0.92");

  WriteIni(root_ / "bin" / "tgu-loader.INI", "127.0.0.93");
  WriteIni(root_ / "bin" / "tgu-cli.INI", "127.0.0.94");
  EXPECT_EQ(WindowsFirstLine(), "Target address: 127.0.0.93");
  EXPECT_EQ(CliFirstLine(), "Target address: 127.0.0.94");
}

// Every key of tgu-cli's comes from the one INI file it found: the history's place too, so an
// installed copy records where the plant's file says, and --skip-current reads that history.
TEST_F(InstalledConfig, TheHistoryPlaceComesFromTheSameFileAsTheAddress) {
  const ScopedEnv home("HOME", (root_ / "home" / "operator").string());
  const auto plant = root_ / "plant.sqlite";
  std::ofstream(UserConfigDir() / "tgu-cli.INI")
      << "[Net]\nAddress=127.0.0.92\n[History]\nDatabase=" << plant.string() << "\n";
  EXPECT_EQ(CliFirstLine(), "Target address: 127.0.0.92");
  ChildProcess cli((root_ / "bin" / "tgu-cli").string(), {"--json", "history"});
  EXPECT_EQ(cli.Finish(0, kRunLimit), 0) << cli.Err();
  const auto result = nlohmann::json::parse(cli.Out(), nullptr, false);
  ASSERT_TRUE(result.is_object()) << cli.Out();
  EXPECT_EQ(result.value("history", ""), plant.string()) << cli.Out();
  EXPECT_TRUE(fs::exists(plant));
  EXPECT_FALSE(fs::exists(root_ / "home" / "operator" / ".local" / "share" / "tgu-loader"));
}

TEST_F(InstalledConfig, XdgConfigHomeTakesThePlaceOfTheHomeFolders) {
  const ScopedEnv home("HOME", (root_ / "home" / "operator").string());
  const ScopedEnv xdg("XDG_CONFIG_HOME", (root_ / "xdg").string());
  fs::create_directories(root_ / "xdg" / "tgu-loader");
  WriteIni(UserConfigDir() / "tgu-loader.INI", "127.0.0.91");
  EXPECT_EQ(WindowsFirstLine(), "Target address: 230.10.10.11");
  WriteIni(root_ / "xdg" / "tgu-loader" / "tgu-loader.INI", "127.0.0.95");
  EXPECT_EQ(WindowsFirstLine(), "Target address: 127.0.0.95");
}

TEST_F(InstalledConfig, VersionNeedsNoDisplay) {
  const ScopedEnv platform("QT_QPA_PLATFORM", "no-such-platform");
  const ScopedEnv display("DISPLAY", std::nullopt);
  ChildProcess window((root_ / "bin" / "tgu-loader").string(), {"--version"});
  EXPECT_EQ(window.Finish(0, kRunLimit), 0) << window.Err();
  EXPECT_EQ(window.Out(), std::string("tgu-loader ") + TGU_VERSION + "\n");
}

}  // namespace
}  // namespace tgu::testing
