#pragma once
// tgu-cli serve's HTTP/1.1 server on the loop that runs the sessions: one coroutine per
// connection, no thread for any. It holds the security rules: the token (a Bearer header or the
// session cookie it was exchanged for) for every request that changes something, and on an
// address other than loopback for every API request; the page's own Origin for every POST; the
// Host of a loopback server naming loopback (a page of another site reached through its own name
// reads nothing); the headers that keep pages to their own scripts; and the bounds of
// web_limits.h.
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "link/asio.h"
#include "session/session_loop.h"
#include "web/event_hub.h"
#include "web/firmware_folder.h"
#include "web/plant_metrics.h"
#include "web/run_service.h"
#include "web/serve_settings.h"
#include "web/web_token.h"

namespace tgu::web {

using cli::SessionGroup;
using cli::SessionLoop;

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// ADDR:PORT as typed: an IPv4 address and a port (0: the system chooses).
std::optional<asio::ip::tcp::endpoint> ParseListen(const std::string& text);

class WebServer {
 public:
  WebServer(SessionLoop& loop, const ServeSettings& settings, std::string token,
            const asio::ip::tcp::endpoint& listen);
  ~WebServer();

  // The address it listens on (with the port the system chose).
  asio::ip::tcp::endpoint Local() const { return acceptor_.local_endpoint(); }
  // Accepts connections until Shutdown; then waits until every connection and the run ended.
  asio::awaitable<void> Serve();
  void Shutdown();
  // For the one line at start that shows a token made for the run.
  const std::string& Token() const { return token_; }
  // What /metrics shows; the history's lost records count into it too.
  PlantMetrics& Metrics() { return metrics_; }

  // The reply to one request, from the security checks through the route.
  asio::awaitable<Response> Handle(const Request& request);

 private:
  struct Caller {
    bool bearer = false;  // a valid Authorization: Bearer header
    bool cookie = false;  // a valid session cookie
    bool Authorized() const { return bearer || cookie; }
  };
  asio::awaitable<void> Connection(asio::ip::tcp::socket socket);
  asio::awaitable<void> Events(boost::beast::tcp_stream& stream, const Request& request);
  Caller Identify(const Request& request) const;
  std::optional<Response> Refusal(const Request& request, const Caller& caller) const;
  asio::awaitable<Response> Route(const Request& request, const Caller& caller);
  asio::awaitable<ApiReply> Adapters();
  asio::awaitable<Response> History(const Request& request);
  asio::awaitable<ApiReply> Firmware();
  Response OpenSession(const Request& request);
  void Publish(const nlohmann::ordered_json& event);

  SessionLoop& loop_;
  const ServeSettings& settings_;
  std::string token_;
  bool loopback_;
  FirmwareFolder firmware_;
  SessionKeys sessions_;
  EventHub hub_;
  std::shared_ptr<EventSink> sink_;
  PlantMetrics metrics_;  // before the runs that count into it
  RunService runs_;
  asio::ip::tcp::acceptor acceptor_;
  std::set<boost::beast::tcp_stream*> connections_;
  std::size_t connectionCount_ = 0;
  asio::steady_timer idle_;  // cancelled as the last connection ends
  bool closing_ = false;
  // Last, so it is joined first: its work reads the members above.
  asio::thread_pool pool_{1};
};

}  // namespace tgu::web
