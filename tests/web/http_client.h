#pragma once
// A plain HTTP/1.1 client for the server's tests: the request as bytes on a real socket, the
// reply read until the server closes, every wait bounded.
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "link/asio.h"

namespace tgu::testing {

struct HttpReply {
  int status = 0;                              // 0: no reply within the limit
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  nlohmann::json Json() const { return nlohmann::json::parse(body, nullptr, false); }
  std::string Header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

// A connection to the server that a test drives byte by byte.
class TestConnection {
 public:
  explicit TestConnection(const asio::ip::tcp::endpoint& server,
                          std::chrono::milliseconds limit = std::chrono::seconds(5));
  bool Connected() const { return connected_; }
  bool Send(const std::string& bytes);
  // What the server sent until done(received) holds, it closed, or the limit passed.
  std::string ReadUntil(const std::function<bool(const std::string&)>& done,
                        std::chrono::milliseconds limit);
  // Whether the server closed the connection within the limit.
  bool ClosedWithin(std::chrono::milliseconds limit);

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_{io_};
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

struct HttpRequest {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  HttpRequest(std::string givenMethod, std::string givenTarget, Headers givenHeaders = {},
              std::string givenBody = {}, bool givenHost = true)
      : method(std::move(givenMethod)),
        target(std::move(givenTarget)),
        headers(std::move(givenHeaders)),
        body(std::move(givenBody)),
        host(givenHost) {}
  std::string method;
  std::string target;
  Headers headers;
  std::string body;
  bool host;  // a Host header naming the server's own address
};

HttpReply Call(const asio::ip::tcp::endpoint& server, const HttpRequest& request,
               std::chrono::milliseconds limit = std::chrono::seconds(20));
HttpReply ParseReply(const std::string& bytes);

}  // namespace tgu::testing
