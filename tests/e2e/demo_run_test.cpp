// tgu-loader --demo, the real program against the real simulator: it programs the first adapter
// of the list, however many answer, and leaves the run's record in the history.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "random_bytes.h"
#include "scoped_env.h"

namespace tgu::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The window always sends to port 16388, so the simulator listens there, on an address of its own.
constexpr char kSimAddress[] = "127.0.0.97";

Bytes ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(DemoRun, ProgramsTheFirstAdapterOnceLocatesAnswersAreIn) {
  std::string pattern = (fs::temp_directory_path() / "tgu-demo-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const struct RemoveAtEnd {
    fs::path path;
    ~RemoveAtEnd() { fs::remove_all(path); }
  } removeAtEnd{dir};
  fs::copy_file(TGU_LOADER_PATH, dir / "tgu-loader");
  std::ofstream(dir / "tgu-loader.INI") << "[Net]\nAddress=" << kSimAddress << "\n";
  const Bytes firmware = RandomBytes(24 * 100, 97);
  std::ofstream(dir / "fw.dvf", std::ios::binary)
      .write(reinterpret_cast<const char*>(firmware.data()),
             static_cast<std::streamsize>(firmware.size()));

  // Many answers to Locate, so that some arrive while the demonstration looks at the list.
  std::vector<std::string> args{"--bind", kSimAddress, "--image-dir", (dir / "images").string()};
  for (const char* id : {"0001", "0002", "0003", "0004", "0005", "0006", "0007", "0008", "0009",
                         "000A", "000B", "000C", "000D", "000E", "000F", "0010", "0011"}) {
    args.insert(args.end(), {"--adapter", id});
  }
  ChildProcess sim(TGU_SIM_PATH, args);
  ASSERT_TRUE(StartSimulator(sim, kSimAddress)) << sim.Err();

  const ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
  // The window's history in the test's own folder: the user's data folder, as the window finds it.
  const ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
  ChildProcess window((dir / "tgu-loader").string(), {"--demo", (dir / "fw.dvf").string()});
  EXPECT_EQ(window.Finish(0, 60s), 0) << window.Out() << window.Err();
  EXPECT_EQ(sim.Finish(SIGTERM), 0) << sim.Err();

  EXPECT_EQ(window.Out().find("Out of Sequence"), std::string::npos) << window.Out();
  EXPECT_EQ(ReadFile(dir / "images" / "0001.bin"), firmware) << window.Out();

  // tgu-cli finds the window's record in the same default place.
  ChildProcess history(TGU_CLI_PATH, {"--json", "history", "--operation", "program"});
  ASSERT_EQ(history.Finish(0, 30s), 0) << history.Err();
  std::vector<nlohmann::json> records;
  std::istringstream lines(history.Out());
  for (std::string line; std::getline(lines, line);) {
    auto event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_object() && event.value("event", "") == "record") records.push_back(event);
  }
  ASSERT_EQ(records.size(), 1u) << history.Out();
  EXPECT_EQ(records[0]["program"], "tgu-loader");
  EXPECT_EQ(records[0]["id"], "0001");
  EXPECT_EQ(records[0]["outcome"], "complete");
  EXPECT_EQ(records[0]["records"], 100);
  EXPECT_EQ(records[0]["file"], (dir / "fw.dvf").string());
  EXPECT_EQ(records[0]["sha256"].get<std::string>().size(), 64u);
}

}  // namespace
}  // namespace tgu::testing
