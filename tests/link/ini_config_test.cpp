/*
 * Checks how the INI file's path is derived from the executable's, and how the target address and
 * the interface setting are read from that file. The fixture keeps a temporary folder and the path
 * of an executable that is never created; tests write INI files beside it and pass that path to
 * the readers, which find the file themselves. Table cases rewrite the same file name, so a reader
 * has to go back to the disk on each call. The last test ties ExecutablePath to the program that
 * is running.
 */
#include "link/ini_config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>

#include "temp_dir.h"

namespace tgu {
namespace {

namespace fs = std::filesystem;

// The extension starts at the last dot of the file name: "loader.tar.gz" loses only ".gz", and
// "loader." loses its bare dot, so no second dot appears before "INI".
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
    ASSERT_FALSE(temp_.Path().empty());
    dir_ = temp_.Path();
    executable_ = (dir_ / "tgu-loader.exe").string();
  }

  void Write(const std::string& fileName, const std::string& text) {
    // Binary mode keeps line ends as the test wrote them; text mode on Windows would turn "\n"
    // into "\r\n" and blur the cases that differ in this. Opening also truncates, so nothing of
    // the previous case remains.
    std::ofstream(dir_ / fileName, std::ios::binary) << text;
  }

  testing::TempDir temp_{"ini"};
  fs::path dir_;
  std::string executable_;
};

TEST_F(ReadTargetAddressTest, MissingFileGivesTheGroupAddressAndCreatesNothing) {
  EXPECT_EQ(ReadTargetAddress(executable_), "230.10.10.11");
  // Reading must not leave a file with defaults behind.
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
      // As the Windows profile functions read them: no comment after a value, '=' alone
      // separates, and an indented line is a line of its own.
      {"[Net]\nAddress=10.0.0.1 ;main\n", "10.0.0.1 ;main"},
      {"[Net]\nAddress=10.0.0.1\t; main\n", "10.0.0.1\t; main"},
      {"[Net]\nAddress: 10.0.0.2\n", "230.10.10.11"},
      {"[Net]\nAddress: 10.0.0.2\nAddress=10.0.0.3\n", "10.0.0.3"},
      {"[Net]\nAddress:x=10.0.0.4\n", "230.10.10.11"},
      {"[Net]\nAddress=10.0.0.5:16388\n", "10.0.0.5:16388"},
      {"[Net]\nPort=1\n  Address=10.0.0.6\n", "10.0.0.6"},
      {"[Net]\n;Address=10.9.9.9\nAddress=10.0.0.7\n", "10.0.0.7"},
  };
  for (const Case& c : cases) {
    Write("tgu-loader.INI", c.text);
    EXPECT_EQ(ReadTargetAddress(executable_), c.address) << c.text;
  }
}

TEST_F(ReadTargetAddressTest, OnePairOfEnclosingQuotesIsRemoved) {
  struct Case {
    const char* value;
    const char* address;
  };
  // Blanks are trimmed first, then one pair goes if the first and last characters are the same
  // quote. A single quote character is both first and last, yet it is no pair and stays.
  const Case cases[] = {
      {R"("10.0.0.5")", "10.0.0.5"},
      {"'10.0.0.5'", "10.0.0.5"},
      {R"(  "10.0.0.5"  )", "10.0.0.5"},  // the blanks around the value go first
      {R"(" 10.0.0.5 ")", " 10.0.0.5 "},  // what the quotes hold is kept as it is
      {R"("'10.0.0.5'")", "'10.0.0.5'"},  // one pair only
      {R"("")", ""},
      {R"("10.0.0.5)", R"("10.0.0.5)"},  // no pair: the value as written
      {R"(10.0.0.5")", R"(10.0.0.5")"},
      {R"('10.0.0.5")", R"('10.0.0.5")"},
      {R"(")", R"(")"},
      {R"(10."0".0.5)", R"(10."0".0.5)"},
  };
  for (const Case& c : cases) {
    Write("tgu-loader.INI", std::string("[Net]\nAddress=") + c.value + "\n");
    EXPECT_EQ(ReadTargetAddress(executable_), c.address) << c.value;
  }
}

TEST_F(ReadTargetAddressTest, FallsBackToALowerCaseExtensionOnlyWhenTheUpperCaseOneIsMissing) {
  Write("tgu-loader.ini", "[Net]\nAddress=10.0.0.2\n");
  EXPECT_EQ(ReadTargetAddress(executable_), "10.0.0.2");
  // The lower-case file is left in place to show which one is preferred. Where the file system
  // ignores letter case, this write replaces it, and the expected address is the same.
  Write("tgu-loader.INI", "[Net]\nAddress=10.0.0.1\n");
  EXPECT_EQ(ReadTargetAddress(executable_), "10.0.0.1");
}

TEST_F(ReadTargetAddressTest, AFileThatIsNotRegularIsNotReadAndCountsAsMissing) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no FIFO in its file system";
#else
  struct Case {
    const char* fifo;     // made a FIFO, which an open would wait on for a writer
    const char* regular;  // made a regular file, or nothing
    const char* address;
  };
  // In the third case the upper-case name is taken by a FIFO, so the search has to go on to the
  // lower-case file instead of giving the default.
  const Case cases[] = {
      {"tgu-loader.INI", nullptr, "230.10.10.11"},
      {"tgu-loader.ini", nullptr, "230.10.10.11"},
      {"tgu-loader.INI", "tgu-loader.ini", "10.0.0.7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fifo);
    // A FIFO left from the previous case would make mkfifo fail when the name comes again, as in
    // the third case. remove_all takes the folder too, hence the new one.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const fs::path fifo = dir_ / c.fifo;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    if (c.regular != nullptr) Write(c.regular, "[Net]\nAddress=10.0.0.7\n");
    // The read runs on its own thread, so that an open stuck on the FIFO shows up as a timeout and
    // does not hang the whole test program.
    auto read = std::async(std::launch::async, [this] { return ReadTargetAddress(executable_); });
    if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // The failure is recorded without leaving the test: the future of std::async waits for its
      // thread when destroyed, so returning before the reader is released would hang.
      ADD_FAILURE() << "the reader waits on the FIFO";
      // A writer that comes and goes releases the waiting open.
      const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      // Without a reader on the FIFO, the non-blocking open fails at once and there is nothing to
      // close. Otherwise closing gives the reader an end of file, and get() below can return.
      if (writer >= 0) close(writer);
    }
    EXPECT_EQ(read.get(), c.address);
  }
#endif
}

TEST_F(ReadTargetAddressTest, TheInterfaceKeyIsReadFromTheSameFileAndIsOptional) {
  struct Case {
    const char* text;
    std::optional<std::string> value;
  };
  // Unlike Address, an empty Interface counts as not set: "Interface=" gives nullopt, not "".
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
  // The upper-case file has to go first. It would be preferred, and the last case left it without
  // an Interface key, so the result would be nullopt.
  fs::remove(dir_ / "tgu-loader.INI");
  Write("tgu-loader.ini", "[Net]\nInterface=10.0.0.2\n");
  EXPECT_EQ(ReadInterfaceSetting(executable_), "10.0.0.2");
}

TEST(ExecutablePath, NamesTheRunningTestProgram) {
  const fs::path path = ExecutablePath();
  EXPECT_TRUE(path.is_absolute());
  EXPECT_TRUE(fs::is_regular_file(path));
  // This holds only while the test program is built under this name; renaming it means changing
  // this line.
  EXPECT_EQ(path.stem(), "link_tests");  // link_tests.exe on Windows
}

}  // namespace
}  // namespace tgu
