// tgu-cli serve end to end: the real server, the real tgu-sim with adapters arriving, and real
// HTTP on loopback. A station started and stopped over the API, the event stream, the history,
// and each of the server's security rules and bounds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "cli_end_to_end.h"
#include "history_end_to_end.h"
#include "http_client.h"
#include "random_bytes.h"
#include "serve_end_to_end.h"

namespace tgu::testing {
namespace {

TEST_F(ServeEndToEnd, AStationStartedOverTheApiProgramsEachArrivingUnitOnceByteExact) {
  const std::vector<std::string> ids{"0C01", "0C02", "0C03", "0C04"};
  std::vector<std::string> sim = AdapterOptions(ids);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    sim.insert(sim.end(), {"--appear-after",
                           ids[i] + "=" + std::to_string(0.3 + 0.2 * static_cast<double>(i))});
  }
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.31.1", sim));
  const Bytes firmware = RandomBytes(24 * 40, 311);
  WriteFile("firmware/unit.dvf", firmware);
  ASSERT_NO_FATAL_FAILURE(StartServe("127.0.31.2"));

  // The event stream, open before the station starts.
  TestConnection events(server_);
  ASSERT_TRUE(
      events.Send("GET /api/v1/events HTTP/1.1\r\nHost: " + Origin().substr(7) + "\r\n\r\n"));
  events.ReadUntil([](const std::string& text) { return Contains(text, "retry:"); },
                   std::chrono::seconds(5));

  const HttpReply started = Post("/api/v1/station", {{"firmware", "unit.dvf"},
                                                     {"capture", true},
                                                     {"interval", 0.1},
                                                     {"gone_after", 3},
                                                     {"batch", "WO-4711"}});
  ASSERT_EQ(started.status, 202) << started.body;
  EXPECT_EQ(started.Json()["state"], "watching");
  EXPECT_EQ(started.Json()["batch"], "WO-4711");
  // One station per process.
  EXPECT_EQ(Post("/api/v1/station", {{"firmware", "unit.dvf"}}).status, 409);

  const nlohmann::json state =
      AwaitStation([](const nlohmann::json& s) { return s["passed"] == 4; });
  ASSERT_EQ(state["passed"], 4) << state.dump();
  EXPECT_EQ(state["failed"], 0);
  std::set<std::string> programmed;
  for (const auto& result : state["results"]) {
    EXPECT_EQ(result["outcome"], "complete");
    EXPECT_TRUE(programmed.insert(result["id"].get<std::string>()).second) << result["id"];
  }
  EXPECT_EQ(programmed.size(), ids.size());
  EXPECT_EQ(state["sha256"].get<std::string>().size(), 64U);

  // Every unit's result came as an event, as --json prints it.
  const std::string stream = events.ReadUntil(
      [](const std::string& text) {
        std::size_t count = 0;
        for (std::size_t at = text.find("\"adapter-result\""); at != std::string::npos;
             at = text.find("\"adapter-result\"", at + 1)) {
          ++count;
        }
        return count >= 4;
      },
      std::chrono::seconds(10));
  for (const std::string& id : ids) {
    EXPECT_TRUE(Contains(stream, "data: {\"event\":\"adapter-result\",\"adapter\":\"" + id)) << id;
  }
  EXPECT_TRUE(Contains(stream, "\"event\":\"progress\""));

  ASSERT_EQ(Post("/api/v1/station/stop", nlohmann::json::object()).status, 202);
  const nlohmann::json stopped =
      AwaitStation([](const nlohmann::json& s) { return s["state"] == "idle"; });
  EXPECT_EQ(stopped["state"], "idle");
  // The last station's results stay until the next start.
  EXPECT_EQ(stopped["results"].size(), 4U);
  EXPECT_EQ(stopped["result"]["complete"], 4);
  EXPECT_EQ(Post("/api/v1/station/stop", nlohmann::json::object()).status, 409);

  const HttpReply history = Get("/api/v1/history?operation=program&limit=2");
  ASSERT_EQ(history.status, 200) << history.body;
  EXPECT_EQ(history.Json()["records"].size(), 2U);
  EXPECT_EQ(Get("/api/v1/history?offset=2").Json()["records"].size(), 2U);
  const HttpReply csv = Get("/api/v1/history?format=csv");
  EXPECT_EQ(csv.Header("content-type"), "text/csv; charset=utf-8");
  EXPECT_TRUE(csv.body.starts_with("start,end,station,")) << csv.body;
  EXPECT_EQ(Get("/api/v1/history?since=yesterday").status, 400);
  // The station's work order is in each of its records, and the history finds them by it.
  const nlohmann::json ofBatch = Get("/api/v1/history?batch=WO-4711").Json();
  EXPECT_EQ(ofBatch["records"].size(), 4U) << ofBatch.dump();
  EXPECT_EQ(Get("/api/v1/history?batch=WO-0000").Json()["records"].size(), 0U);
  EXPECT_EQ(Get("/api/v1/history?sha256=zz").status, 400);
  // A batch the history could not carry starts nothing.
  EXPECT_EQ(
      Post("/api/v1/station", {{"firmware", "unit.dvf"}, {"batch", std::string(65, 'x')}}).status,
      400);

  // The server still answers after the station, and stops on Ctrl-C.
  EXPECT_EQ(Get("/api/v1/adapters").Json()["adapters"].size(), 4U);
  EXPECT_EQ(serve_->Finish(SIGINT), 0) << serve_->Err();
  serve_.reset();
  StopSim();
  for (const std::string& id : ids) EXPECT_EQ(Image(id), firmware) << id;
}

TEST_F(ServeEndToEnd, TheFirmwareListAndTheAdaptersSurvey) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.31.5"));
  // A name that would be markup if a page took it for any: Windows allows no angle brackets in
  // a file's name, so there it is an entity instead.
#ifdef _WIN32
  const std::string hostile = "&lt;img src=x onerror=alert(1)&gt;.dvf";
#else
  const std::string hostile = "<img src=x onerror=alert(1)>.dvf";
#endif
  WriteFile("firmware/b.dvf", RandomBytes(48, 1));
  WriteFile("firmware/" + hostile, RandomBytes(24, 2));
  ASSERT_NO_FATAL_FAILURE(StartServe("127.0.31.6"));
  const nlohmann::json files = Get("/api/v1/firmware").Json()["files"];
  ASSERT_EQ(files.size(), 2U) << files.dump();
  EXPECT_EQ(files[0]["name"], hostile);
  EXPECT_EQ(files[1]["name"], "b.dvf");
  EXPECT_EQ(files[1]["size"], 48);
  EXPECT_EQ(files[1]["sha256"].get<std::string>().size(), 64U);
  const nlohmann::json adapters = Get("/api/v1/adapters").Json()["adapters"];
  ASSERT_EQ(adapters.size(), 3U);
  EXPECT_EQ(adapters[0]["id"], "00A1");
  EXPECT_TRUE(adapters[0].contains("flags") && adapters[0].contains("interface"));
}

TEST_F(ServeEndToEnd, EachSecurityRuleRefusesWhatItMust) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.31.9"));
  WriteFile("firmware/unit.dvf", RandomBytes(240, 3));
  WriteFile("outside.dvf", RandomBytes(240, 4));
  // Wine has no symbolic links, and on Windows making one needs a privilege: there the link's
  // case asks for a name that is not in the folder, refused the same way.
  std::error_code noLink;
  std::filesystem::create_symlink(dir_ / "outside.dvf", firmwareDir_ / "link-out.dvf", noLink);
#ifndef _WIN32
  ASSERT_FALSE(noLink) << noLink.message();
#endif
  ASSERT_NO_FATAL_FAILURE(StartServe("127.0.31.10"));
  const std::string bearer = std::string("Bearer ") + kToken;
  const nlohmann::json start = {{"firmware", "unit.dvf"}};

  const struct {
    const char* name;
    HttpRequest request;
    int status;
  } cases[] = {
      {"no token", {"POST", "/api/v1/station", {{"Origin", Origin()}}, start.dump()}, 401},
      {"wrong token",
       {"POST",
        "/api/v1/station",
        {{"Authorization", "Bearer station-token-0123456780"}},
        start.dump()},
       401},
      {"token of another length",
       {"POST", "/api/v1/station", {{"Authorization", bearer + "0"}}, start.dump()},
       401},
      {"foreign Origin",
       {"POST",
        "/api/v1/station",
        {{"Authorization", bearer}, {"Origin", "http://evil.example"}},
        start.dump()},
       403},
      {"foreign Host on loopback (a name that leads here)",
       {"GET", "/api/v1/history", {{"Host", "evil.example:8388"}}, "", false},
       403},
      {"a name with ..",
       {"POST",
        "/api/v1/station",
        {{"Authorization", bearer}},
        nlohmann::json{{"firmware", "../outside.dvf"}}.dump()},
       400},
      {"only ..",
       {"POST",
        "/api/v1/station",
        {{"Authorization", bearer}},
        nlohmann::json{{"firmware", ".."}}.dump()},
       400},
      {"an absolute path",
       {"POST",
        "/api/v1/station",
        {{"Authorization", bearer}},
        nlohmann::json{{"firmware", (dir_ / "outside.dvf").string()}}.dump()},
       400},
      {"a symbolic link out",
       {"POST",
        "/api/v1/station",
        {{"Authorization", bearer}},
        nlohmann::json{{"firmware", "link-out.dvf"}}.dump()},
       400},
      {"an oversized body",
       {"POST", "/api/v1/station", {{"Authorization", bearer}}, std::string(17 * 1024, ' ')},
       413},
      {"oversized headers", {"GET", "/", {{"X-Filler", std::string(9 * 1024, 'x')}}}, 431},
      {"too many header fields",
       {"GET", "/", std::vector<std::pair<std::string, std::string>>(70, {"X-Many", "1"})},
       431},
      {"another method", {"PUT", "/api/v1/station", {{"Authorization", bearer}}}, 405},
      {"a page needs no token on loopback", {"GET", "/"}, 200},
      {"reading needs no token on loopback", {"GET", "/api/v1/station"}, 200},
  };
  for (const auto& c : cases) {
    const HttpReply reply = Call(server_, c.request);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
  }
  // Nothing was started by any of them.
  EXPECT_EQ(Get("/api/v1/station").Json()["state"], "idle");

  // Every reply keeps a page to its own scripts and is never shared with another site.
  const HttpReply page = Call(server_, {"GET", "/", {{"Origin", "http://evil.example"}}});
  EXPECT_EQ(page.Header("x-content-type-options"), "nosniff");
  const std::string policy = page.Header("content-security-policy");
  EXPECT_TRUE(Contains(policy, "script-src 'self'")) << policy;
  EXPECT_FALSE(Contains(policy, "unsafe-inline")) << policy;
  for (const auto& [name, value] : page.headers) {
    EXPECT_FALSE(name.starts_with("access-control-")) << name;
  }

  // The page exchanges the token for a cookie that its scripts cannot read and that no other
  // site's request carries; with it, a POST needs the page's own Origin.
  EXPECT_EQ(Post("/api/v1/session", {{"token", "not-the-token-at-all"}}, false).status, 401);
  const HttpReply session = Post("/api/v1/session", {{"token", kToken}}, false);
  ASSERT_EQ(session.status, 200);
  const std::string cookie = session.Header("set-cookie");
  EXPECT_TRUE(Contains(cookie, "HttpOnly") && Contains(cookie, "SameSite=Strict")) << cookie;
  const std::string pair = cookie.substr(0, cookie.find(';'));
  EXPECT_FALSE(Contains(pair, kToken));
  EXPECT_EQ(
      Call(server_, {"POST", "/api/v1/station/stop", {{"Cookie", pair}, {"Origin", Origin()}}})
          .status,
      409);  // allowed, and no station runs
  EXPECT_EQ(Call(server_, {"POST", "/api/v1/station/stop", {{"Cookie", pair}}}).status, 403);
  EXPECT_EQ(
      Call(server_,
           {"POST", "/api/v1/station/stop", {{"Cookie", "tgu_session=0000"}, {"Origin", Origin()}}})
          .status,
      401);
  // The server lives on after every refusal.
  EXPECT_EQ(Get("/api/v1/firmware").status, 200);
}

TEST_F(ServeEndToEnd, AStalledClientHoldsNeitherTheServerNorOthersAndReadersAreBounded) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.31.13"));
  ASSERT_NO_FATAL_FAILURE(StartServe("127.0.31.14"));
  // Half a request, then nothing.
  TestConnection stalled(server_);
  ASSERT_TRUE(stalled.Send("GET /api/v1/station HTTP/1.1\r\nHost: x"));
  EXPECT_EQ(Get("/api/v1/station").status, 200);

  std::vector<std::unique_ptr<TestConnection>> readers;
  const std::string request =
      "GET /api/v1/events HTTP/1.1\r\nHost: " + Origin().substr(7) + "\r\n\r\n";
  for (int i = 0; i < 16; ++i) {
    readers.push_back(std::make_unique<TestConnection>(server_));
    ASSERT_TRUE(readers.back()->Send(request));
    const std::string head = readers.back()->ReadUntil(
        [](const std::string& text) { return Contains(text, "\r\n\r\n"); },
        std::chrono::seconds(5));
    ASSERT_TRUE(head.starts_with("HTTP/1.1 200")) << i << head;
  }
  TestConnection seventeenth(server_);
  ASSERT_TRUE(seventeenth.Send(request));
  const HttpReply refused = ParseReply(seventeenth.ReadUntil(
      [](const std::string& text) { return Contains(text, "}"); }, std::chrono::seconds(5)));
  EXPECT_EQ(refused.status, 503);
  // The stalled request is cut off at the server's read limit.
  EXPECT_TRUE(stalled.ClosedWithin(std::chrono::seconds(15)));
}

TEST_F(ServeEndToEnd, SettingsThatCannotBeServedSafelyAreBadInput) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.31.17"));
  const auto run = [this](std::vector<std::string> args) {
    ChildProcess serve(TGU_CLI_PATH, std::move(args));
    return Collect(serve);
  };
  // Any address but loopback needs a token file; nothing is bound for the check.
  CliRun open = run(ServeArgs("0.0.0.0"));
  EXPECT_EQ(open.exit, 2) << open.err;
  EXPECT_TRUE(Contains(open.err, "--token-file")) << open.err;

#ifndef _WIN32
  // Windows keeps who may read a file in its folder's access list, which the check leaves alone.
  std::filesystem::permissions(tokenFile_, std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  CliRun shared = run(ServeArgs("127.0.31.18", {"--token-file", tokenFile_.string()}));
  EXPECT_EQ(shared.exit, 2);
  EXPECT_TRUE(Contains(shared.err, "others may read")) << shared.err;
#endif

  const auto shortToken = dir_ / "short";
  std::ofstream(shortToken) << "abc\n";
  std::filesystem::permissions(shortToken, std::filesystem::perms::owner_read);
  EXPECT_EQ(run(ServeArgs("127.0.31.18", {"--token-file", shortToken.string()})).exit, 2);

  std::vector<std::string> noFolder = ServeArgs("127.0.31.18");
  noFolder.push_back("--firmware-dir");
  noFolder.push_back((dir_ / "missing").string());
  EXPECT_EQ(run(noFolder).exit, 2);
  EXPECT_EQ(run(ServeArgs("127.0.31.18:99999")).exit, 2);
}

TEST_F(ServeEndToEnd, AMadeTokenIsShownOnATerminalOnlyAndWorks) {
  ASSERT_NO_FATAL_FAILURE(StartSim("127.0.31.21"));
  // Without a terminal (a pipe, a journal) the token is not shown anywhere.
  ASSERT_NO_FATAL_FAILURE(StartServe("127.0.31.22", {}));
  EXPECT_EQ(serve_->Finish(SIGINT), 0);
  EXPECT_FALSE(Contains(serve_->Out() + serve_->Err(), "#token=")) << serve_->Out();
  EXPECT_TRUE(Contains(serve_->Out(), "not shown")) << serve_->Out();
  serve_.reset();

  // On a terminal (script(1) gives it one) it is shown once, in the page's address.
#ifdef _WIN32
  GTEST_SKIP() << "no script(1) under Wine to give the server a terminal";
#endif
  const char* script = "/usr/bin/script";
  if (!std::filesystem::exists(script)) GTEST_SKIP() << "no script(1) for a terminal";
  std::string command;
  for (const std::string& arg : ServeArgs("127.0.31.22")) command += "'" + arg + "' ";
  serve_ = std::make_unique<ChildProcess>(
      script,
      std::vector<std::string>{"-qfec", std::string(TGU_CLI_PATH) + " " + command, "/dev/null"});
  const auto line = serve_->WaitForLine("#token=");
  ASSERT_TRUE(line) << serve_->Out();
  const std::string token = line->substr(0, line->find(' '));
  ASSERT_EQ(token.size(), 64U) << *line;
  const auto address = serve_->Out().substr(serve_->Out().find("http://") + 7);
  const std::size_t colon = address.find(':');
  server_ =
      asio::ip::tcp::endpoint(asio::ip::make_address_v4(address.substr(0, colon)),
                              static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
  EXPECT_EQ(Call(server_, {"POST", "/api/v1/station/stop", {{"Authorization", "Bearer " + token}}})
                .status,
            409);
  EXPECT_EQ(Call(server_, {"POST", "/api/v1/station/stop", {{"Authorization", "Bearer x"}}}).status,
            401);
}

}  // namespace
}  // namespace tgu::testing
