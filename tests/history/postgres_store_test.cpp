// The PostgreSQL store against a real server that the tests start themselves (one for the whole
// program): the cases every store passes, and a server that refuses or goes away.
#include <chrono>
#include <memory>

#include "history/postgres_history_store.h"
#include "postgres_server.h"
#include "store_cases.h"

namespace tgu::history::testing {
namespace {

std::unique_ptr<PostgresServer> server;

struct PostgresBackend {
  static void SetUpSuite() {
    if (!server) server = std::make_unique<PostgresServer>();
  }
  static void TearDownSuite() {}
  std::optional<std::string> Missing() const { return server->Missing(); }
  std::optional<std::string> Failure() const { return server->Failure(); }
  std::string NewLocation() { return server->NewDatabase(); }
};

// The server outlives every suite of the program, and is stopped when the program ends.
class ServerEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { server.reset(); }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

INSTANTIATE_TYPED_TEST_SUITE_P(Postgres, StoreCases, PostgresBackend);

class PostgresStoreTest : public StoreCases<PostgresBackend> {};

constexpr const char* kPassword = "s3cr3t-word";
// Far above a refusal on loopback, far below a hang.
constexpr auto kPromptly = std::chrono::seconds(5);

TEST_F(PostgresStoreTest, RefusedConnectionGivesAReasonWithoutThePassword) {
  // The server's port while it is stopped: nothing listens there.
  ASSERT_TRUE(server->Stop());
  const auto location = server->Url("postgres", kPassword);
  std::unique_ptr<HistoryStore> store;
  const auto start = std::chrono::steady_clock::now();
  const auto error = OpenHistoryStore(*ParseHistoryLocation(location), store);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(server->Start());
  ASSERT_TRUE(error);
  EXPECT_FALSE(store);
  EXPECT_LT(waited, kPromptly);
  EXPECT_NE(error->find("cannot connect"), std::string::npos) << *error;
  EXPECT_NE(error->find(":***@127.0.0.1"), std::string::npos) << *error;
  EXPECT_EQ(error->find(kPassword), std::string::npos) << "the password leaked";
}

TEST_F(PostgresStoreTest, ServerStoppedBetweenTwoAppendsGivesAReasonThenWritesAgain) {
  ASSERT_FALSE(store_->Append(SampleRecord("A1", kOperationProgram, kOutcomeComplete, 1)));
  ASSERT_TRUE(server->Stop());
  const auto start = std::chrono::steady_clock::now();
  const auto lost = store_->Append(SampleRecord("A1", kOperationProgram, kOutcomeComplete, 2));
  const auto again = store_->Append(SampleRecord("A1", kOperationProgram, kOutcomeComplete, 3));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(server->Start());
  ASSERT_TRUE(lost);
  ASSERT_TRUE(again);
  EXPECT_LT(waited, kPromptly);
  EXPECT_NE(lost->find("history postgresql://tgu@127.0.0.1"), std::string::npos) << *lost;

  // Back up: the same store connects again by itself.
  ASSERT_FALSE(store_->Append(SampleRecord("A1", kOperationProgram, kOutcomeComplete, 4)));
  EXPECT_EQ(Keys(List({})), (std::vector<std::string>{"A1@4", "A1@1"}));
}

}  // namespace
}  // namespace tgu::history::testing
