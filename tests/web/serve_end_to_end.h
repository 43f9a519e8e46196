#pragma once
// The fixture of tgu-cli serve's end-to-end tests: a firmware folder and a token file of the
// test's own, the real server started on a loopback address, and calls to it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "cli_end_to_end.h"
#include "http_client.h"

namespace tgu::testing {

inline constexpr char kToken[] = "station-token-0123456789";

class ServeEndToEnd : public CliEndToEnd {
 protected:
  void SetUp() override {
    CliEndToEnd::SetUp();
    firmwareDir_ = dir_ / "firmware";
    std::filesystem::create_directories(firmwareDir_);
    tokenFile_ = dir_ / "token";
    std::ofstream(tokenFile_) << kToken << "\n";
    std::filesystem::permissions(
        tokenFile_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  void TearDown() override {
    if (serve_) serve_->Finish(SIGINT);
    CliEndToEnd::TearDown();
  }

  std::vector<std::string> ServeArgs(const char* listen, std::vector<std::string> extra = {}) {
    std::vector<std::string> args =
        Aimed({"--history", (dir_ / "history.sqlite").string(), "serve", "--listen",
               std::string(listen) + ":0", "--firmware-dir", firmwareDir_.string()});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  void StartServe(const char* listen, std::vector<std::string> extra = {"--token-file"}) {
    if (!extra.empty() && extra.back() == "--token-file") extra.push_back(tokenFile_.string());
    serve_ = std::make_unique<ChildProcess>(TGU_CLI_PATH, ServeArgs(listen, extra));
    const auto rest = serve_->WaitForLine("tgu-cli serve: listening on http://");
    ASSERT_TRUE(rest) << serve_->Out() << serve_->Err();
    const std::size_t colon = rest->rfind(':');
    server_ =
        asio::ip::tcp::endpoint(asio::ip::make_address_v4(rest->substr(0, colon)),
                                static_cast<std::uint16_t>(std::stoi(rest->substr(colon + 1))));
  }

  std::string Origin() const {
    return "http://" + server_.address().to_string() + ":" + std::to_string(server_.port());
  }

  HttpReply Post(const std::string& target, const nlohmann::json& body, bool token = true) {
    HttpRequest request{"POST", target, {{"Origin", Origin()}}, body.dump()};
    if (token) request.headers.emplace_back("Authorization", std::string("Bearer ") + kToken);
    return Call(server_, request);
  }
  HttpReply Get(const std::string& target) { return Call(server_, {"GET", target}); }

  // Asks until the station's state satisfies done, at most the limit.
  nlohmann::json AwaitStation(const std::function<bool(const nlohmann::json&)>& done,
                              std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    nlohmann::json state;
    while (std::chrono::steady_clock::now() < deadline) {
      state = Get("/api/v1/station").Json();
      if (done(state)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return state;
  }

  std::filesystem::path firmwareDir_;
  std::filesystem::path tokenFile_;
  std::unique_ptr<ChildProcess> serve_;
  asio::ip::tcp::endpoint server_;
};

}  // namespace tgu::testing
