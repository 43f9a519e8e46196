#include "link/ini_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace tgu {
namespace {

namespace fs = std::filesystem;

TEST(IniPathFor, ReplacesOnlyTheFileNamesExtension) {
  struct Case {
    const char* executable;
    const char* ini;
  };
  const Case cases[] = {
      {"/opt/tgu/Loader.exe", "/opt/tgu/Loader.INI"},
      {"/opt/tgu/tgu-loader", "/opt/tgu/tgu-loader.INI"},
      {"/opt/tgu.d/tgu-loader", "/opt/tgu.d/tgu-loader.INI"},  // the dot is in the directory
      {"/opt/tgu/loader.tar.gz", "/opt/tgu/loader.tar.INI"},
      {"/opt/tgu/loader.", "/opt/tgu/loader.INI"},
      {"loader.bin", "loader.INI"},
  };
  for (const Case& c : cases) EXPECT_EQ(IniPathFor(c.executable), c.ini) << c.executable;
}

class ReadTargetAddressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tgu-ini-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    executable_ = (dir_ / "tgu-loader.exe").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& fileName, const std::string& text) {
    std::ofstream(dir_ / fileName, std::ios::binary) << text;
  }

  fs::path dir_;
  std::string executable_;
};

TEST_F(ReadTargetAddressTest, MissingFileGivesTheGroupAddressAndCreatesNothing) {
  EXPECT_EQ(ReadTargetAddress(executable_), "230.10.10.11");
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(ReadTargetAddressTest, ReadsTheAddressOfSectionNetInAnyLetterCase) {
  struct Case {
    const char* text;
    const char* address;
  };
  const Case cases[] = {
      {"[Net]\nAddress=localhost\n", "localhost"},
      {"[net]\naddress=10.1.2.3\n", "10.1.2.3"},
      {"[NET]\r\nADDRESS = 10.1.2.3 \r\n", "10.1.2.3"},
      {"[Other]\nAddress=10.9.9.9\n[Net]\nPort=1\nAddress=adapters.lan\n", "adapters.lan"},
      {"[Net]\nAddress=10.1.1.1\nAddress=10.2.2.2\n", "10.1.1.1"},  // the first one counts
      {"[Net]\nAddress=not an address\n", "not an address"},        // used as written
      {"[Net]\nAddress=\n", ""},
      {"[Other]\nAddress=10.9.9.9\n", "230.10.10.11"},  // no section Net
      {"[Net]\nAddr=10.9.9.9\n", "230.10.10.11"},       // no key Address
      {"", "230.10.10.11"},
  };
  for (const Case& c : cases) {
    Write("tgu-loader.INI", c.text);
    EXPECT_EQ(ReadTargetAddress(executable_), c.address) << c.text;
  }
}

TEST_F(ReadTargetAddressTest, FallsBackToALowerCaseExtensionOnlyWhenTheUpperCaseOneIsMissing) {
  Write("tgu-loader.ini", "[Net]\nAddress=10.0.0.2\n");
  EXPECT_EQ(ReadTargetAddress(executable_), "10.0.0.2");
  Write("tgu-loader.INI", "[Net]\nAddress=10.0.0.1\n");
  EXPECT_EQ(ReadTargetAddress(executable_), "10.0.0.1");
}

TEST_F(ReadTargetAddressTest, TheInterfaceKeyIsReadFromTheSameFileAndIsOptional) {
  struct Case {
    const char* text;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"[Net]\nAddress=230.10.10.11\nInterface=198.18.0.1\n", "198.18.0.1"},
      {"[net]\ninterface = 10.1.2.3 \n", "10.1.2.3"},
      {"[Net]\nInterface=10.1.1.1\nInterface=10.2.2.2\n", "10.1.1.1"},  // the first one counts
      {"[Net]\nInterface=eth0\n", "eth0"},  // checked by whoever uses it
      {"[Net]\nInterface=\n", std::nullopt},
      {"[Other]\nInterface=10.9.9.9\n", std::nullopt},
      {"[Net]\nAddress=10.9.9.9\n", std::nullopt},
  };
  EXPECT_EQ(ReadInterfaceSetting(executable_), std::nullopt);  // no file
  for (const Case& c : cases) {
    Write("tgu-loader.INI", c.text);
    EXPECT_EQ(ReadInterfaceSetting(executable_), c.value) << c.text;
  }
  fs::remove(dir_ / "tgu-loader.INI");
  Write("tgu-loader.ini", "[Net]\nInterface=10.0.0.2\n");
  EXPECT_EQ(ReadInterfaceSetting(executable_), "10.0.0.2");
}

TEST(ExecutablePath, NamesTheRunningTestProgram) {
  const fs::path path = ExecutablePath();
  EXPECT_TRUE(path.is_absolute());
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(path.filename(), "link_tests");
}

}  // namespace
}  // namespace tgu
