// The PostgreSQL store against a real server that the tests start themselves (one for the whole
// program): the cases every store passes, a server that refuses or goes away, and the real
// tgu-cli writing to it.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "history/libpq_library.h"
#include "history/postgres_history_store.h"
#include "history_end_to_end.h"
#include "postgres_server.h"
#include "store_cases.h"

namespace tgu::history::testing {
namespace {

std::unique_ptr<PostgresServer> server;

struct PostgresBackend {
  static constexpr const char* kIdentity = "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY";
  static constexpr const char* kFirstVersionMark = "";
  // Through libpq as loaded for the stores.
  static bool ExecuteRaw(const std::string& location, const std::string& sql) {
    const auto* pq = std::get_if<LibPq>(&SharedLibPq());
    if (pq == nullptr) return false;
    const char* keys[] = {"dbname", nullptr};
    const char* values[] = {location.c_str(), nullptr};
    pg_conn* conn = pq->PQconnectdbParams(keys, values, 1);
    bool done = false;
    if (conn != nullptr && pq->PQstatus(conn) == CONNECTION_OK) {
      PGresult* result = pq->PQexec(conn, sql.c_str());
      done = pq->PQresultStatus(result) == PGRES_COMMAND_OK;
      pq->PQclear(result);
    }
    pq->PQfinish(conn);
    return done;
  }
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

// What the server says to a client on its way down reaches the user as the tool's warning, naming
// the place, and never as libpq's raw line on standard error.
TEST_F(PostgresStoreTest, TheServersNoticesAreTheToolsWarnings) {
  using tgu::testing::ChildProcess;
  const tgu::testing::TempDir dir{"postgres-notice"};
  const std::string address = tgu::testing::TestLoopback("127.0.0.108");
  std::vector<std::string> simArgs{"--bind", address, "--port", "0", "--ack-delay", "5"};
  const auto adapters = tgu::testing::AdapterOptions({"00A1", "00A2", "00A3"});
  simArgs.insert(simArgs.end(), adapters.begin(), adapters.end());
  ChildProcess sim(TGU_SIM_PATH, simArgs);
  const auto port = tgu::testing::StartSimulator(sim, address);
  ASSERT_TRUE(port) << sim.Err();
  const auto file = dir.Path() / "fw.dvf";
  {
    const auto bytes = tgu::testing::RandomBytes(24 * 300, 108);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  const std::string location = server->Url(location_.substr(location_.rfind('/') + 1), kPassword);
  ChildProcess cli(TGU_CLI_PATH,
                   {"--host", address, "--port", std::to_string(*port), "--history", location,
                    "--json", "program", "--all", "--capture", "--parallel", "1", file.string()});
  ASSERT_TRUE(cli.WaitForLine("\"event\":\"adapter-result\"", std::chrono::seconds(30)))
      << cli.Err();
  ASSERT_TRUE(server->Stop("immediate"));
  const auto exit = cli.Finish(0, std::chrono::seconds(60));
  ASSERT_TRUE(server->Start());
  ASSERT_EQ(exit, 0) << cli.Out() << cli.Err();
  EXPECT_FALSE(tgu::testing::Contains(cli.Err(), "terminating connection")) << cli.Err();
  tgu::testing::CliRun run;
  run.out = cli.Out();
  bool said = false;
  for (const auto& warning : tgu::testing::Events(run, "warning")) {
    const std::string text = warning.value("text", "");
    if (text.find("the server says: WARNING:  terminating connection due to immediate shutdown "
                  "command") == std::string::npos) {
      continue;
    }
    said = true;
    EXPECT_TRUE(text.starts_with("history postgresql://tgu:***@127.0.0.1:")) << text;
    EXPECT_EQ(warning.value("history", "").find(kPassword), std::string::npos) << warning;
  }
  EXPECT_TRUE(said) << run.out;
  EXPECT_FALSE(tgu::testing::Contains(run.out + cli.Err(), kPassword));
  // The records that met the stopped server waited in the spool: the listing writes them.
  ChildProcess list(TGU_CLI_PATH, {"--history", location, "--json", "history"});
  ASSERT_EQ(list.Finish(0, std::chrono::seconds(30)), 0) << list.Err();
  EXPECT_TRUE(tgu::testing::Contains(list.Out(), "\"spooled\":0")) << list.Out();
  EXPECT_EQ(tgu::testing::Events(tgu::testing::CliRun{0, list.Out(), ""}, "record").size(), 3u)
      << list.Out();
}

// Two tgu-cli processes programming 200 adapters each, both recording into one database at once.
TEST_F(PostgresStoreTest, TwoTguCliProcessesWritingAtOnceLoseNoRecord) {
  const tgu::testing::TempDir dir{"postgres-fleets"};
  tgu::testing::RunTwoFleetsAtOnce(dir.Path(), location_, "127.0.0.101", "127.0.0.102");
}

// tgu-cli programming a fleet of `ids` one by one into the history at `place`, the simulator on
// a loopback address of the test's own.
class FleetIntoTheServer {
 public:
  FleetIntoTheServer(const std::filesystem::path& dir, const char* ownAddress,
                     const std::vector<std::string>& ids, const std::string& place) {
    const std::string address = tgu::testing::TestLoopback(ownAddress);
    std::vector<std::string> simArgs{"--bind", address, "--port", "0", "--ack-delay", "2"};
    const auto adapters = tgu::testing::AdapterOptions(ids);
    simArgs.insert(simArgs.end(), adapters.begin(), adapters.end());
    sim_ = std::make_unique<tgu::testing::ChildProcess>(TGU_SIM_PATH, simArgs);
    const auto port = tgu::testing::StartSimulator(*sim_, address);
    if (!port) return;
    const auto file = dir / "fw.dvf";
    const auto bytes = tgu::testing::RandomBytes(24 * 100, 103);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    cli_ = std::make_unique<tgu::testing::ChildProcess>(
        TGU_CLI_PATH, std::vector<std::string>{"--host", address, "--port", std::to_string(*port),
                                               "--history", place, "--json", "program", "--all",
                                               "--capture", "--parallel", "1", file.string()});
  }
  tgu::testing::ChildProcess* Cli() { return cli_.get(); }

 private:
  std::unique_ptr<tgu::testing::ChildProcess> sim_;
  std::unique_ptr<tgu::testing::ChildProcess> cli_;
};

// The adapters whose record the run said it spooled, each checked to come before its result.
std::set<std::string> SpooledBeforeTheirResults(const std::string& out) {
  std::set<std::string> warned;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (!event.is_object()) continue;
    const std::string text = event.value("text", "");
    const auto at = text.find("the record of adapter ");
    if (event.value("event", "") == "warning" && at != std::string::npos &&
        tgu::testing::Contains(text, " waits in the spool ")) {
      warned.insert(text.substr(at + 22, 4));
    }
  }
  return warned;
}

// What the history holds for each adapter, as the real tgu-cli lists it (after it wrote what
// waited in the spool).
std::map<std::string, int> ListedPerAdapter(const std::string& place, std::string& listing) {
  tgu::testing::ChildProcess list(TGU_CLI_PATH, {"--history", place, "--json", "history"});
  EXPECT_EQ(list.Finish(0, std::chrono::seconds(60)), 0) << list.Err();
  listing = list.Out();
  tgu::testing::CliRun run;
  run.out = list.Out();
  std::map<std::string, int> times;
  for (const auto& record : tgu::testing::Events(run, "record")) ++times[record["id"]];
  return times;
}

const std::vector<std::string> kSixIds{"00A1", "00A2", "00A3", "00A4", "00A5", "00A6"};

// The server stops answering mid-run (SIGSTOP to it and every process of it, the connection left
// open): no adapter waits for it, each later record goes to the spool with a warning that names
// its adapter, and once the server answers again the next tgu-cli writes them, each once.
TEST_F(PostgresStoreTest, AServerThatStopsAnsweringHoldsUpNoAdapterAndLosesNoRecord) {
  const tgu::testing::TempDir dir{"postgres-silent"};
  // A password of the place's own; the server trusts every connection, the spool must not keep it.
  const std::string place = location_.substr(0, location_.find('@')) + ":" + kPassword +
                            location_.substr(location_.find('@'));
  FleetIntoTheServer fleet(dir.Path(), "127.0.0.103", kSixIds, place);
  ASSERT_TRUE(fleet.Cli());
  ASSERT_TRUE(fleet.Cli()->WaitForLine("\"event\":\"adapter-result\"", std::chrono::seconds(30)))
      << fleet.Cli()->Err();
  ASSERT_TRUE(server->Pause());
  const auto exit = fleet.Cli()->Finish(0, std::chrono::seconds(60));
  ASSERT_TRUE(server->Resume());
  ASSERT_EQ(exit, 0) << fleet.Cli()->Out() << fleet.Cli()->Err();
  const std::string out = fleet.Cli()->Out();
  EXPECT_FALSE(tgu::testing::Contains(out + fleet.Cli()->Err(), kPassword));
  tgu::testing::CliRun run;
  run.out = out;
  const auto results = tgu::testing::Events(run, "result");
  ASSERT_EQ(results.size(), 1u) << out;
  EXPECT_EQ(results[0]["complete"], 6);
  EXPECT_TRUE(results[0].value("history", "").starts_with("spooled: ")) << results[0];
  // Once the server stopped answering, every record went to the spool, each named before its
  // adapter's result.
  const auto warned = SpooledBeforeTheirResults(out);
  EXPECT_GE(warned.size(), 1u) << out;
  bool paused = false;
  for (const auto& event : tgu::testing::Events(run, "adapter-result")) {
    const std::string id = event["adapter"];
    paused = paused || warned.count(id) > 0;
    EXPECT_EQ(warned.count(id) > 0, paused) << id << " after the server stopped answering";
    if (!warned.count(id)) continue;
    EXPECT_LT(out.find("the record of adapter " + id),
              out.find("\"adapter-result\",\"adapter\":\"" + id))
        << id;
  }
  std::ifstream spool(std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "tgu-loader" /
                      "history.spool");
  const std::string spooled((std::istreambuf_iterator<char>(spool)), {});
  EXPECT_FALSE(spooled.empty());
  EXPECT_EQ(spooled.find(kPassword), std::string::npos) << "a password reached the disk";

  std::string listing;
  const auto times = ListedPerAdapter(place, listing);
  for (const std::string& id : kSixIds) EXPECT_EQ(times.count(id) ? times.at(id) : 0, 1) << id;
  EXPECT_TRUE(tgu::testing::Contains(listing, "\"spooled\":0")) << listing;
}

// The server is stopped mid-run and started again: the records of the adapters that ended
// meanwhile wait in the spool, named as they do, and reach the server, each once.
TEST_F(PostgresStoreTest, AServerStoppedForAWhileLosesNoRecord) {
  const tgu::testing::TempDir dir{"postgres-away"};
  FleetIntoTheServer fleet(dir.Path(), "127.0.0.104", kSixIds, location_);
  ASSERT_TRUE(fleet.Cli());
  ASSERT_TRUE(fleet.Cli()->WaitForLine("\"event\":\"adapter-result\"", std::chrono::seconds(30)))
      << fleet.Cli()->Err();
  ASSERT_TRUE(server->Stop());
  // Back once a record waits, while the run goes on or after it: either way nothing is lost.
  ASSERT_TRUE(fleet.Cli()->WaitForLine(" waits in the spool ", std::chrono::seconds(30)))
      << fleet.Cli()->Out();
  ASSERT_TRUE(server->Start());
  const auto exit = fleet.Cli()->Finish(0, std::chrono::seconds(60));
  ASSERT_EQ(exit, 0) << fleet.Cli()->Out() << fleet.Cli()->Err();
  EXPECT_GE(SpooledBeforeTheirResults(fleet.Cli()->Out()).size(), 1u) << fleet.Cli()->Out();

  std::string listing;
  const auto times = ListedPerAdapter(location_, listing);
  for (const std::string& id : kSixIds) EXPECT_EQ(times.count(id) ? times.at(id) : 0, 1) << id;
}

}  // namespace
}  // namespace tgu::history::testing
