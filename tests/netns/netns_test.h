#pragma once
// What the virtual-network tests share: the network, or a test skipped with the reason why the
// machine cannot make one (a failed test where CI=true, since CI must run them).
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "virtual_network.h"

namespace tgu::testing {

// The network of the plan; nothing when the test has been skipped or failed (the caller returns).
inline std::unique_ptr<VirtualNetwork> MakeNetwork(const NetworkPlan& plan) {
  std::unique_ptr<VirtualNetwork> network;
  [&] {
    try {
      network = std::make_unique<VirtualNetwork>(plan);
    } catch (const NamespacesUnavailable& error) {
      const std::string reason =
          std::string("network namespaces are not available (they need root or CAP_SYS_ADMIN): ") +
          error.what();
      if (NamespacesRequired()) FAIL() << reason << "\nCI=true: these tests must run.";
      GTEST_SKIP() << reason;
    } catch (const std::exception& error) {
      FAIL() << "the virtual network could not be built: " << error.what();
    }
  }();
  return network;
}

// The names that `ip netns list` shows.
inline std::vector<std::string> ListedNamespaces() {
  ChildProcess ip(VirtualNetwork::IpProgram(), {"netns", "list"});
  ip.Finish(0);
  std::vector<std::string> names;
  std::istringstream lines(ip.Out());
  for (std::string line; std::getline(lines, line);) {
    names.push_back(line.substr(0, line.find(' ')));
  }
  return names;
}

}  // namespace tgu::testing
