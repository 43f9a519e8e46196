// Holds a virtual network with one host and a process inside it until it is killed, as a test
// would that is interrupted half-way. Prints the namespaces' names, that process's ID and "ready".
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "virtual_network.h"

int main() {
  using namespace tgu::testing;
  try {
    VirtualNetwork network(NetworkPlan{{"198.18.0.11"}, true});
    const auto sleeper = network.Start(network.Host(0), "/bin/sleep", {"600"});
    // Ready once ip has entered the namespace and become the sleeper.
    const std::string comm = "/proc/" + std::to_string(sleeper->Pid()) + "/comm";
    for (int i = 0; i < 500; ++i) {
      std::string name;
      std::getline(std::ifstream(comm) >> std::ws, name);
      if (name == "sleep") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const auto& ns : network.Namespaces()) std::cout << "ns " << ns << "\n";
    std::cout << "pid " << sleeper->Pid() << "\nready" << std::endl;
    for (;;) pause();
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
}
