#pragma once
// Fault injection: which replies are lost, sent twice or held back, and which requests draw a junk
// datagram. Every decision comes from one seeded std::mt19937, whose output the standard fixes,
// so a seed replays the same faults on every platform for the same requests.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace tgu::sim {

// The longest junk datagram; what the simulator sends is held in buffers of at least this size.
inline constexpr std::size_t kMaxJunkLength = 300;

struct FaultOptions {
  double loss = 0.0;  // share of replies dropped
  double dup = 0.0;   // share of replies sent twice
  double late = 0.0;  // share of replies held back until after the next request's replies
  double junk = 0.0;  // chance per request of an extra junk datagram to the requester
  std::uint32_t seed = 1;
  bool Any() const { return loss > 0 || dup > 0 || late > 0 || junk > 0; }
};

struct ReplyFate {
  bool lost = false;
  bool late = false;
  int copies = 1;
};

class Faults {
 public:
  explicit Faults(const FaultOptions& options);

  // With any fault on, always draws the same number of values, so one reply's fate never shifts
  // the next one's.
  ReplyFate NextReplyFate();

  // A junk datagram, or nothing. Sizes cycle through 0, 1, 18 (one short of a reply), 300 (more
  // than the tool's buffer) and a random size from 19 to 256 that passes every length check. The
  // contents are random, but bytes 4-5 never echo avoidSeq, the ControlSeq of the request being
  // answered: junk must test the tool's checks, not forge an acknowledgement.
  std::optional<std::vector<std::uint8_t>> NextJunk(std::uint16_t avoidSeq);

 private:
  bool Chance(double probability);

  FaultOptions options_;
  std::mt19937 engine_;
  std::size_t junkCount_ = 0;
};

}  // namespace tgu::sim
