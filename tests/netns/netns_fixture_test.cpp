// The virtual network itself: nothing of it outlives its owner, however that owner ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "netns_test.h"

namespace tgu::testing {
namespace {

using namespace std::chrono_literals;

// Each call runs ip afresh, so the answer holds for that moment; the whole name has to match, not
// just its start.
bool Listed(const std::string& name) {
  const auto names = ListedNamespaces();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Gone, or a zombie that nobody has reaped yet.
bool ProcessEnded(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  // The command name stands in parentheses and may itself hold spaces or a ')', so the search runs
  // from the end: in "42 (sleep) Z 1" the state letter is two characters past the last ')'.
  const auto close = text.rfind(')');
  return close != std::string::npos && text.compare(close + 2, 1, "Z") == 0;
}

TEST(VirtualNetworkTest, NothingOutlivesAnOwnerThatIsInterruptedOrKilled) {
  // A trial network, gone again at the end of this condition, ends the test early where the holder
  // could not build one.
  if (!MakeNetwork({})) return;
  for (const int signal : {SIGINT, SIGKILL}) {
    ChildProcess holder(TGU_NETNS_HOLDER_PATH, {});
    ASSERT_TRUE(holder.WaitForLine("ready", 30s)) << holder.Out() << holder.Err();
    std::vector<std::string> names;
    std::istringstream lines(holder.Out());
    std::string pid;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("ns ", 0) == 0) names.push_back(line.substr(3));
      if (line.rfind("pid ", 0) == 0) pid = line.substr(4);
    }
    // The holder's plan of one host and the other network makes four: segment, PC, other network
    // and host.
    ASSERT_EQ(names.size(), 4u) << holder.Out();
    for (const auto& name : names) EXPECT_TRUE(Listed(name)) << name;
    ASSERT_FALSE(pid.empty());
    EXPECT_FALSE(ProcessEnded(pid));

    EXPECT_FALSE(holder.Finish(signal)) << "the holder ends on the signal, not by itself";
    // The guard cleans up on its own once the holder has gone.
    const auto gone = [&] {
      return ProcessEnded(pid) && std::none_of(names.begin(), names.end(),
                                               [](const auto& name) { return Listed(name); });
    };
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Neither signal lets the holder run its destructor, so nothing waits for the guard and only
    // polling shows when it is done.
    while (!gone() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(gone()) << "after signal " << signal;
  }
}

TEST(VirtualNetworkTest, AnOwnerThatEndsNormallyLeavesNothing) {
  std::vector<std::string> names;
  {
    const auto network = MakeNetwork({{"198.18.0.11", "198.18.0.12"}, true});
    if (!network) return;
    names = network->Namespaces();
    for (const auto& name : names) EXPECT_TRUE(Listed(name)) << name;
  }
  // The destructor at the end of the block has waited for the guard, so this needs no polling.
  for (const auto& name : names) EXPECT_FALSE(Listed(name)) << name;
}

}  // namespace
}  // namespace tgu::testing
