// tgu-cli in the PC's namespace, and every adapter a tgu-sim host of its own on one Ethernet
// segment: the configuration operators use, with no INI file, requests to the adapters' group and
// replies coming back unicast from each adapter's own address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "netns_test.h"
#include "protocol/status_reply.h"
#include "random_bytes.h"

namespace tgu::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr auto kRunLimit = 60s;
constexpr char kGroup[] = "230.10.10.11";
const std::vector<std::string> kThreeIds{"00A1", "00B2", "12AB"};

std::string HostAddress(std::size_t index) {
  return "198.18.0." + std::to_string(11 + index);
}

std::string SecondSegmentAddress(std::size_t index) {
  return "198.18.1." + std::to_string(11 + index);
}

// The PC's interfaces on the two segments, as tgu-cli names them.
const std::string kFirstInterface = std::string("eth0 ") + kPcAddress;
const std::string kSecondInterface = std::string("eth2 ") + kPcSecondSegmentAddress;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct CliRun {
  std::optional<int> exit;
  std::string out;
  std::string err;
};

// The adapters of locate --json's result, on the last line, in the selector's order; empty when
// there is none.
nlohmann::json LocatedAdapters(const CliRun& run) {
  std::string last;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) last = line;
  }
  const auto result = nlohmann::json::parse(last, nullptr, false);
  if (!result.is_object() || !result.contains("adapters")) return nlohmann::json::array();
  return result["adapters"];
}

// What locate --json found: ID and IP address of each adapter.
std::vector<std::pair<std::string, std::string>> Located(const CliRun& run) {
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& adapter : LocatedAdapters(run)) found.emplace_back(adapter["id"], adapter["ip"]);
  return found;
}

class CliOnTheNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("tgu_netns_" + std::to_string(getpid()) + "_" + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "images");
    // A copy of its own, so that no INI file lies beside it unless the test writes one.
    cli_ = (dir_ / "tgu-cli").string();
    std::filesystem::copy_file(TGU_CLI_PATH, cli_);
  }

  void TearDown() override {
    sims_.clear();
    network_.reset();
    std::filesystem::remove_all(dir_);
  }

  // The network with one simulator host per ID, the hosts 198.18.0.11 onwards, and extra hosts
  // without a simulator after them. False when the test has been skipped or failed.
  bool Build(const std::vector<std::string>& ids, bool otherNetwork = false, int extraHosts = 0) {
    NetworkPlan plan;
    plan.otherNetwork = otherNetwork;
    return Build(ids, plan, extraHosts);
  }

  // The same with the PC's interfaces as the plan has them.
  bool Build(const std::vector<std::string>& ids, NetworkPlan plan, int extraHosts = 0) {
    for (std::size_t i = 0; i < ids.size() + static_cast<std::size_t>(extraHosts); ++i) {
      plan.hosts.push_back(HostAddress(i));
    }
    network_ = MakeNetwork(plan);
    if (!network_) return false;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      sims_.push_back(network_->Start(network_->Host(i), TGU_SIM_PATH,
                                      {"--bind", HostAddress(i), "--group", kGroup, "--adapter",
                                       ids[i], "--image-dir", (dir_ / "images").string()}));
      EXPECT_TRUE(StartSimulator(*sims_.back(), HostAddress(i)))
          << sims_.back()->Out() << sims_.back()->Err();
    }
    return !::testing::Test::HasFailure();
  }

  // Two segments of adapters, the first's hosts 198.18.0.11 onwards and the second's 198.18.1.11
  // onwards, and the PC's VPN tunnel with the default route through it. Every simulator writes a
  // line per request it hears. False when the test has been skipped or failed.
  // Stops the simulators of BuildTwoSegments: each image is the firmware, every record a host
  // heard was for an adapter of its own segment, and its own adapter's came through it.
  void ExpectEachSegmentHeardOnlyItsOwn(const std::vector<std::string>& first,
                                        const std::vector<std::string>& second,
                                        const Bytes& firmware, int records);

  bool BuildTwoSegments(const std::vector<std::string>& first,
                        const std::vector<std::string>& second) {
    NetworkPlan plan;
    plan.tunnel = true;
    std::vector<std::string> addresses;
    for (std::size_t i = 0; i < first.size(); ++i) plan.hosts.push_back(HostAddress(i));
    for (std::size_t i = 0; i < second.size(); ++i) {
      plan.secondSegmentHosts.push_back(SecondSegmentAddress(i));
    }
    network_ = MakeNetwork(plan);
    if (!network_) return false;
    addresses = plan.hosts;
    addresses.insert(addresses.end(), plan.secondSegmentHosts.begin(),
                     plan.secondSegmentHosts.end());
    std::vector<std::string> ids = first;
    ids.insert(ids.end(), second.begin(), second.end());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      sims_.push_back(
          network_->Start(network_->Host(i), TGU_SIM_PATH,
                          {"--bind", addresses[i], "--group", kGroup, "--adapter", ids[i],
                           "--image-dir", (dir_ / "images").string(), "--verbose"}));
      EXPECT_TRUE(StartSimulator(*sims_.back(), addresses[i]))
          << sims_.back()->Out() << sims_.back()->Err();
    }
    return !::testing::Test::HasFailure();
  }

  std::unique_ptr<ChildProcess> StartCli(const std::vector<std::string>& args) {
    return network_->Start(network_->Pc(), cli_, args);
  }

  CliRun Finish(ChildProcess& cli) {
    CliRun run;
    run.exit = cli.Finish(0, kRunLimit);
    run.out = cli.Out();
    run.err = cli.Err();
    return run;
  }

  CliRun Cli(const std::vector<std::string>& args) { return Finish(*StartCli(args)); }

  // Ends the index-th simulator; its standard output with the summary.
  std::string StopSim(std::size_t index) {
    EXPECT_EQ(sims_.at(index)->Finish(SIGTERM), 0) << sims_.at(index)->Err();
    return sims_.at(index)->Out();
  }

  std::string WriteFile(const std::string& name, const Bytes& bytes) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  std::optional<Bytes> Image(const std::string& id) const {
    const auto path = dir_ / "images" / (id + ".bin");
    if (!std::filesystem::exists(path)) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
  }

  std::filesystem::path dir_;
  std::string cli_;
  // Declared before the processes that run inside it, so it goes last.
  std::unique_ptr<VirtualNetwork> network_;
  std::vector<std::unique_ptr<ChildProcess>> sims_;
};

TEST_F(CliOnTheNetwork, WithoutIniOrHostLocateFindsEveryHostThroughTheGroup) {
  if (!Build(kThreeIds)) return;
  const CliRun run = Cli({"locate"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "Target address: 230.10.10.11\n")) << run.out;
  // Each row carries the address the adapter answered from.
  EXPECT_TRUE(Contains(run.out,
                       "00A1  198.18.0.11      0000  eth0 198.18.0.1\n"
                       "00B2  198.18.0.12      0000  eth0 198.18.0.1\n"
                       "12AB  198.18.0.13      0000  eth0 198.18.0.1\n"))
      << run.out;
}

TEST_F(CliOnTheNetwork, FirmwareThroughTheGroupIsStoredOnlyByItsTarget) {
  if (!Build(kThreeIds)) return;
  // Two adapters in loader mode at the same time: both hear every record.
  for (const char* id : {"00A1", "00B2"}) {
    const CliRun run = Cli({"capture", id});
    ASSERT_EQ(run.exit, 0) << id << "\n" << run.out << run.err;
  }
  CliRun run = Cli({"--quiet", "locate"});
  const std::string inLoaderMode =
      "  eth0 198.18.0.1" + std::string(24 - 15, ' ') + "  in loader mode\n";
  EXPECT_TRUE(Contains(run.out, "00A1  198.18.0.11      4000" + inLoaderMode +
                                    "00B2  198.18.0.12      4000" + inLoaderMode +
                                    "12AB  198.18.0.13      0000  eth0 198.18.0.1\n"))
      << run.out;

  constexpr int kRecords = 600;
  const Bytes firmware = RandomBytes(24 * kRecords, 12);
  run = Cli({"program", "00A1", WriteFile("fw.dvf", firmware)});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "Programming Complete\n"));
  run = Cli({"reset", "00A1"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_EQ(Image("00A1"), firmware);

  // The other adapter heard every record and kept nothing of them; still in loader mode, it
  // would write what it holds at exit.
  const std::string other = StopSim(1);
  EXPECT_FALSE(Image("00B2")) << other;
  std::istringstream summary(other.substr(other.find("tgu-sim stopped: ")));
  std::string word;
  int requests = 0;
  summary >> word >> word >> requests;
  EXPECT_GE(requests, kRecords) << other;
  EXPECT_TRUE(Contains(other, "00B2 198.18.0.12: ")) << other;
  EXPECT_TRUE(Contains(other, " 0 records, 0 bytes")) << other;
}

TEST_F(CliOnTheNetwork, SetIpAndResetThroughTheGroup) {
  if (!Build(kThreeIds)) return;
  CliRun run = Cli({"set-ip", "12AB", "198.18.0.50"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "IP address:          198.18.0.50\n")) << run.out;
  ASSERT_EQ(Cli({"capture", "12AB"}).exit, 0);
  run = Cli({"reset", "12AB"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;

  run = Cli({"--json", "--quiet", "locate"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  const std::vector<std::pair<std::string, std::string>> expected{
      {"00A1", "198.18.0.11"}, {"00B2", "198.18.0.12"}, {"12AB", "198.18.0.50"}};
  EXPECT_EQ(Located(run), expected) << run.out;
  EXPECT_TRUE(Contains(run.out, R"("status":"0000")")) << run.out;
  EXPECT_FALSE(Contains(run.out, R"("status":"4000")")) << run.out;
}

TEST_F(CliOnTheNetwork, OnAPcWithTwoInterfacesEachIsTriedUnlessOneIsNamed) {
  if (!Build(kThreeIds, true)) return;
  const std::vector<std::pair<std::string, std::string>> all{
      {"00A1", "198.18.0.11"}, {"00B2", "198.18.0.12"}, {"12AB", "198.18.0.13"}};

  // The default route leads to the other network; the request leaves by both interfaces, and the
  // adapters answer the copy that reached them.
  CliRun run = Cli({"--json", "--quiet", "locate", "--wait", "500"});
  EXPECT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_EQ(Located(run), all) << run.out;
  EXPECT_TRUE(Contains(run.out, R"("interface":"eth0 198.18.0.1")")) << run.out;
  // Named, the other network's interface is the only one: nothing answers there.
  run = Cli({"--json", "--quiet", "--interface", kPcOtherAddress, "locate", "--wait", "500"});
  EXPECT_EQ(run.exit, 3) << run.out << run.err;

  run = Cli({"--json", "--quiet", "--interface", kPcAddress, "locate"});
  EXPECT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_EQ(Located(run), all) << run.out;

  // An address of another host is no interface of this PC: bad input, nothing sent.
  run = Cli({"--interface", HostAddress(0), "locate"});
  EXPECT_EQ(run.exit, 2) << run.out << run.err;
  EXPECT_TRUE(Contains(run.err, "--interface 198.18.0.11: no network interface of this machine"))
      << run.err;

  // The INI file beside the program names the interface as well.
  std::ofstream(dir_ / "tgu-cli.INI") << "[Net]\nInterface=" << kPcAddress << "\n";
  run = Cli({"--json", "--quiet", "locate"});
  EXPECT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_EQ(Located(run), all) << run.out;

  // One copy of each of the three requests that were not steered elsewhere reached each host.
  for (std::size_t i = 0; i < kThreeIds.size(); ++i) {
    EXPECT_TRUE(Contains(StopSim(i), "tgu-sim stopped: 3 requests")) << "host " << i;
  }
}

// Two cards of the PC on one segment: the adapter answers the copy that left by each. It is kept
// on the card its first answer came in on, the other is warned of once a run, and its records go
// by the kept card alone.
TEST_F(CliOnTheNetwork, AnAdapterHeardOnTwoCardsIsKeptOnTheFirstAndWarnedOfOnce) {
  NetworkPlan plan;
  plan.hosts = {HostAddress(0)};
  plan.secondCardOnSegment = true;
  network_ = MakeNetwork(plan);
  if (!network_) return;
  sims_.push_back(network_->Start(network_->Host(0), TGU_SIM_PATH,
                                  {"--bind", HostAddress(0), "--group", kGroup, "--adapter", "00A1",
                                   "--image-dir", (dir_ / "images").string()}));
  ASSERT_TRUE(StartSimulator(*sims_.back(), HostAddress(0))) << sims_.back()->Err();
  const auto warnings = [](const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = text.find("warning: adapter 00A1 answered on "); at != std::string::npos;
         at = text.find("warning: adapter 00A1 answered on ", at + 1)) {
      ++count;
    }
    return count;
  };
  const std::string cards[] = {std::string("eth0 ") + kPcAddress,
                               std::string("eth3 ") + kPcSecondCardAddress};

  CliRun run = Cli({"locate", "--wait", "500"});
  EXPECT_EQ(run.exit, 0) << run.out << run.err;
  const std::string both = run.out + run.err;
  EXPECT_EQ(warnings(both), 1u) << both;
  for (const std::string& card : cards) EXPECT_TRUE(Contains(both, card)) << both;

  run = Cli({"--json", "locate", "--wait", "500"});
  EXPECT_EQ(run.exit, 0) << run.out << run.err;
  std::size_t events = 0;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (!event.is_object() || event["event"] != "warning" || !event.contains("interfaces")) {
      continue;
    }
    ++events;
    EXPECT_EQ(event["id"], "00A1");
    ASSERT_EQ(event["interfaces"].size(), 2u) << line;
    EXPECT_NE(event["interfaces"][0], event["interfaces"][1]) << line;
  }
  EXPECT_EQ(events, 1u) << run.out << run.err;

  // A one-adapter command repeats nothing of it, and its records arrive whole.
  const Bytes firmware = RandomBytes(24 * 200, 47);
  run = Cli({"program", "00A1", WriteFile("fw.dvf", firmware), "--capture"});
  EXPECT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_EQ(warnings(run.out + run.err), 1u) << run.out << run.err;
  StopSim(0);
  EXPECT_EQ(Image("00A1"), firmware);
}

// The UDP port of the process's own socket, read from the kernel's table of its namespace.
std::optional<std::uint16_t> UdpPortOf(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::vector<std::string> inodes;
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", error)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    if (target.rfind("socket:[", 0) == 0) inodes.push_back(target.substr(8, target.size() - 9));
  }
  std::ifstream table(proc + "/net/udp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (std::find(inodes.begin(), inodes.end(), inode) == inodes.end()) continue;
    return static_cast<std::uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16));
  }
  return std::nullopt;
}

// A host on the segment that sends status replies for an adapter EEEE, which does not exist, to
// the port of the tool's socket, every few milliseconds until stopped.
class Forger {
 public:
  Forger(const std::string& ns, pid_t tool) {
    thread_ = std::thread([this, ns, tool] { Run(ns, tool); });
  }
  ~Forger() {
    stop_ = true;
    thread_.join();
  }
  int Sent() const { return sent_; }

 private:
  void Run(const std::string& ns, pid_t tool) {
    const InsideNamespace inside(ns);
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    StatusReply fields;
    fields.controlSeq = 0;  // the tool's first request, its status request
    fields.type = 0;
    fields.adapterId = AdapterId{0xEE, 0xEE};
    fields.ipAddress = IpAddress{198, 18, 0, 99};
    std::array<std::uint8_t, 19> reply{0x5A, 0xA5};
    EncodeStatusReply(fields, reply);
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    std::optional<std::uint16_t> port;
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      if (!port) port = UdpPortOf(tool);
      if (port) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(*port);
        inet_pton(AF_INET, kPcAddress, &to.sin_addr);
        if (sendto(sock, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to) == static_cast<ssize_t>(reply.size())) {
          ++sent_;
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    close(sock);
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

TEST_F(CliOnTheNetwork, ForgedRepliesAreDroppedForAUnicastHostAndTakenForTheGroup) {
  // The stranger is the fourth host, without a simulator.
  if (!Build(kThreeIds, false, 1)) return;
  struct Case {
    std::vector<std::string> host;
    bool forgeryTaken;
  };
  const Case cases[] = {{{"--host", HostAddress(0)}, false}, {{}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forgeryTaken ? "group" : "unicast host");
    std::vector<std::string> args = c.host;
    args.insert(args.end(), {"--json", "locate", "--wait", "1500"});
    const auto cli = StartCli(args);
    CliRun run;
    int forged = 0;
    {
      const Forger forger(network_->Host(3), cli->Pid());
      run = Finish(*cli);
      forged = forger.Sent();
    }
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    EXPECT_GE(forged, 20) << "the stranger did not reach the tool";
    EXPECT_EQ(Contains(run.out, R"("id":"EEEE","ip":"198.18.0.99")"), c.forgeryTaken) << run.out;
    if (c.forgeryTaken) {
      EXPECT_EQ(Located(run).size(), 4u) << run.out;
    } else {
      // Dropped before the dispatcher: not even a sequence complaint about them.
      EXPECT_FALSE(Contains(run.out, "Out of Sequence")) << run.out;
      const std::vector<std::pair<std::string, std::string>> onlyTheHost{{"00A1", "198.18.0.11"}};
      EXPECT_EQ(Located(run), onlyTheHost) << run.out;
    }
  }
}

TEST_F(CliOnTheNetwork, FleetWithUnicastProgramsEveryHostByteExactOverItsOwnAddress) {
  if (!Build(kThreeIds)) return;
  constexpr int kRecords = 400;
  const Bytes firmware = RandomBytes(24 * kRecords, 13);
  const auto report = dir_ / "report.jsonl";
  const CliRun run = Cli({"program", "--all", "--unicast", "--capture", "--report", report.string(),
                          WriteFile("fw.dvf", firmware)});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  for (std::size_t i = 0; i < kThreeIds.size(); ++i) {
    // Each adapter's session sent to the address the adapter reported, not to the group.
    EXPECT_TRUE(Contains(run.out, kThreeIds[i] + ": Target address: " + HostAddress(i) + "\n"))
        << run.out;
  }
  std::ifstream rows(report);
  int complete = 0;
  for (std::string line; std::getline(rows, line);) {
    const auto row = nlohmann::json::parse(line);
    EXPECT_EQ(row["outcome"], "complete") << line;
    EXPECT_EQ(row["records_sent"], kRecords) << line;
    ++complete;
  }
  EXPECT_EQ(complete, 3);
  for (std::size_t i = 0; i < kThreeIds.size(); ++i) {
    const std::string summary = StopSim(i);
    EXPECT_EQ(Image(kThreeIds[i]), firmware) << kThreeIds[i];
    // Only its own records reached it: through the group it would have heard all three streams.
    std::istringstream counts(summary.substr(summary.find("tgu-sim stopped: ")));
    std::string word;
    int requests = 0;
    counts >> word >> word >> requests;
    EXPECT_GE(requests, kRecords) << summary;
    EXPECT_LT(requests, 2 * kRecords) << summary;
  }
}

// Each adapter's ID, IP address and interface from locate --json's result.
std::vector<std::vector<std::string>> LocatedWithInterfaces(const CliRun& run) {
  std::vector<std::vector<std::string>> found;
  for (const auto& adapter : LocatedAdapters(run)) {
    found.push_back({adapter["id"], adapter["ip"], adapter.value("interface", "")});
  }
  return found;
}

// The targets of the data records (code 4) that a simulator's --verbose lines show it heard.
std::vector<std::string> RecordTargets(const std::string& out) {
  std::vector<std::string> targets;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto code = line.find(" code 4 seq ");
    if (line.rfind("rx ", 0) != 0 || code == std::string::npos) continue;
    const auto to = line.find(" to ", code);
    if (to != std::string::npos) targets.push_back(line.substr(to + 4, 4));
  }
  return targets;
}

void CliOnTheNetwork::ExpectEachSegmentHeardOnlyItsOwn(const std::vector<std::string>& first,
                                                       const std::vector<std::string>& second,
                                                       const Bytes& firmware, int records) {
  std::vector<std::string> ids = first;
  ids.insert(ids.end(), second.begin(), second.end());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string out = StopSim(i);
    EXPECT_EQ(Image(ids[i]), firmware) << ids[i];
    const auto& segment = i < first.size() ? first : second;
    const auto targets = RecordTargets(out);
    for (const auto& target : targets) {
      EXPECT_NE(std::find(segment.begin(), segment.end(), target), segment.end())
          << "host of " << ids[i] << " heard a record for " << target;
    }
    EXPECT_GE(std::count(targets.begin(), targets.end(), ids[i]), records) << out;
  }
}

TEST_F(CliOnTheNetwork, BothSegmentsAreFoundAndEachAdapterIsProgrammedOverItsOwn) {
  const std::vector<std::string> first{"00A1", "00A2"};
  const std::vector<std::string> second{"00B1", "00B2"};
  if (!BuildTwoSegments(first, second)) return;
  // No INI file, no option; the default route leads into the VPN's tunnel.
  CliRun run = Cli({"--json", "--quiet", "locate"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  const std::vector<std::vector<std::string>> expected{
      {"00A1", HostAddress(0), kFirstInterface},
      {"00A2", HostAddress(1), kFirstInterface},
      {"00B1", SecondSegmentAddress(0), kSecondInterface},
      {"00B2", SecondSegmentAddress(1), kSecondInterface}};
  EXPECT_EQ(LocatedWithInterfaces(run), expected) << run.out;
  run = Cli({"--quiet", "locate"});
  EXPECT_TRUE(Contains(run.out, "00B2  198.18.1.12      0000  eth2 198.18.1.1\n")) << run.out;

  constexpr int kRecords = 80;
  const Bytes firmware = RandomBytes(24 * kRecords, 14);
  const auto report = dir_ / "report.jsonl";
  run = Cli({"program", "--all", "--capture", "--report", report.string(),
             WriteFile("fw.dvf", firmware)});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  std::ifstream rows(report);
  std::vector<std::vector<std::string>> reported;
  for (std::string line; std::getline(rows, line);) {
    const auto row = nlohmann::json::parse(line);
    EXPECT_EQ(row["outcome"], "complete") << line;
    reported.push_back({row["id"], row["ip"], row["interface"]});
  }
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, expected);

  ExpectEachSegmentHeardOnlyItsOwn(first, second, firmware, kRecords);
}

TEST_F(CliOnTheNetwork, AStationProgramsEachAdapterOverTheInterfaceItAnsweredOn) {
  const std::vector<std::string> first{"00A1"};
  const std::vector<std::string> second{"00B1", "00B2"};
  if (!BuildTwoSegments(first, second)) return;
  constexpr int kRecords = 40;
  const Bytes firmware = RandomBytes(24 * kRecords, 15);
  const auto report = dir_ / "station.jsonl";
  // No INI file, no option: the station's status requests must leave by both segments' cards.
  const CliRun run =
      Cli({"--json", "program", "--all", "--capture", "--watch", "--interval", "0.2", "--count",
           "3", "--report", report.string(), WriteFile("fw.dvf", firmware)});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  std::vector<std::vector<std::string>> appeared;
  std::istringstream events(run.out);
  for (std::string line; std::getline(events, line);) {
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_object() && event.value("event", "") == "station") {
      appeared.push_back({event["adapter"], event["change"], event.value("interface", "")});
    }
  }
  std::sort(appeared.begin(), appeared.end());
  EXPECT_EQ(appeared,
            (std::vector<std::vector<std::string>>{{"00A1", "appeared", kFirstInterface},
                                                   {"00B1", "appeared", kSecondInterface},
                                                   {"00B2", "appeared", kSecondInterface}}))
      << run.out;
  std::ifstream rows(report);
  std::vector<std::vector<std::string>> reported;
  for (std::string line; std::getline(rows, line);) {
    const auto row = nlohmann::json::parse(line);
    EXPECT_EQ(row["outcome"], "complete") << line;
    reported.push_back({row["id"], row["interface"]});
  }
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (std::vector<std::vector<std::string>>{{"00A1", kFirstInterface},
                                                             {"00B1", kSecondInterface},
                                                             {"00B2", kSecondInterface}}));

  ExpectEachSegmentHeardOnlyItsOwn(first, second, firmware, kRecords);
}

// A unit taken from the fixture on one card's segment and put on the other card's: after it has
// gone (--gone-after 0.4), or within --gone-after (5 s), where it answers from its new segment's
// address. Either way it is a new unit, programmed over the card its answers come in on now.
TEST_F(CliOnTheNetwork, AUnitMovedToAnotherCardIsProgrammedOverTheCardItAnswersOnNow) {
  constexpr int kRecords = 40;
  const Bytes firmware = RandomBytes(24 * kRecords, 16);
  for (const char* goneAfter : {"0.4", "5"}) {
    SCOPED_TRACE(std::string("--gone-after ") + goneAfter);
    NetworkPlan plan;
    plan.hosts = {HostAddress(0)};
    plan.secondSegmentHosts = {SecondSegmentAddress(0)};
    network_ = MakeNetwork(plan);
    if (!network_) return;
    const std::pair<std::string, std::string> units[] = {
        {HostAddress(0), "--leave-after"}, {SecondSegmentAddress(0), "--appear-after"}};
    const std::string when[] = {"00A1=1", "00A1=1.6"};
    for (std::size_t i = 0; i < 2; ++i) {
      const auto images = dir_ / ("images" + std::to_string(i));
      std::filesystem::create_directories(images);
      sims_.push_back(
          network_->Start(network_->Host(i), TGU_SIM_PATH,
                          {"--bind", units[i].first, "--group", kGroup, "--adapter", "00A1",
                           "--image-dir", images.string(), units[i].second, when[i]}));
      ASSERT_TRUE(StartSimulator(*sims_.back(), units[i].first)) << sims_.back()->Err();
    }
    const auto report = dir_ / (std::string("station-") + goneAfter + ".jsonl");
    const CliRun run = Cli({"--json", "program", "--all", "--capture", "--watch", "--interval",
                            "0.1", "--gone-after", goneAfter, "--count", "2", "--report",
                            report.string(), WriteFile("fw.dvf", firmware)});
    EXPECT_EQ(run.exit, 0) << run.out << run.err;
    std::ifstream rows(report);
    std::vector<std::vector<std::string>> reported;
    for (std::string line; std::getline(rows, line);) {
      const auto row = nlohmann::json::parse(line);
      EXPECT_EQ(row["outcome"], "complete") << line;
      reported.push_back({row["ip"], row["interface"]});
    }
    EXPECT_EQ(reported,
              (std::vector<std::vector<std::string>>{{HostAddress(0), kFirstInterface},
                                                     {SecondSegmentAddress(0), kSecondInterface}}));
    for (std::size_t i = 0; i < 2; ++i) StopSim(i);
    for (std::size_t i = 0; i < 2; ++i) {
      std::ifstream image(dir_ / ("images" + std::to_string(i)) / "00A1.bin", std::ios::binary);
      EXPECT_TRUE(Bytes(std::istreambuf_iterator<char>(image), {}) == firmware) << i;
    }
    sims_.clear();
    network_.reset();
  }
}

TEST_F(CliOnTheNetwork, DoctorShowsEveryInterfaceAndWhoAnsweredWhereThenThatNoneDidOnceCut) {
  if (!BuildTwoSegments({"00A1"}, {"00B1"})) return;
  CliRun run = Cli({"doctor", "--wait", "500"});
  EXPECT_EQ(run.exit, 0) << run.out << run.err;
  for (const std::string line :
       {"ok    ini: no INI file found, the defaults apply: Address=230.10.10.11, no Interface\n",
        "ok    host: 230.10.10.11, a group: requests to every adapter leave by every eligible "
        "interface\n",
        "ok    interface: lo 127.0.0.1/8: up, loopback; not eligible: loopback, no multicast\n",
        "ok    interface: eth0 198.18.0.1/24: up, multicast; eligible\n",
        "ok    interface: eth2 198.18.1.1/24: up, multicast; eligible\n",
        "ok    interface: tun0 198.19.255.1/32: up, multicast, point-to-point to 198.19.255.2; "
        "not eligible: point-to-point (a tunnel, as VPNs use)\n",
        "warn  route: the system's routes would send to 230.10.10.11 by tun0 198.19.255.1, "
        "which is point-to-point (a tunnel, as VPNs use)",
        "ok    socket: a UDP socket opens and receives a datagram sent to itself\n",
        "ok    status request: by eth0 198.18.0.1: 1 adapter answered: 00A1 198.18.0.11 in ",
        "ok    status request: by eth2 198.18.1.1: 1 adapter answered: 00B1 198.18.1.11 in ",
        "ok    adapters: 2 adapters answered (1 on eth0, 1 on eth2): 00A1, 00B1\n"}) {
    EXPECT_TRUE(Contains(run.out, line)) << line << "\n" << run.out;
  }

  // The same as JSON: one check event a line, the tunnel's with its reasons.
  run = Cli({"--json", "doctor", "--wait", "500"});
  EXPECT_EQ(run.exit, 0) << run.out << run.err;
  bool tunnelSeen = false;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const auto event = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(event.is_object()) << line;
    if (event["event"] != "check" || event.value("name", "") != "tun0") continue;
    tunnelSeen = true;
    EXPECT_EQ(event["eligible"], false);
    EXPECT_EQ(event["point_to_point"], true);
    EXPECT_EQ(event["reasons"], nlohmann::json::array({"point-to-point (a tunnel, as VPNs use)"}));
  }
  EXPECT_TRUE(tunnelSeen) << run.out;

  // Both segments cut off: the PC's cards stay up, and nothing answers on either.
  network_->SetSegmentsUp(false);
  run = Cli({"doctor", "--wait", "300"});
  EXPECT_EQ(run.exit, 3) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "warn  status request: by eth0 198.18.0.1: no adapter answered"))
      << run.out;
  EXPECT_TRUE(Contains(run.out, "fail  adapters: no adapter answered on any interface; hint: "))
      << run.out;
}

TEST_F(CliOnTheNetwork, DoctorListsACardWithoutAnIpv4AddressOnTheAdaptersSegment) {
  NetworkPlan plan;
  plan.cardWithoutAddress = true;
  if (!Build({"00A1"}, plan)) return;
  CliRun run = Cli({"doctor", "--wait", "500"});
  EXPECT_EQ(run.exit, 0) << run.out << run.err;
  for (const std::string line :
       {"ok    interface: eth0 198.18.0.1/24: up, multicast; eligible\n",
        "warn  interface: eth4: up, multicast; not eligible: no IPv4 address; hint: if the "
        "adapters are on this network, give this interface an IPv4 address on their subnet\n",
        "ok    adapters: 1 adapter answered (1 on eth0): 00A1\n"}) {
    EXPECT_TRUE(Contains(run.out, line)) << line << "\n" << run.out;
  }
  EXPECT_FALSE(Contains(run.out, "by eth4")) << run.out;

  run = Cli({"--json", "doctor", "--wait", "500"});
  bool seen = false;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const auto event = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(event.is_object()) << line;
    if (event["event"] != "check" || event.value("name", "") != "eth4") continue;
    seen = true;
    EXPECT_EQ(event["status"], "warn");
    EXPECT_TRUE(event["address"].is_null());
    EXPECT_EQ(event["reasons"], nlohmann::json::array({"no IPv4 address"}));
  }
  EXPECT_TRUE(seen) << run.out;
}

TEST_F(CliOnTheNetwork, AnAddressPlanAcrossBothSegmentsFitsEachAdaptersOwnSubnet) {
  if (!BuildTwoSegments({"00A1", "00A2"}, {"00B1", "00B2"})) return;
  // Each address is checked against the subnet of the interface its adapter answered on.
  const std::string wrongText = "id,ip\n00A1,198.18.1.30\n00B1,198.18.1.255\n00B2,198.18.1.0\n";
  const auto wrong = WriteFile("wrong.csv", Bytes(wrongText.begin(), wrongText.end()));
  CliRun run = Cli({"--quiet", "set-ip", "--plan", wrong, "--dry-run"});
  EXPECT_EQ(run.exit, 2) << run.out << run.err;
  for (const std::string& line :
       {"error: 198.18.1.30 is outside 198.18.0.0/24, the subnet of " + kFirstInterface +
            " that 00A1 answered on (--allow-other-subnet allows it)\n",
        "error: 198.18.1.255 is the broadcast address of 198.18.1.0/24, the subnet of " +
            kSecondInterface + " that 00B1 answered on\n",
        "error: 198.18.1.0 is the network address of 198.18.1.0/24, the subnet of " +
            kSecondInterface + " that 00B2 answered on\n"}) {
    EXPECT_TRUE(Contains(run.out, line)) << line << run.out;
  }

  const std::string planText =
      "id,ip\n00A1,198.18.0.21\n00A2,198.18.0.22\n00B1,198.18.1.21\n00B2,198.18.1.22\n";
  const auto plan = WriteFile("plan.csv", Bytes(planText.begin(), planText.end()));
  const auto report = dir_ / "report.jsonl";
  // No INI file, no option: requests to the group, each change by its adapter's interface.
  run = Cli({"--quiet", "set-ip", "--plan", plan, "--report", report.string()});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  std::ifstream rows(report);
  std::vector<std::vector<std::string>> reported;
  for (std::string line; std::getline(rows, line);) {
    const auto row = nlohmann::json::parse(line);
    reported.push_back(
        {row["id"], row["ip_before"], row["ip_after"], row["interface"], row["outcome"]});
  }
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported,
            (std::vector<std::vector<std::string>>{
                {"00A1", HostAddress(0), "198.18.0.21", kFirstInterface, "confirmed"},
                {"00A2", HostAddress(1), "198.18.0.22", kFirstInterface, "confirmed"},
                {"00B1", SecondSegmentAddress(0), "198.18.1.21", kSecondInterface, "confirmed"},
                {"00B2", SecondSegmentAddress(1), "198.18.1.22", kSecondInterface, "confirmed"}}));
  // The adapters report their new addresses to anyone who asks.
  run = Cli({"--json", "--quiet", "locate"});
  EXPECT_EQ(LocatedWithInterfaces(run),
            (std::vector<std::vector<std::string>>{{"00A1", "198.18.0.21", kFirstInterface},
                                                   {"00A2", "198.18.0.22", kFirstInterface},
                                                   {"00B1", "198.18.1.21", kSecondInterface},
                                                   {"00B2", "198.18.1.22", kSecondInterface}}))
      << run.out;
}

TEST_F(CliOnTheNetwork, NoAdapterIsGivenAnAddressOfThisPcWhetherItsInterfaceIsKnownOrNot) {
  if (!Build(kThreeIds, /*otherNetwork=*/true)) return;
  // Through the group: 00A1 answered on eth0, whose own address is inside its subnet.
  const std::string text = "id,ip\n00A1," + std::string(kPcAddress) + "\n00B2,198.18.0.40\n";
  const auto plan = WriteFile("plan.csv", Bytes(text.begin(), text.end()));
  CliRun run = Cli({"--quiet", "set-ip", "--plan", plan, "--dry-run"});
  EXPECT_EQ(run.exit, 2) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, std::string("error: ") + kPcAddress +
                                    " cannot be an adapter's address: it is this PC's, on eth0\n"))
      << run.out;
  run = Cli({"--quiet", "set-ip", "--plan", plan});
  EXPECT_EQ(run.exit, 2) << run.out << run.err;

  // Through a unicast host no interface is known, and the PC's address on another network is
  // refused all the same; so is the one on the adapters' segment.
  for (const char* own : {kPcOtherAddress, kPcAddress}) {
    run = Cli({"--host", HostAddress(1), "set-ip", "00B2", own});
    EXPECT_EQ(run.exit, 2) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, std::string("tgu-cli: set-ip: the address is refused, nothing "
                                              "was sent: ") +
                                      own +
                                      " cannot be an adapter's address: it is this PC's, on "))
        << run.err;
  }
  for (std::size_t i = 0; i < kThreeIds.size(); ++i) {
    EXPECT_TRUE(Contains(StopSim(i), ", set-address 0, ")) << kThreeIds[i];
  }
}

}  // namespace
}  // namespace tgu::testing
