#pragma once
// What the end-to-end tests of fleets and of the history share: adapters for tgu-sim, reading a
// report and tgu-cli's JSON events, and two fleet runs writing to one history at once.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_end_to_end.h"
#include "random_bytes.h"

namespace tgu::testing {

inline std::vector<std::string> AdapterOptions(const std::vector<std::string>& ids) {
  std::vector<std::string> options;
  for (const std::string& id : ids) {
    options.push_back("--adapter");
    options.push_back(id);
  }
  return options;
}

// A JSON-lines report's rows by adapter ID.
inline std::map<std::string, nlohmann::json> ReadReport(const std::filesystem::path& path) {
  std::map<std::string, nlohmann::json> rows;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    auto row = nlohmann::json::parse(line, nullptr, false);
    if (!row.is_object()) continue;
    const std::string id = row["id"];
    rows[id] = std::move(row);
  }
  return rows;
}

// tgu-cli's --json events of this name, in order.
inline std::vector<nlohmann::json> Events(const CliRun& run, const std::string& name) {
  std::vector<nlohmann::json> events;
  for (const std::string& line : run.OutLines()) {
    auto event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_object() && event.value("event", "") == name) events.push_back(std::move(event));
  }
  return events;
}

#ifndef _WIN32
// A TCP port on 127.0.0.1 that nobody listens on (bound once, then released).
inline int UnusedTcpPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}
#endif

// Two tgu-cli fleet runs at once, each programming 200 adapters of a simulator of its own and
// recording into the one history at `place`: afterwards every one of the 400 operations is there.
inline void RunTwoFleetsAtOnce(const std::filesystem::path& dir, const std::string& place,
                               const char* firstAddress, const char* secondAddress) {
  constexpr int kAdapters = 200;
  const std::filesystem::path file = dir / "one-record.dvf";
  {
    const auto bytes = RandomBytes(24, 7);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<std::unique_ptr<ChildProcess>> sims;
  std::vector<std::unique_ptr<ChildProcess>> runs;
  std::set<std::string> expected;
  int fleet = 0;
  for (const char* own : {firstAddress, secondAddress}) {
    const std::string address = TestLoopback(own);
    std::vector<std::string> ids;
    for (int i = 0; i < kAdapters; ++i) {
      char id[8];
      std::snprintf(id, sizeof id, "%04X", 0x1000 * (fleet + 1) + i);
      ids.push_back(id);
      expected.insert(id);
    }
    std::vector<std::string> args{"--bind", address, "--port", "0"};
    const auto adapters = AdapterOptions(ids);
    args.insert(args.end(), adapters.begin(), adapters.end());
    sims.push_back(std::make_unique<ChildProcess>(TGU_SIM_PATH, args));
    const auto port = StartSimulator(*sims.back(), address);
    ASSERT_TRUE(port) << sims.back()->Err();
    runs.push_back(std::make_unique<ChildProcess>(
        TGU_CLI_PATH,
        std::vector<std::string>{"--host", address, "--port", std::to_string(*port), "--history",
                                 place, "--quiet", "--progress", "none", "program", "--all",
                                 "--capture", "--expect", std::to_string(kAdapters), "--parallel",
                                 "32", file.string()}));
    ++fleet;
  }
  for (auto& run : runs) {
    EXPECT_EQ(run->Finish(0, std::chrono::seconds(120)), 0) << run->Out() << run->Err();
    EXPECT_FALSE(Contains(run->Err(), "not recorded")) << run->Err();
  }
  ChildProcess list(TGU_CLI_PATH, {"--history", place, "--json", "history"});
  const auto exit = list.Finish(0, kRunLimit);
  ASSERT_EQ(exit, 0) << list.Err();
  CliRun listed;
  listed.out = list.Out();
  std::multiset<std::string> recorded;
  for (const auto& record : Events(listed, "record")) recorded.insert(record["id"]);
  EXPECT_EQ(recorded.size(), expected.size());
  for (const std::string& id : expected) EXPECT_EQ(recorded.count(id), 1u) << id;
}

}  // namespace tgu::testing
