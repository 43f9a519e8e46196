// Which interface tgu-cli's group requests leave by: --interface first, then the INI file's key.
#include "cli/cli_interface.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "link/udp_control.h"
#include "temp_dir.h"

namespace tgu::cli {
namespace {

namespace fs = std::filesystem;

// Points the chooser at an executable path inside a temporary directory and checks which address
// it picks or which error it throws. The executable itself is never created; its path only tells
// the chooser where to look for tgu-cli.INI. Options are set directly on the struct, so the
// command line's parser plays no part.
constexpr std::uint32_t kLoopback = 0x7F000001;

class ChooseMulticastInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.Path().empty());
    dir_ = temp_.Path();
    executable_ = (dir_ / "tgu-cli").string();
  }

  // Opening the stream empties the file, so a second call replaces the earlier key. The temporary
  // stream closes at the end of the statement, so the text is on disk before the chooser reads it.
  void WriteIni(const std::string& text) { std::ofstream(dir_ / "tgu-cli.INI") << text; }

  testing::TempDir temp_{"cli-if"};
  fs::path dir_;
  std::string executable_;
};

TEST_F(ChooseMulticastInterfaceTest, TheOptionComesFirstThenTheIniFileThenTheSystem) {
  CliOptions options;
  // No INI file exists yet: a missing file means no choice, not an error.
  EXPECT_EQ(ChooseMulticastInterface(options, executable_), std::nullopt);

  WriteIni("[Net]\nInterface=127.0.0.1\n");
  EXPECT_EQ(ChooseMulticastInterface(options, executable_), kLoopback);

  // The option wins even over a key that names no interface.
  WriteIni("[Net]\nInterface=192.0.2.1\n");
  options.multicastInterface = "127.0.0.1";
  EXPECT_EQ(ChooseMulticastInterface(options, executable_), kLoopback);
}

TEST_F(ChooseMulticastInterfaceTest, AnInterfaceThisMachineLacksIsNamedInTheError) {
  CliOptions options;
  // This address belongs to a range reserved for documentation, so no machine should have it.
  options.multicastInterface = "192.0.2.1";
  try {
    ChooseMulticastInterface(options, executable_);
    ADD_FAILURE() << "accepted";
  } catch (const LinkError& error) {
    EXPECT_STREQ(error.what(),
                 "--interface 192.0.2.1: no network interface of this machine has this address");
  }

  WriteIni("[Net]\nInterface=wlan0\n");
  // The option would win over the key and hide the INI file's error.
  options.multicastInterface.reset();
  try {
    ChooseMulticastInterface(options, executable_);
    ADD_FAILURE() << "accepted";
  } catch (const LinkError& error) {
    EXPECT_STREQ(error.what(), "[Net] Interface=wlan0: not an IPv4 address (A.B.C.D)");
  }
}

}  // namespace
}  // namespace tgu::cli
