#pragma once
// A real Prometheus (Debian's package) for a test: its own temporary folder and a port on
// 127.0.0.1, scraping one target every second, stopped and removed when the fixture goes, also
// when the test failed.
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "child_process.h"
#include "http_client.h"
#include "temp_dir.h"

namespace tgu::testing {

class PrometheusServer {
 public:
  // Scrapes http://<target>/metrics with the bearer token, when one is given.
  PrometheusServer(const asio::ip::tcp::endpoint& target, const std::string& token = {}) {
    const auto config = dir_.Path() / "prometheus.yml";
    std::ofstream out(config);
    out << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
        << "scrape_configs:\n  - job_name: tgu-station\n    metrics_path: /metrics\n";
    if (!token.empty()) {
      const auto tokenFile = dir_.Path() / "token";
      std::ofstream(tokenFile) << token;
      out << "    authorization:\n      type: Bearer\n      credentials_file: "
          << tokenFile.string() << "\n";
    }
    out << "    static_configs:\n      - targets: ['" << target.address().to_string() << ":"
        << target.port() << "']\n";
    out.close();
    // A port the system just gave out and took back; tried again if another took it meanwhile.
    for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
      endpoint_ = asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), FreePort());
      process_ = std::make_unique<ChildProcess>(
          TGU_PROMETHEUS_PATH,
          std::vector<std::string>{"--config.file=" + config.string(),
                                   "--storage.tsdb.path=" + (dir_.Path() / "data").string(),
                                   "--web.listen-address=" + endpoint_.address().to_string() +
                                       ":" + std::to_string(endpoint_.port()),
                                   "--log.level=warn"});
      for (int i = 0; i < 100 && !ready_; ++i) {
        ready_ = Call(endpoint_, {"GET", "/-/ready"}, std::chrono::seconds(1)).status == 200;
        if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (!ready_) process_->Finish(SIGTERM);
    }
  }
  ~PrometheusServer() {
    if (process_) process_->Finish(SIGTERM);
  }
  PrometheusServer(const PrometheusServer&) = delete;
  PrometheusServer& operator=(const PrometheusServer&) = delete;

  bool Ready() const { return ready_; }
  std::string Log() const { return process_ ? process_->Err() : std::string(); }

  // The value of an instant query's first series, once it equals `wanted`, or the last one seen
  // when the limit passed; nothing when the query never had a series.
  std::optional<std::string> AwaitValue(const std::string& query, const std::string& wanted,
                                        std::chrono::seconds limit) {
    std::optional<std::string> value;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const HttpReply reply = Call(endpoint_, {"GET", "/api/v1/query?query=" + Encoded(query)});
      const nlohmann::json json = reply.Json();
      if (reply.status == 200 && json.is_object() && !json["data"]["result"].empty()) {
        value = json["data"]["result"][0]["value"][1].get<std::string>();
        if (*value == wanted) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return value;
  }

 private:
  static std::uint16_t FreePort() {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(
        io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
  }
  static std::string Encoded(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const unsigned char c : text) {
      if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
        encoded += static_cast<char>(c);
      } else {
        encoded += '%';
        encoded += kHex[c >> 4];
        encoded += kHex[c & 0x0F];
      }
    }
    return encoded;
  }

  TempDir dir_{"prometheus"};
  asio::ip::tcp::endpoint endpoint_;
  std::unique_ptr<ChildProcess> process_;
  bool ready_ = false;
};

}  // namespace tgu::testing
