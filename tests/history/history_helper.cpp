// Appends records to a history as a program of its own, for the tests of several programs writing
// at once and of a program killed while it writes:
//   history_helper LOCATION ADAPTER COUNT
// prints "committed N;" after record N is written, "failed N: REASON" and exits 1 when one is not.
// The same for the spool, several programs appending and draining one spool at once:
//   history_helper spool-append SPOOL SQLITE ADAPTER COUNT   entries for the file SQLITE
//   history_helper spool-drain SPOOL SQLITE ROUNDS           drains into it, again and again
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "history/history_spool.h"
#include "history/history_writer.h"
#include "history/open_history_store.h"
#include "history/spool_drain.h"
#include "history/spool_place.h"
#include "history_samples.h"

namespace {

using namespace tgu::history;

int SpoolAppend(const char* spoolPath, const char* file, const char* adapter, int count) {
  const HistorySpool spool(spoolPath);
  const SpoolPlace place = SpoolPlaceOf({HistoryKind::Sqlite, file});
  for (int i = 0; i < count; ++i) {
    if (auto error = spool.Append(
            {{place, testing::SampleRecord(adapter, kOperationProgram, kOutcomeComplete, i)}})) {
      std::printf("failed %d: %s\n", i, error->c_str());
      return 1;
    }
  }
  return 0;
}

int SpoolDrain(const char* spoolPath, const char* file, int rounds) {
  const HistorySpool spool(spoolPath);
  const HistoryLocation own{HistoryKind::Sqlite, file};
  std::unique_ptr<HistoryStore> store;
  for (int i = 0; i < rounds; ++i) {
    const SpoolPass pass =
        DrainSpool(spool, own, store, HistoryWriter::OpenHistoryStoreAt, false, {});
    if (pass.spool) {
      std::printf("failed %d: %s\n", i, pass.spool->c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "spool-append") == 0) {
    return SpoolAppend(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  }
  if (argc == 5 && std::strcmp(argv[1], "spool-drain") == 0) {
    return SpoolDrain(argv[2], argv[3], std::atoi(argv[4]));
  }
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
