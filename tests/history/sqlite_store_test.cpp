// The SQLite store on real files: the cases every store passes, and what only a file on the PC
// meets: its version and mode, folders and files it may not write, another program's lock, and a
// writer killed in the middle.
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "history/history_schema.h"
#include "history/path_text.h"
#include "history/sqlite_history_store.h"
#include "store_cases.h"
#include "temp_dir.h"

namespace tgu::history::testing {
namespace {

using tgu::testing::ChildProcess;
using tgu::testing::TempDir;

bool ExecuteSql(const std::string& path, const std::string& sql);

struct SqliteBackend {
  static constexpr const char* kIdentity = "INTEGER PRIMARY KEY AUTOINCREMENT";
  static constexpr const char* kFirstVersionMark = "PRAGMA user_version = 1";
  static bool ExecuteRaw(const std::string& location, const std::string& sql) {
    return ExecuteSql(location, sql);
  }
  static void SetUpSuite() {}
  static void TearDownSuite() {}
  std::optional<std::string> Missing() const { return std::nullopt; }
  std::optional<std::string> Failure() const {
    if (dir.Path().empty()) return "no temporary folder";
    return std::nullopt;
  }
  std::string NewLocation() {
    return (dir.Path() / ("history-" + std::to_string(++count) + ".sqlite")).string();
  }
  TempDir dir{"history"};
  int count = 0;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Sqlite, StoreCases, SqliteBackend);

bool ExecuteSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  const bool done = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                    nullptr) == SQLITE_OK &&
                    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close_v2(db);
  return done;
}

// A connection of another program, to look at the file or to hold it.
class RawConnection {
 public:
  explicit RawConnection(const std::filesystem::path& path) {
    sqlite3_open_v2(PathText(path).c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                    nullptr);
  }
  ~RawConnection() { sqlite3_close_v2(db_); }
  std::string Value(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    return value;
  }
  bool Execute(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }

 private:
  sqlite3* db_ = nullptr;
};

class SqliteStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.Path().empty()); }

  HistoryError Open(const std::filesystem::path& path,
                    std::chrono::milliseconds busy = kSqliteBusyTimeout) {
    return SqliteHistoryStore::Open(path, store_, busy);
  }

  TempDir dir_{"history"};
  std::filesystem::path path_ = dir_.Path() / "sub" / "folder" / "history.sqlite";
  std::unique_ptr<HistoryStore> store_;
};

TEST_F(SqliteStoreTest, NewFileHasItsFoldersTheSchemaVersionAndWalMode) {
  ASSERT_FALSE(Open(path_));
  ASSERT_FALSE(store_->Append(SampleRecord("A1", kOperationReset, kOutcomeComplete, 0)));
  RawConnection file(path_);
  EXPECT_EQ(file.Value("PRAGMA user_version"), std::to_string(kHistorySchemaVersion));
  EXPECT_EQ(file.Value("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(file.Value("SELECT count(*) FROM tgu_history"), "1");
  EXPECT_EQ(store_->Where(), path_.string());
}

std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// A file that is not a history of this schema is refused with a reason and left byte for byte as
// it was: not switched to WAL mode, no table added, no version set.
TEST_F(SqliteStoreTest, AnotherProgramsFileOrANewerSchemaIsRefusedAndLeftAsItIs) {
  const struct {
    const char* name;
    const char* schema;
    const char* reason;
  } cases[] = {
      {"notes", "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('x')",
       "another program's database (it holds notes)"},
      {"versioned", "CREATE TABLE a (x); CREATE TABLE b (y); PRAGMA user_version = 1",
       "another program's database (it holds a, b)"},
      {"application", "PRAGMA application_id = 1234", "another program's database"},
      {"newer", "CREATE TABLE tgu_history (x); PRAGMA user_version = 7",
       "newer version of this program (history schema 7"},
  };
  for (const auto& c : cases) {
    const auto path = dir_.Path() / (std::string(c.name) + ".sqlite");
    {
      RawConnection file(path);
      ASSERT_TRUE(file.Execute(c.schema)) << c.name;
    }
    const std::string before = FileBytes(path);
    const auto error = Open(path);
    ASSERT_TRUE(error) << c.name;
    EXPECT_NE(error->find(c.reason), std::string::npos) << *error;
    EXPECT_NE(error->find("it is left as it is"), std::string::npos) << *error;
    EXPECT_FALSE(store_);
    EXPECT_EQ(FileBytes(path), before) << c.name;
    EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal")) << c.name;
    RawConnection file(path);
    EXPECT_EQ(file.Value("PRAGMA journal_mode"), "delete") << c.name;
  }
}

// A history of this schema with tables of the user's own beside it is still the history.
TEST_F(SqliteStoreTest, AHistoryWithTablesOfTheUsersOwnIsStillTheHistory) {
  ASSERT_FALSE(Open(path_));
  store_.reset();
  {
    RawConnection file(path_);
    ASSERT_TRUE(file.Execute("CREATE VIEW failures AS SELECT * FROM tgu_history"));
  }
  ASSERT_FALSE(Open(path_));
  EXPECT_FALSE(store_->Append(SampleRecord("A1", kOperationReset, kOutcomeComplete, 0)));
}

TEST_F(SqliteStoreTest, FolderThatCannotBeCreatedGivesAReason) {
  // A regular file where a folder would have to be: no permission can make this work.
  std::ofstream(dir_.Path() / "plain") << "x";
  const auto error = Open(dir_.Path() / "plain" / "sub" / "history.sqlite");
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("cannot create the folder"), std::string::npos) << *error;
  EXPECT_FALSE(store_);
}

TEST_F(SqliteStoreTest, FileThatIsNotADatabaseGivesAReason) {
  std::filesystem::create_directories(path_.parent_path());
  std::ofstream(path_) << std::string(4096, 'x');
  const auto error = Open(path_);
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("not a database"), std::string::npos) << *error;
}

#ifdef _WIN32
// A file marked read-only, as one on a share the user may only read: Windows has no folder that
// refuses new files by its attributes, and no account here to change to.
TEST_F(SqliteStoreTest, ReadOnlyFileGivesAReason) {
  const auto existing = dir_.Path() / "existing.sqlite";
  ASSERT_FALSE(Open(existing));
  store_.reset();
  std::filesystem::permissions(existing, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
  if (std::ofstream(existing, std::ios::app)) {
    std::filesystem::permissions(existing, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    GTEST_SKIP() << "the read-only attribute does not stop this user's writes (Wine as root)";
  }
  auto error = Open(existing);
  if (!error && store_) error = store_->Append(SampleRecord("A1", "reset", "complete", 0));
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("readonly"), std::string::npos) << *error;
  store_.reset();
  std::filesystem::permissions(existing, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
}
#else
// Runs the body with the effective user `nobody` when the test runs as root, whom file
// permissions do not stop; as anyone else, the permissions alone do it.
template <typename Body>
void AsUnprivilegedUser(Body body) {
  constexpr uid_t kNobody = 65534;
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(seteuid(kNobody), 0);
  }
  body();
  if (root) {
    ASSERT_EQ(seteuid(0), 0);
  }
}

TEST_F(SqliteStoreTest, ReadOnlyFolderOrFileGivesAReason) {
  const auto readOnlyFolder = dir_.Path() / "read-only";
  std::filesystem::create_directories(readOnlyFolder);
  const auto existing = dir_.Path() / "existing.sqlite";
  ASSERT_FALSE(Open(existing));
  store_.reset();
  chmod(readOnlyFolder.c_str(), 0555);
  chmod(existing.c_str(), 0444);
  chmod(dir_.Path().c_str(), 0755);
  for (const auto& path : {readOnlyFolder / "history.sqlite", existing}) {
    AsUnprivilegedUser([&] {
      auto error = Open(path);
      if (!error && store_) error = store_->Append(SampleRecord("A1", "reset", "complete", 0));
      EXPECT_TRUE(error) << path;
      store_.reset();
    });
  }
}
#endif

// A folder and a file named beyond ASCII (a user's name in Cyrillic, an accent) are the ones
// created and read, on every system: the name reaches SQLite as UTF-8.
TEST_F(SqliteStoreTest, NamesBeyondAsciiAreTheFolderAndFileNamed) {
  const std::string folder = "\xD0\x96\xD0\xB5\xD0\xBD\xD1\x8F \xC3\xA9";
  const auto path = dir_.Path() / PathFromText(folder) / PathFromText("h\xC3\xAFstory.sqlite");
  ASSERT_FALSE(Open(path));
  EXPECT_FALSE(store_->Append(SampleRecord("A1", kOperationReset, kOutcomeComplete, 0)));
  EXPECT_EQ(store_->Where(), PathText(path));
  store_.reset();
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(PathText(path.parent_path().filename()), folder);
  ASSERT_FALSE(Open(path));
  std::vector<HistoryRecord> records;
  ASSERT_FALSE(store_->Query({}, records));
  EXPECT_EQ(records.size(), 1u);
}

TEST_F(SqliteStoreTest, FileLockedByAnotherProgramFailsAfterTheBusyTimeout) {
  constexpr std::chrono::milliseconds kBusy{300};
  ASSERT_FALSE(Open(path_, kBusy));
  RawConnection other(path_);
  ASSERT_TRUE(other.Execute("BEGIN EXCLUSIVE"));
  const auto start = std::chrono::steady_clock::now();
  const auto error = store_->Append(SampleRecord("A1", kOperationReset, kOutcomeComplete, 0));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("locked"), std::string::npos) << *error;
  EXPECT_GE(waited, kBusy / 2);
  EXPECT_LT(waited, std::chrono::seconds(5));

  // Once the other program lets go, the same store writes again.
  ASSERT_TRUE(other.Execute("COMMIT"));
  EXPECT_FALSE(store_->Append(SampleRecord("A1", kOperationReset, kOutcomeComplete, 0)));
}

// A program killed between two records leaves a file that opens and holds every record that had
// been committed: the helper prints each one's index only after its commit.
TEST_F(SqliteStoreTest, ProgramKilledWhileAppendingLosesNoCommittedRecord) {
  ChildProcess writer(TGU_HISTORY_HELPER_PATH, {path_.string(), "K1", "1000000"});
  ASSERT_TRUE(writer.WaitForLine("committed 150;", std::chrono::seconds(60))) << writer.Err();
  writer.Finish(SIGKILL);
  std::set<std::int64_t> committed;
  std::istringstream out(writer.Out());
  for (std::string word; out >> word;) {
    if (word.back() == ';') committed.insert(std::stoll(word.substr(0, word.size() - 1)));
  }
  ASSERT_GE(committed.size(), 151u);

  ASSERT_FALSE(Open(path_));
  std::vector<HistoryRecord> records;
  ASSERT_FALSE(store_->Query({}, records));
  std::set<std::int64_t> stored;
  for (const auto& record : records) stored.insert(record.recordsSent);
  for (const auto index : committed) EXPECT_TRUE(stored.count(index)) << index;
  // At most the one whose commit the kill overtook before it was printed.
  EXPECT_LE(stored.size(), committed.size() + 1);
  EXPECT_FALSE(store_->Append(SampleRecord("K1", kOperationReset, kOutcomeComplete, 0)));
}

}  // namespace
}  // namespace tgu::history::testing
