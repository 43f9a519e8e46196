#pragma once
// A controller on the test doubles with an adapter in loader mode, selected, and a firmware file
// chosen; and the firmware files the tests write.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes.h"

namespace tgu::testing {

using Bytes = std::vector<std::uint8_t>;

inline std::string WriteFile(const std::string& name, const Bytes& bytes) {
  const std::string path = ::testing::TempDir() + name;
  std::filesystem::remove(path);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

// An adapter in loader mode, selected, with a firmware file chosen.
struct ProgramRig : Rig {
  explicit ProgramRig(const std::string& path) {
    Discover({kA1}, status::kLoaderMode);
    Choose(path);
    link.sent.clear();
    panel.log.clear();
  }
  void Choose(const std::string& path) {
    panel.dialogAnswer = path;
    Press(&Controller::BSourceClick);
  }
  void Ack(std::uint16_t statusWord = status::kLoaderMode) {
    Reply(code::kDataRecord, kA1, statusWord);
  }
  Bytes Payload(std::size_t index) const {
    const auto& bytes = link.sent.at(index).bytes;
    return {bytes.begin() + frame::kPayloadOffset, bytes.end()};
  }
  bool Logged(const std::string& line) const {
    return std::find(panel.log.begin(), panel.log.end(), line) != panel.log.end();
  }
};

}  // namespace tgu::testing
