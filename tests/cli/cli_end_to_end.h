#pragma once
// The real tgu-cli against the real tgu-sim: a fixture that starts the simulator on a loopback
// address of the test's own and runs tgu-cli at it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"
#include "test_sockets.h"

namespace tgu::testing {

struct CliRun {
  std::optional<int> exit;  // nothing: it did not end within the limit and was killed
  std::string out;
  std::string err;
  std::vector<std::string> OutLines() const {
    std::vector<std::string> lines;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
  }
};

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Generous bounds for a loaded machine; the runs themselves take milliseconds.
constexpr auto kStartLimit = 10s;
constexpr auto kRunLimit = 30s;
constexpr char kUnshare[] = "/usr/bin/unshare";

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class CliEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.Path().empty());
    dir_ = temp_.Path();
    std::filesystem::create_directories(dir_ / "images");
  }

  void TearDown() override { sim_.reset(); }

  // Each test has a loopback address of its own where the system allows it (see TestLoopback).
  void StartSim(const char* ownAddress, std::vector<std::string> extra = {}) {
    const std::string address = TestLoopback(ownAddress);
    address_ = address;
    std::vector<std::string> args{"--bind", address,       "--port",
                                  "0",      "--image-dir", (dir_ / "images").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    sim_ = std::make_unique<ChildProcess>(TGU_SIM_PATH, args);
    const auto port = StartSimulator(*sim_, address);
    ASSERT_TRUE(port) << sim_->Out() << sim_->Err();
    port_ = std::to_string(*port);
  }

  // tgu-cli aimed at the simulator, with the given options and command.
  CliRun Cli(std::vector<std::string> args) {
    ChildProcess cli(TGU_CLI_PATH, Aimed(std::move(args)));
    return Collect(cli);
  }
  std::vector<std::string> Aimed(std::vector<std::string> args) const {
    std::vector<std::string> all{"--host", address_, "--port", port_};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  // tgu-cli in a network namespace of its own, where only a loopback that is down exists: a name
  // lookup fails at once and nothing can leave the machine. Nothing when no namespace can be made.
  static std::optional<CliRun> CliWithoutNetwork(const std::vector<std::string>& args,
                                                 const std::string& program = TGU_CLI_PATH) {
    const std::vector<std::string> unshare{"--map-root-user", "--net"};
    std::vector<std::string> probe = unshare;
    probe.push_back("/bin/true");
    if (!std::filesystem::exists(kUnshare) ||
        ChildProcess(kUnshare, probe).Finish(0, kStartLimit) != 0) {
      return std::nullopt;
    }
    std::vector<std::string> all = unshare;
    all.push_back(program);
    all.insert(all.end(), args.begin(), args.end());
    ChildProcess cli(kUnshare, all);
    return Collect(cli);
  }

  // Waits for the program to end and keeps what it wrote.
  static CliRun Collect(ChildProcess& cli) {
    CliRun run;
    run.exit = cli.Finish(0, kRunLimit);
    run.out = cli.Out();
    run.err = cli.Err();
    return run;
  }

  // Ends the simulator; its standard output with the summary and the images written.
  std::string StopSim() {
    EXPECT_EQ(sim_->Finish(SIGTERM, kStartLimit), 0);
    return sim_->Out();
  }

  std::string WriteFile(const std::string& name, const Bytes& bytes) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  Bytes Image(const std::string& id) const {
    std::ifstream file(dir_ / "images" / (id + ".bin"), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
  }

  TempDir temp_{"cli"};
  std::filesystem::path dir_;
  std::unique_ptr<ChildProcess> sim_;
  std::string address_;
  std::string port_;
};

}  // namespace tgu::testing
