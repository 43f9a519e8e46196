#pragma once
// Reading a /metrics scrape in the metrics' tests: its samples by series, and promtool's verdict.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace tgu::testing {

// "name{labels} value" lines by their series; comments left out.
inline std::map<std::string, std::string> Samples(const std::string& scrape) {
  std::map<std::string, std::string> samples;
  std::istringstream lines(scrape);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto space = line.rfind(' ');
    samples[line.substr(0, space)] = line.substr(space + 1);
  }
  return samples;
}

#ifdef TGU_PROMTOOL_PATH
// What `promtool check metrics` says of the scrape (written into `folder`): nothing when it finds
// nothing wrong, lint included; otherwise its words, with its exit status when it failed.
inline std::string PromtoolSays(const std::string& scrape, const std::filesystem::path& folder) {
  const auto path = folder / "scrape.txt";
  std::ofstream(path) << scrape;
  const std::string command =
      std::string(TGU_PROMTOOL_PATH) + " check metrics < '" + path.string() + "' 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "promtool could not be started";
  std::string said;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) said += buffer;
  const int status = pclose(pipe);
  return status == 0 ? said : "exit " + std::to_string(status) + ": " + said;
}
#endif

}  // namespace tgu::testing
