// The window's demonstration mode, run as the real program: it must end by itself, also when
// something goes wrong, since no one is there to answer an error box.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "child_process.h"

namespace tgu::testing {
namespace {

namespace fs = std::filesystem;

TEST(DemoMode, AnErrorEndsTheProgramWithItsTextAndStatusOne) {
  const fs::path directory = fs::path(::testing::TempDir()) / "demo-error";
  fs::remove_all(directory);
  fs::create_directories(directory);
  const fs::path program = directory / "tgu-loader";
  fs::copy_file(TGU_LOADER_PATH, program);
  // A name the resolver rejects without asking a name server: every send fails.
  std::ofstream(directory / "tgu-loader.INI") << "[Net]\nAddress=no..such-host\n";
  std::ofstream(directory / "sample.dvf") << std::string(48, 'x');

  ChildProcess loader(program.string(), {"--demo", (directory / "sample.dvf").string()});
  const auto status = loader.Finish(0, std::chrono::seconds(20));
  ASSERT_TRUE(status.has_value()) << "the demonstration did not end by itself";
  EXPECT_EQ(*status, 1);
  EXPECT_NE(loader.Err().find("tgu-loader: Socket Error # "), std::string::npos) << loader.Err();
  fs::remove_all(directory);
}

}  // namespace
}  // namespace tgu::testing
