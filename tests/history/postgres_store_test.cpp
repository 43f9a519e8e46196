// The PostgreSQL store against a real server that the tests start themselves (one for the whole
// program): the cases every store passes, a server that refuses or goes away, and the real
// tgu-cli writing to it.
#include <chrono>
#include <memory>

#include "history/postgres_history_store.h"
#include "history_end_to_end.h"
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

// Two tgu-cli processes programming 200 adapters each, both recording into one database at once.
TEST_F(PostgresStoreTest, TwoTguCliProcessesWritingAtOnceLoseNoRecord) {
  const tgu::testing::TempDir dir{"postgres-fleets"};
  tgu::testing::RunTwoFleetsAtOnce(dir.Path(), location_, "127.0.0.101", "127.0.0.102");
}

// The server goes away while tgu-cli programs: every adapter is programmed all the same, and the
// result says the history missed some records, and why.
TEST_F(PostgresStoreTest, AServerThatGoesAwayMidRunCostsAWarningNeverTheRun) {
  using tgu::testing::ChildProcess;
  const tgu::testing::TempDir dir{"postgres-away"};
  const std::string address = tgu::testing::TestLoopback("127.0.0.103");
  std::vector<std::string> simArgs{"--bind", address, "--port", "0", "--ack-delay", "5"};
  const auto adapters = tgu::testing::AdapterOptions({"00A1", "00A2", "00A3", "00A4"});
  simArgs.insert(simArgs.end(), adapters.begin(), adapters.end());
  ChildProcess sim(TGU_SIM_PATH, simArgs);
  const auto port = tgu::testing::StartSimulator(sim, address);
  ASSERT_TRUE(port) << sim.Err();
  const auto file = dir.Path() / "fw.dvf";
  {
    const auto bytes = tgu::testing::RandomBytes(24 * 300, 103);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  ChildProcess cli(TGU_CLI_PATH,
                   {"--host", address, "--port", std::to_string(*port), "--history", location_,
                    "--json", "program", "--all", "--capture", "--parallel", "1", file.string()});
  ASSERT_TRUE(cli.WaitForLine("\"event\":\"adapter-result\"", std::chrono::seconds(30)))
      << cli.Err();
  ASSERT_TRUE(server->Stop());
  const auto exit = cli.Finish(0, std::chrono::seconds(60));
  ASSERT_TRUE(server->Start());
  ASSERT_EQ(exit, 0) << cli.Out() << cli.Err();
  tgu::testing::CliRun run;
  run.out = cli.Out();
  const auto results = tgu::testing::Events(run, "result");
  ASSERT_EQ(results.size(), 1u) << run.out;
  EXPECT_EQ(results[0]["complete"], 4);
  EXPECT_TRUE(results[0].value("history", "").starts_with("not recorded: ")) << results[0];
  EXPECT_FALSE(tgu::testing::Events(run, "warning").empty()) << run.out;

  // What was written before the server went away is there (read on a connection of its own: the
  // fixture's went with the server).
  std::unique_ptr<HistoryStore> reader;
  ASSERT_FALSE(OpenHistoryStore(*ParseHistoryLocation(location_), reader));
  std::vector<HistoryRecord> records;
  ASSERT_FALSE(reader->Query({}, records));
  EXPECT_GE(records.size(), 1u);
  EXPECT_LT(records.size(), 4u);
}

}  // namespace
}  // namespace tgu::history::testing
