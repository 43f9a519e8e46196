// The real tgu-cli against the real tgu-sim, each test on its own loopback address.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "random_bytes.h"

namespace tgu::testing {
namespace {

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
constexpr char kAbortLines[] =
    "ERROR - Error during Programming\n"
    "  record frame length error\n"
    "  record checksum error\n"
    "  missing Type 4 record\n"
    "  Programming Aborted\n";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class CliEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("tgu_cli_" + std::to_string(getpid()) + "_" + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "images");
  }

  void TearDown() override {
    sim_.reset();
    std::filesystem::remove_all(dir_);
  }

  void StartSim(const std::string& address, std::vector<std::string> extra = {}) {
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
    std::vector<std::string> all{"--host", address_, "--port", port_};
    all.insert(all.end(), args.begin(), args.end());
    ChildProcess cli(TGU_CLI_PATH, all);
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

  std::filesystem::path dir_;
  std::unique_ptr<ChildProcess> sim_;
  std::string address_;
  std::string port_;
};

TEST_F(CliEndToEnd, LocateListsEveryAdapterThatAnswered) {
  ASSERT_NO_FATAL_FAILURE(
      StartSim("127.0.0.61", {"--adapter", "a1", "--adapter", "b2=10.1.2.3", "--adapter", "12ab"}));
  const CliRun run = Cli({"locate", "--wait", "300"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  // The window's status reports, then one row per adapter in the selector's order.
  EXPECT_TRUE(Contains(run.out, "Target address: 127.0.0.61\nTGU ID:              00A1\n"));
  EXPECT_TRUE(Contains(run.out,
                       "00A1  10.0.0.161       0000\n"
                       "00B2  10.1.2.3         0000\n"
                       "12AB  10.0.0.171       0000\n"))
      << run.out;
}

TEST_F(CliEndToEnd, LocateWithoutAnAnswerIsNoAnswer) {
  // Nobody listens on this port of the address.
  address_ = "127.0.0.60";
  port_ = "9";
  const CliRun run = Cli({"--json", "locate", "--wait", "200"});
  EXPECT_EQ(run.exit, 3) << run.out << run.err;
  const auto last = nlohmann::json::parse(run.OutLines().back());
  EXPECT_EQ(last["event"], "result");
  EXPECT_EQ(last["exit"], 3);
}

TEST_F(CliEndToEnd, ProgramWithCaptureDeliversTheFileByteExact) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.62"));
  const Bytes firmware = RandomBytes(24 * 2000, 62);
  const CliRun run = Cli({"program", "00B2", WriteFile("fw.dvf", firmware), "--capture"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "Programming from "));
  EXPECT_TRUE(Contains(run.out, "Programming Complete\n"));
  EXPECT_FALSE(Contains(run.err, "warning"));
  // Standard error is no terminal here: plain progress lines, the last one complete.
  EXPECT_TRUE(Contains(run.err, "2000/2000 records  100%")) << run.err;
  StopSim();
  EXPECT_EQ(Image("00B2"), firmware);
  EXPECT_TRUE(Image("00A1").empty());
}

TEST_F(CliEndToEnd, ShortLastRecordIsCompletedAsTheWindowDoesAfterAWarning) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.63"));
  const Bytes firmware = RandomBytes(24 * 3 + 5, 63);
  const CliRun run = Cli({"program", "12AB", WriteFile("short.dvf", firmware), "--capture"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.err, "warning: ")) << run.err;
  EXPECT_TRUE(Contains(run.err, "77 bytes, not a whole number of 24-byte records"));
  EXPECT_LT(run.err.find("warning"), run.err.find("records  "));
  StopSim();
  // Four records; the last one's tail is what the buffer held: bytes 5-23 of the third record.
  Bytes expected = firmware;
  expected.insert(expected.end(), firmware.begin() + 48 + 5, firmware.begin() + 72);
  EXPECT_EQ(Image("12AB"), expected);
}

TEST_F(CliEndToEnd, ErrorBitsAbortWithTheWindowsLinesAndExit1) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.64", {"--error-at", "3:0842"}));
  const CliRun run =
      Cli({"program", "00A1", WriteFile("fw.dvf", RandomBytes(24 * 10, 64)), "--capture"});
  EXPECT_EQ(run.exit, 1) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, kAbortLines)) << run.out;
  EXPECT_FALSE(Contains(run.out, "Programming Complete"));
  EXPECT_TRUE(Contains(StopSim(), "00A1 10.0.0.161: 5 requests, 2 records, 48 bytes"));
}

TEST_F(CliEndToEnd, AnAdapterThatStopsAnsweringIsNoAnswer) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.65", {"--silent-after", "4"}));
  const CliRun run = Cli({"--ack-timeout", "200", "--tries", "3", "program", "00A1",
                          WriteFile("fw.dvf", RandomBytes(24 * 10, 65)), "--capture"});
  EXPECT_EQ(run.exit, 3) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "FAILED - Comms Timeout Error Programming TGU\n")) << run.out;
  // The waiting record is shown with its tries, never as a frozen bar.
  EXPECT_TRUE(Contains(run.err, "record 5 of 10, try 2 of 3, next in 1 s")) << run.err;
  EXPECT_TRUE(Contains(run.err, "record 5 of 10, try 3 of 3, gives up in 1 s")) << run.err;
  // Three transmissions of the fifth record: capture, status and 4 + 3 data records.
  EXPECT_TRUE(Contains(StopSim(), "00A1 10.0.0.161: 9 requests, 4 records"));
}

TEST_F(CliEndToEnd, BadInputSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.66"));
  const std::vector<std::vector<std::string>> cases{
      {"program", "00A1", (dir_ / "missing.dvf").string()},
      {"program", "00A1", WriteFile("empty.dvf", {})},
      {"program", "00A1", dir_.string()},
      {"set-ip", "00A1", "256.1.1.1"},
      {"set-ip", "00A1", "192.168.1"},
      {"set-ip", "00A1", "1.2.3.4 "},
      {"reset", "xyz"},
      {"reset", "0000"},
      {"capture", "12345"},
      {"locate", "--wait", "soon"},
      {"frobnicate"},
      {"--interface", "192.0.2.1", "locate"},  // no interface of this machine has it
      {"--interface", "eth0", "locate"},
  };
  for (const auto& args : cases) {
    const CliRun run = Cli(args);
    EXPECT_EQ(run.exit, 2) << args.front() << " " << args.back() << "\n" << run.out << run.err;
    EXPECT_FALSE(run.err.empty());
  }
  const CliRun json = Cli({"--json", "program", "00A1", (dir_ / "missing.dvf").string()});
  EXPECT_EQ(nlohmann::json::parse(json.out)["exit"], 2);
  EXPECT_TRUE(Contains(StopSim(), "tgu-sim stopped: 0 requests, 0 ignored datagrams"));
}

TEST_F(CliEndToEnd, ProgramWithoutCaptureStreamsNothingToAnAdapterOutsideLoaderMode) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.67"));
  const CliRun run = Cli({"program", "00B2", WriteFile("fw.dvf", RandomBytes(240, 67))});
  EXPECT_EQ(run.exit, 1) << run.out << run.err;
  EXPECT_TRUE(Contains(run.err, "not in loader mode")) << run.err;
  EXPECT_FALSE(Contains(run.out, "Programming from"));
  EXPECT_TRUE(Contains(StopSim(), "00B2 10.0.0.178: 1 requests, 0 records"));
}

TEST_F(CliEndToEnd, JsonOutputIsOneObjectPerLineWithTheResultLast) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.68"));
  const CliRun run = Cli(
      {"--json", "program", "00A1", WriteFile("fw.dvf", RandomBytes(24 * 50, 68)), "--capture"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  std::vector<nlohmann::json> events;
  for (const auto& line : run.OutLines()) {
    ASSERT_NO_THROW(events.push_back(nlohmann::json::parse(line))) << line;
  }
  ASSERT_FALSE(events.empty());
  const auto count = [&events](const std::string& kind) {
    return std::count_if(events.begin(), events.end(),
                         [&kind](const nlohmann::json& e) { return e["event"] == kind; });
  };
  EXPECT_EQ(count("adapter"), 3);
  EXPECT_EQ(count("result"), 1);
  EXPECT_GE(count("progress"), 1);
  EXPECT_EQ(events.front()["text"], "Target address: 127.0.0.68");
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const nlohmann::json& e) {
    return e["event"] == "log" && e["text"] == "Programming Complete";
  }));
  const auto& result = events.back();
  EXPECT_EQ(result["event"], "result");
  EXPECT_EQ(result["command"], "program");
  EXPECT_EQ(result["exit"], 0);
  EXPECT_EQ(result["records"], 50);

  const CliRun quiet = Cli({"--json", "--quiet", "locate", "--wait", "200"});
  ASSERT_EQ(quiet.OutLines().size(), 1u) << quiet.out;
  const auto located = nlohmann::json::parse(quiet.out);
  ASSERT_EQ(located["adapters"].size(), 3u);
  EXPECT_EQ(located["adapters"][0]["id"], "00A1");
  EXPECT_EQ(located["adapters"][0]["status"], "4000");
  EXPECT_EQ(located["adapters"][0]["flags"], nlohmann::json::array({"in loader mode"}));
}

TEST_F(CliEndToEnd, CaptureSetAddressAndResetAsAProductionScript) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.69"));
  CliRun run = Cli({"capture", "12ab"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "TGU Status:          4000\n  in loader mode\n"));

  run = Cli({"set-ip", "12AB", " 10.1.2.3"});  // a leading blank is valid, as in the window
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "IP address:          10.1.2.3\n"));

  run = Cli({"reset", "12AB"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;

  run = Cli({"--quiet", "locate", "--wait", "200"});
  EXPECT_EQ(run.exit, 0);
  EXPECT_TRUE(Contains(run.out, "12AB  10.1.2.3         0000\n")) << run.out;
  EXPECT_FALSE(Contains(run.out, "TGU ID:"));
}

TEST_F(CliEndToEnd, CaptureThatNeverReachesLoaderModeTimesOut) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.0.70", {"--capture-after", "1000"}));
  const CliRun run = Cli({"capture", "00A1", "--timeout", "0.6"});
  EXPECT_EQ(run.exit, 3) << run.out << run.err;
  EXPECT_TRUE(Contains(run.err, "did not report loader mode")) << run.err;
}

}  // namespace
}  // namespace tgu::testing
