// The spool on real files: its entries come back as they went in, whatever bytes they hold; a
// line cut short or garbled is skipped and never spoils another; a drainer keeps what it does not
// take and what was appended meanwhile; and programs that append and drain at once store every
// record exactly once. Where a spooled record goes, without its password on the disk.
#include "history/history_spool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string_view>

#include "child_process.h"
#include "history/history_writer.h"
#include "history/spool_drain.h"
#include "history/spool_place.h"
#include "history/sqlite_history_store.h"
#include "history_samples.h"
#include "temp_dir.h"

namespace tgu::history::testing {
namespace {

using tgu::testing::ChildProcess;
using tgu::testing::TempDir;

class HistorySpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.Path().empty());
    std::filesystem::create_directories(spool_.Path().parent_path());
  }

  std::vector<SpoolEntry> Read() {
    std::vector<SpoolEntry> entries;
    EXPECT_FALSE(spool_.Read(entries));
    return entries;
  }
  std::string Text() {
    std::ifstream file(spool_.Path(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), {});
  }
  void Overwrite(const std::string& text) {
    std::ofstream(spool_.Path(), std::ios::binary | std::ios::trunc) << text;
  }
  SpoolEntry Entry(const std::string& id, int minute) {
    return {place_, SampleRecord(id, kOperationProgram, kOutcomeComplete, minute)};
  }

  TempDir dir_{"spool"};
  HistorySpool spool_{dir_.Path() / "data" / "history.spool"};
  SpoolPlace place_ = SpoolPlaceOf({HistoryKind::Sqlite, (dir_.Path() / "h.sqlite").string()});
};

TEST_F(HistorySpoolTest, EntriesComeBackAsTheyWentInWhateverBytesTheyHold) {
  SpoolEntry odd = Entry("A1", 1);
  odd.record.detail = std::string("tab\there, line\nend\r, back\\slash \\t, nul ") + '\0' + " end";
  odd.record.fileName = "\\\\server\\share\\fw 'é'.dvf";
  odd.record.fileSize = -1;
  odd.place = SpoolPlaceOf({HistoryKind::Postgres, "postgresql://tgu:pw@10.0.0.5/hist"});
  const std::vector<SpoolEntry> entries{Entry("00A1", 0), odd, Entry("12AB", 2)};
  ASSERT_FALSE(spool_.Append(entries));
  EXPECT_EQ(Read(), entries);
  // One line each, whatever the fields hold.
  const std::string text = Text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_EQ(text.find("pw@"), std::string::npos) << "the password reached the disk";
}

// What a crash or a bad disk leaves: a line cut short at the end, a garbled line, a stray line.
// Each is skipped; the entries around them, and one appended after the cut, are read intact.
TEST_F(HistorySpoolTest, DamagedLinesAreSkippedAndSpoilNoOther) {
  const std::string first = EncodeSpoolEntry(Entry("A1", 1));
  std::string garbled = EncodeSpoolEntry(Entry("B2", 2));
  garbled[garbled.size() / 2] ^= 0x01;
  std::string changedCount = EncodeSpoolEntry(Entry("C3", 3));
  changedCount.replace(changedCount.find("\t1203\t"), 6, "\t1204\t");
  const std::string cut = EncodeSpoolEntry(Entry("D4", 4)).substr(0, 70);
  Overwrite(first + garbled + "not an entry at all\n\n" + changedCount + cut);
  ASSERT_FALSE(spool_.Append({Entry("E5", 5)}));

  const auto entries = Read();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], Entry("A1", 1));
  EXPECT_EQ(entries[1], Entry("E5", 5));

  // A drainer takes the damaged lines out with the entries it takes.
  SpoolDrained drained;
  ASSERT_FALSE(spool_.Drain([](const SpoolEntry&) { return SpoolTake::Kept; }, drained));
  EXPECT_EQ(drained.left, 2u);
  EXPECT_EQ(drained.unreadable, 4u);
  EXPECT_EQ(Text(), first + EncodeSpoolEntry(Entry("E5", 5)));
}

TEST_F(HistorySpoolTest, ParsingRefusesEveryLineThatIsNotAWholeEntry) {
  const std::string line = EncodeSpoolEntry(Entry("A1", 1));
  const std::string good = line.substr(0, line.size() - 1);
  ASSERT_TRUE(ParseSpoolEntry(good));
  for (std::size_t length = 0; length < good.size(); ++length) {
    EXPECT_FALSE(ParseSpoolEntry(good.substr(0, length))) << length;
  }
  EXPECT_FALSE(ParseSpoolEntry(good + "\textra"));
  EXPECT_FALSE(ParseSpoolEntry("TGUSPOOL2" + good.substr(9)));
}

// CRC-32 (IEEE 802.3), as the spool's lines carry it.
std::string Crc32Hex(std::string_view text) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : text) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", ~crc);
  return hex;
}

// A record spooled by a version before the batch and the log file is still written, with them
// empty: an upgrade loses nothing that waited.
TEST_F(HistorySpoolTest, AnEntrySpooledBeforeTheLaterColumnsIsRead) {
  SpoolEntry entry = Entry("A1", 1);
  entry.record.batch.clear();
  entry.record.logFile.clear();
  std::string line = EncodeSpoolEntry(entry);
  line.pop_back();
  // Without its last two fields (the new columns), and its checksum made anew.
  for (int i = 0; i < 2; ++i) line.erase(line.rfind('\t'));
  const std::size_t payload = line.find('\t', line.find('\t') + 1) + 1;
  line.replace(line.find('\t') + 1, 8, Crc32Hex(std::string_view(line).substr(payload)));
  const auto parsed = ParseSpoolEntry(line);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, entry);
}

// A drainer keeps what it does not take, stops where it is told, and keeps what was appended
// while it worked; a second drainer meanwhile does nothing.
TEST_F(HistorySpoolTest, ADrainKeepsWhatItDoesNotTakeAndWhatCameMeanwhile) {
  ASSERT_FALSE(spool_.Append({Entry("A1", 1), Entry("B2", 2), Entry("C3", 3), Entry("D4", 4)}));
  SpoolDrained drained;
  SpoolDrained second;
  const auto error = spool_.Drain(
      [&](const SpoolEntry& entry) {
        const std::string& id = entry.record.adapterId;
        if (id == "A1") {
          EXPECT_FALSE(spool_.Append({Entry("E5", 5)}));
          EXPECT_FALSE(spool_.Drain([](const SpoolEntry&) { return SpoolTake::Taken; }, second));
          return SpoolTake::Taken;
        }
        if (id == "B2") return SpoolTake::Kept;
        return SpoolTake::Stop;
      },
      drained);
  ASSERT_FALSE(error) << *error;
  EXPECT_TRUE(second.busy);
  EXPECT_EQ(second.taken, 0u);
  EXPECT_EQ(drained.taken, 1u);
  EXPECT_EQ(drained.left, 3u);
  std::vector<std::string> left;
  for (const auto& entry : Read()) left.push_back(entry.record.adapterId);
  EXPECT_EQ(left, (std::vector<std::string>{"B2", "C3", "D4", "E5"}));
}

// Two programs appending and two draining into one SQLite file, all at once: afterwards every
// record is in the file exactly once and the spool is empty.
TEST_F(HistorySpoolTest, ProgramsAppendingAndDrainingAtOnceStoreEveryRecordOnce) {
  constexpr int kEach = 300;
  const auto file = dir_.Path() / "h.sqlite";
  const std::string spool = spool_.Path().string();
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (const char* id : {"A1", "B2"}) {
    children.push_back(std::make_unique<ChildProcess>(
        TGU_HISTORY_HELPER_PATH,
        std::vector<std::string>{"spool-append", spool, file.string(), id, std::to_string(kEach)}));
  }
  for (int i = 0; i < 2; ++i) {
    children.push_back(std::make_unique<ChildProcess>(
        TGU_HISTORY_HELPER_PATH,
        std::vector<std::string>{"spool-drain", spool, file.string(), "300"}));
  }
  for (auto& child : children)
    EXPECT_EQ(child->Finish(0, std::chrono::seconds(60)), 0) << child->Out();
  // What came after the drainers' last round.
  std::unique_ptr<HistoryStore> store;
  const auto pass = DrainSpool(spool_, {HistoryKind::Sqlite, file.string()}, store,
                               HistoryWriter::OpenHistoryStoreAt, false, {});
  ASSERT_FALSE(pass.spool) << *pass.spool;
  ASSERT_FALSE(pass.failure) << *pass.failure;
  EXPECT_TRUE(Read().empty());

  std::vector<HistoryRecord> records;
  if (!store) {
    ASSERT_FALSE(SqliteHistoryStore::Open(file, store));
  }
  ASSERT_FALSE(store->Query({}, records));
  std::map<std::string, int> times;
  for (const auto& record : records)
    ++times[record.adapterId + "@" + std::to_string(record.recordsSent)];
  EXPECT_EQ(records.size(), 2u * kEach);
  EXPECT_EQ(times.size(), 2u * kEach);
  for (const auto& [key, count] : times) EXPECT_EQ(count, 1) << key;
}

struct PlaceCase {
  const char* name;
  HistoryLocation spooledFor;
  HistoryLocation own;
  std::optional<HistoryLocation> goesTo;
};

TEST(SpoolPlaceTest, ARecordGoesWhereItWasMeantToAndAPasswordComesOnlyFromItsOwnPlace) {
  const HistoryLocation server{HistoryKind::Postgres, "postgresql://tgu:pw@10.0.0.5/hist"};
  const HistoryLocation otherServer{HistoryKind::Postgres, "postgresql://tgu:pw@10.0.0.6/hist"};
  const HistoryLocation noPassword{HistoryKind::Postgres, "postgresql://tgu@10.0.0.7/hist"};
#ifdef _WIN32
  const HistoryLocation file{HistoryKind::Sqlite, "C:\\tmp\\h.sqlite"};
#else
  const HistoryLocation file{HistoryKind::Sqlite, "/var/tmp/h.sqlite"};
#endif
  const std::vector<PlaceCase> cases{
      {"its own server, with the password it has", server, server, server},
      {"another server with a password", otherServer, server, std::nullopt},
      {"a server without a password, from anywhere", noPassword, server, noPassword},
      {"a SQLite file, from anywhere", file, server, file},
      {"from a program whose history is off", noPassword, {}, noPassword},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const SpoolPlace place = SpoolPlaceOf(test.spooledFor);
    EXPECT_EQ(place.text.find(":pw@"), std::string::npos) << place.text;
    EXPECT_EQ(ResolveSpoolPlace(place, test.own), test.goesTo);
  }
  // A relative path names the file where the record was made, from wherever it is drained.
  const SpoolPlace relative = SpoolPlaceOf({HistoryKind::Sqlite, "./sub/../h.sqlite"});
  EXPECT_EQ(relative.text, (std::filesystem::current_path() / "h.sqlite").string());
}

}  // namespace
}  // namespace tgu::history::testing
