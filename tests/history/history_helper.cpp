// Appends records to a history as a program of its own, for the tests of several programs writing
// at once and of a program killed while it writes:
//   history_helper LOCATION ADAPTER COUNT
// prints "committed N;" after record N is written, "failed N: REASON" and exits 1 when one is not.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "history/open_history_store.h"
#include "history_samples.h"

int main(int argc, char** argv) {
  using namespace tgu::history;
  if (argc != 4) {
    std::fprintf(stderr, "usage: history_helper LOCATION ADAPTER COUNT\n");
    return 2;
  }
  const auto location = ParseHistoryLocation(argv[1]);
  std::unique_ptr<HistoryStore> store;
  if (auto error = location ? OpenHistoryStore(*location, store) : "bad location") {
    std::printf("open failed: %s\n", error->c_str());
    return 1;
  }
  const int count = std::atoi(argv[3]);
  for (int i = 0; i < count; ++i) {
    auto record = testing::SampleRecord(argv[2], kOperationProgram, kOutcomeComplete, 0);
    record.recordsSent = i;
    if (auto error = store->Append(record)) {
      std::printf("failed %d: %s\n", i, error->c_str());
      return 1;
    }
    std::printf("committed %d;\n", i);
    std::fflush(stdout);
  }
  return 0;
}
