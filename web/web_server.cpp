#include "web/web_server.h"

#include <cctype>
#include <functional>

#include "history/history_time.h"
#include "link/interface_address.h"
#include "registry/adapter_table.h"
#include "session/adapter_session.h"
#include "session/history_listing.h"
#include "session/history_recording.h"
#include "tgu_version.h"
#include "web/web_limits.h"
#include "web/web_pages.h"

#ifdef TGU_HAVE_HISTORY
#include "history/open_history_store.h"
#endif

namespace tgu::web {
namespace {

namespace beast = boost::beast;
using tcp = asio::ip::tcp;

constexpr char kSessionCookie[] = "tgu_session";
constexpr char kApiPrefix[] = "/api/";
constexpr char kMetricsPath[] = "/metrics";
// Scripts, styles and pictures of the page's own only; no inline script, no frame around it.
constexpr char kContentSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
constexpr std::int64_t kDefaultHistoryLimit = 100;
constexpr std::int64_t kMaxHistoryLimit = 10000;

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

void Secure(Response& response) {
  response.set("Content-Security-Policy", kContentSecurityPolicy);
  response.set("X-Content-Type-Options", "nosniff");
  response.set("X-Frame-Options", "DENY");
  response.set("Referrer-Policy", "no-referrer");
  response.set("Cross-Origin-Resource-Policy", "same-origin");
}

Response Reply(int status, std::string body, std::string_view type) {
  Response response{static_cast<http::status>(status), 11};
  response.set(http::field::content_type, type);
  response.set(http::field::cache_control, "no-store");
  response.body() = std::move(body);
  Secure(response);
  return response;
}

Response JsonReply(const ApiReply& reply) {
  return Reply(reply.status,
               reply.body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
               "application/json; charset=utf-8");
}

Response Problem(int status, const std::string& message) {
  return JsonReply(ApiError(status, message));
}

// What the Host header names without its port, for the loopback check.
std::string HostName(std::string_view host) {
  if (!host.empty() && host.front() == '[') return std::string(host.substr(0, host.find(']') + 1));
  return Lower(host.substr(0, host.rfind(':')));
}

bool LoopbackHostName(std::string_view host) {
  const std::string name = HostName(host);
  if (name == "localhost") return true;
  AsioError error;
  const auto address = asio::ip::make_address_v4(name, error);
  return !error && address.is_loopback();
}

std::optional<std::string> CookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const std::size_t end = std::min(header.find(';'), header.size());
    std::string_view pair = header.substr(0, end);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name &&
        pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
    header.remove_prefix(std::min(end + 1, header.size()));
  }
  return std::nullopt;
}

// Work that would hold the loop (a database, a folder's digests) on the server's own thread; the
// coroutine resumes on the loop with its result. The work must not throw.
template <typename Result, typename Work>
asio::awaitable<Result> OffLoop(asio::thread_pool& pool, const Work& work) {
  // A plain function, not a coroutine: the work is held by the operation, not by a frame.
  return asio::async_initiate<decltype(asio::use_awaitable), void(Result)>(
      [&pool](auto handler, Work job) {
        asio::post(pool, [handler = std::move(handler), job = std::move(job)]() mutable {
          Result result = job();
          const auto executor = asio::get_associated_executor(handler);
          asio::dispatch(executor,
                         [handler = std::move(handler), result = std::move(result)]() mutable {
                           std::move(handler)(std::move(result));
                         });
        });
      },
      asio::use_awaitable, Work(work));
}

// Percent-decoded text ('+' as a space in a query); nothing when an escape is malformed.
std::optional<std::string> Decode(std::string_view text, bool query) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+' && query) {
      decoded += ' ';
    } else if (text[i] == '%') {
      if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        return std::nullopt;
      }
      decoded += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// The path of a request's target, decoded; nothing when it is none.
std::optional<std::string> PathOf(std::string_view target) {
  if (target.empty() || target.front() != '/') return std::nullopt;
  return Decode(target.substr(0, target.find('?')), false);
}

// The query string's parameters, decoded, in order; nothing when one is malformed.
std::optional<std::vector<std::pair<std::string, std::string>>> ParamsOf(std::string_view target) {
  std::vector<std::pair<std::string, std::string>> params;
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return params;
  std::string_view rest = target.substr(mark + 1);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('&'), rest.size());
    const std::string_view pair = rest.substr(0, end);
    const std::size_t equals = std::min(pair.find('='), pair.size());
    auto key = Decode(pair.substr(0, equals), true);
    auto value = Decode(pair.substr(std::min(equals + 1, pair.size())), true);
    if (!key || !value) return std::nullopt;
    params.emplace_back(std::move(*key), std::move(*value));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return params;
}

struct RunRoute {
  const char* path;
  RunKind kind;
};
constexpr RunRoute kRunRoutes[] = {{"/api/v1/station", RunKind::Station},
                                   {"/api/v1/fleet", RunKind::Fleet}};

#ifdef TGU_HAVE_HISTORY
struct HistoryRequest {
  history::HistoryQuery query;
  bool csv = false;
};

// The history route's query string, checked; the problem otherwise.
std::variant<HistoryRequest, std::string> ReadHistoryRequest(std::string_view target) {
  const auto params = ParamsOf(target);
  if (!params) return std::string("the request's query string is malformed");
  HistoryRequest request;
  history::HistoryQuery& query = request.query;
  query.limit = kDefaultHistoryLimit;
  for (const auto& [key, value] : *params) {
    if (value.empty()) continue;
    if (key == "id") {
      const auto id = ParseIdText(value);
      if (!id) return std::string("id: not an adapter ID");
      query.adapterId = FormatIdText(*id);
    } else if (key == "operation") {
      query.operation = value;
    } else if (key == "outcome") {
      query.outcome = value;
    } else if (key == "batch") {
      query.batch = value;
    } else if (key == "station") {
      query.station = value;
    } else if (key == "sha256") {
      // A prefix of hex digits, as the command line takes it.
      const bool hex = value.size() <= 64 && std::all_of(value.begin(), value.end(), [](char c) {
                         return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                       });
      if (!hex) return std::string("sha256: a prefix of the image's digest, in hex");
      std::string lower = value;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      query.sha256Prefix = lower;
    } else if (key == "since" || key == "until") {
      if (auto problem = history::UtcTimeProblem(value)) {
        return key + ": '" + value + "' " + *problem;
      }
      (key == "since" ? query.since : query.until) = history::ParseUtcTime(value);
    } else if (key == "limit" || key == "offset") {
      const bool digits = value.size() <= 12 && std::all_of(value.begin(), value.end(), [](char c) {
                            return c >= '0' && c <= '9';
                          });
      const std::int64_t number = digits ? std::stoll(value) : -1;
      if (key == "limit" && (number < 1 || number > kMaxHistoryLimit)) {
        return "limit: a whole number from 1 to " + std::to_string(kMaxHistoryLimit);
      }
      if (key == "offset" && number < 0) return std::string("offset: a whole number");
      if (key == "limit") {
        query.limit = number;
      } else {
        query.offset = number;
      }
    } else if (key == "format") {
      if (value != "json" && value != "csv") return std::string("format: json or csv");
      request.csv = value == "csv";
    }
  }
  return request;
}
#endif

}  // namespace

std::optional<tcp::endpoint> ParseListen(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size()) return std::nullopt;
  AsioError error;
  const auto address = asio::ip::make_address_v4(text.substr(0, colon), error);
  if (error) return std::nullopt;
  const std::string portText = text.substr(colon + 1);
  if (portText.size() > 5 ||
      !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const int port = std::stoi(portText);
  if (port > 65535) return std::nullopt;
  return tcp::endpoint(address, static_cast<std::uint16_t>(port));
}

WebServer::WebServer(SessionLoop& loop, const ServeSettings& settings, std::string token,
                     const tcp::endpoint& listen)
    : loop_(loop),
      settings_(settings),
      token_(std::move(token)),
      loopback_(listen.address().is_loopback()),
      firmware_(settings.firmwareDir),
      hub_(loop.Io(), kMaxEventReaders, kMaxPendingEventBytes),
      sink_(std::make_shared<EventSink>(
          [this](const nlohmann::ordered_json& event) { Publish(event); })),
      metrics_(kVersion),
      runs_(loop, settings, firmware_, sink_, metrics_),
      acceptor_(loop.Io()),
      idle_(loop.Io(), asio::steady_timer::time_point::max()) {
  acceptor_.open(listen.protocol());
  // A server restarted at once must not wait for the old one's connections to time out.
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(listen);
  acceptor_.listen(static_cast<int>(kMaxConnections));
}

WebServer::~WebServer() {
  // Nothing reaches the server once it is going.
  *sink_ = nullptr;
}

void WebServer::Publish(const nlohmann::ordered_json& event) {
  runs_.Observe(event);
  hub_.Publish(event);
}

void WebServer::Shutdown() {
  if (closing_) return;
  closing_ = true;
  AsioError ignored;
  acceptor_.close(ignored);
  hub_.Close();
  for (beast::tcp_stream* stream : connections_) stream->socket().close(ignored);
}

asio::awaitable<void> WebServer::Serve() {
  auto executor = co_await asio::this_coro::executor;
  while (!closing_) {
    AsioError error;
    tcp::socket socket =
        co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, error));
    if (closing_) break;
    if (error) {
      // Out of descriptors, say: a moment's pause, not a loop that spins.
      asio::steady_timer pause(executor, std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
      continue;
    }
    if (connectionCount_ >= kMaxConnections) {
      socket.close(error);
      continue;
    }
    ++connectionCount_;
    asio::co_spawn(executor, Connection(std::move(socket)), [this](const std::exception_ptr&) {
      if (--connectionCount_ == 0) idle_.cancel();
    });
  }
  co_await runs_.Close();
  while (connectionCount_ > 0) {
    AsioError ended;  // cancelled as the last connection ends
    co_await idle_.async_wait(asio::redirect_error(asio::use_awaitable, ended));
  }
}

asio::awaitable<void> WebServer::Connection(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  connections_.insert(&stream);
  struct Forget {
    std::set<beast::tcp_stream*>& connections;
    beast::tcp_stream* stream;
    ~Forget() { connections.erase(stream); }
  } forget{connections_, &stream};
  beast::flat_buffer buffer(kMaxHeaderBytes + kMaxBodyBytes);
  bool first = true;
  while (!closing_) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
    parser.body_limit(kMaxBodyBytes);
    stream.expires_after(first ? std::chrono::seconds(kReadTimeout) : kIdleTimeout);
    first = false;
    AsioError error;
    co_await http::async_read_header(stream, buffer, parser,
                                     asio::redirect_error(asio::use_awaitable, error));
    std::optional<Response> refused;
    if (!error) {
      const auto& fields = parser.get().base();
      if (static_cast<std::size_t>(std::distance(fields.begin(), fields.end())) >
          kMaxHeaderFields) {
        refused = Problem(431, "more than " + std::to_string(kMaxHeaderFields) + " header fields");
      } else {
        stream.expires_after(kReadTimeout);
        co_await http::async_read(stream, buffer, parser,
                                  asio::redirect_error(asio::use_awaitable, error));
      }
    }
    if (error == http::error::header_limit || error == http::error::buffer_overflow) {
      refused = Problem(431, "the request's headers are larger than " +
                                 std::to_string(kMaxHeaderBytes) + " bytes");
    } else if (error == http::error::body_limit) {
      refused = Problem(
          413, "the request's body is larger than " + std::to_string(kMaxBodyBytes) + " bytes");
    } else if (error) {
      break;
    }
    if (refused) {
      refused->keep_alive(false);
      refused->prepare_payload();
      stream.expires_after(kWriteTimeout);
      co_await http::async_write(stream, *refused,
                                 asio::redirect_error(asio::use_awaitable, error));
      break;
    }
    const Request request = parser.release();
    if (request.method() == http::verb::get && request.target() == "/api/v1/events") {
      co_await Events(stream, request);
      break;
    }
    Response response = co_await Handle(request);
    response.keep_alive(request.keep_alive() && !closing_);
    response.prepare_payload();
    stream.expires_after(kWriteTimeout);
    co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, error));
    if (error || !response.keep_alive()) break;
  }
  AsioError ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.socket().close(ignored);
}

asio::awaitable<void> WebServer::Events(beast::tcp_stream& stream, const Request& request) {
  AsioError error;
  const Caller caller = Identify(request);
  std::optional<Response> refused = Refusal(request, caller);
  std::shared_ptr<EventHub::Reader> reader;
  if (!refused) {
    reader = hub_.Join();
    if (!reader) {
      refused = Problem(
          503, "more than " + std::to_string(kMaxEventReaders) + " readers of the event stream");
    }
  }
  if (refused) {
    refused->keep_alive(false);
    refused->prepare_payload();
    stream.expires_after(kWriteTimeout);
    co_await http::async_write(stream, *refused, asio::redirect_error(asio::use_awaitable, error));
    co_return;
  }
  Response head = Reply(200, "", "text/event-stream");
  std::string text = "HTTP/1.1 200 OK\r\n";
  for (const auto& field : head.base()) {
    text += std::string(field.name_string()) + ": " + std::string(field.value()) + "\r\n";
  }
  // No length: the stream lasts until either side ends it.
  text += "Connection: close\r\n\r\nretry: 2000\n\n";
  while (reader->Open() && !closing_) {
    stream.expires_after(kWriteTimeout);
    co_await asio::async_write(stream, asio::buffer(text),
                               asio::redirect_error(asio::use_awaitable, error));
    if (error) break;
    text = co_await reader->Next(asio::steady_timer::clock_type::now() + kEventKeepAlive);
    if (text.empty()) text = ": keep-alive\n\n";
  }
  hub_.Leave(reader);
}

WebServer::Caller WebServer::Identify(const Request& request) const {
  Caller caller;
  const auto authorization = request[http::field::authorization];
  constexpr std::string_view kBearer = "Bearer ";
  if (authorization.size() > kBearer.size() &&
      Lower(authorization.substr(0, kBearer.size())) == "bearer ") {
    caller.bearer = ConstantTimeEquals(authorization.substr(kBearer.size()), token_);
  }
  if (const auto key = CookieValue(request[http::field::cookie], kSessionCookie)) {
    caller.cookie = sessions_.Valid(*key);
  }
  return caller;
}

std::optional<Response> WebServer::Refusal(const Request& request, const Caller& caller) const {
  const auto host = request[http::field::host];
  // A page of another site whose name leads here (DNS rebinding) reads nothing of a loopback
  // server: only loopback names reach it.
  if (loopback_ && !LoopbackHostName(host)) {
    return Problem(403, "this server answers only to a loopback address or localhost");
  }
  const auto method = request.method();
  if (method != http::verb::get && method != http::verb::post) {
    Response response = Problem(405, "only GET and POST");
    response.set(http::field::allow, "GET, POST");
    return response;
  }
  const std::string_view target = request.target();
  const bool api = target.substr(0, std::strlen(kApiPrefix)) == kApiPrefix;
  const bool session = target == "/api/v1/session";
  // A plant's Prometheus sends the token as a bearer when the server listens beyond loopback.
  const bool metrics = target == kMetricsPath;
  if (method == http::verb::post) {
    // A page of another site cannot start a run: a browser always says whose page posts.
    const auto origin = request[http::field::origin];
    if (!origin.empty()) {
      if (Lower(origin) != "http://" + Lower(host)) {
        return Problem(403, "a request from another site's page (Origin) is refused");
      }
    } else if (caller.cookie && !caller.bearer) {
      return Problem(403, "a request with the session cookie needs the page's own Origin");
    }
    if (!session && !caller.Authorized()) {
      Response response = Problem(401, "this request needs the token");
      response.set(http::field::www_authenticate, "Bearer");
      return response;
    }
  } else if ((api || metrics) && !session && !loopback_ && !caller.Authorized()) {
    Response response = Problem(401, "this server needs the token for every request");
    response.set(http::field::www_authenticate, "Bearer");
    return response;
  }
  return std::nullopt;
}

asio::awaitable<Response> WebServer::Handle(const Request& request) {
  const Caller caller = Identify(request);
  if (auto refused = Refusal(request, caller)) co_return *refused;
  try {
    co_return co_await Route(request, caller);
  } catch (const std::exception& error) {
    co_return Problem(500, ErrorBoxText(error.what()));
  }
}

asio::awaitable<Response> WebServer::Route(const Request& request, const Caller& caller) {
  const std::optional<std::string> decoded = PathOf(request.target());
  if (!decoded) co_return Problem(400, "the request's target is no path");
  const std::string path = *decoded;
  const bool get = request.method() == http::verb::get;
  const auto body = [&request]() { return nlohmann::json::parse(request.body(), nullptr, false); };
  const auto wrongMethod = [](const char* allowed) {
    Response response = Problem(405, std::string("only ") + allowed);
    response.set(http::field::allow, allowed);
    return response;
  };
  if (path == "/api/v1/adapters") {
    if (!get) co_return wrongMethod("GET");
    co_return JsonReply(co_await Adapters());
  }
  if (path == "/api/v1/firmware") {
    if (!get) co_return wrongMethod("GET");
    co_return JsonReply(co_await Firmware());
  }
  if (path == "/api/v1/history") {
    if (!get) co_return wrongMethod("GET");
    co_return co_await History(request);
  }
  if (path == "/api/v1/session") {
    if (get) {
      co_return JsonReply(ApiReply{
          200, {{"authenticated", caller.Authorized()}, {"reading_needs_token", !loopback_}}});
    }
    co_return OpenSession(request);
  }
  for (const RunRoute& route : kRunRoutes) {
    const std::string prefix = route.path;
    const RunKind kind = route.kind;
    if (path == prefix) {
      if (get) co_return JsonReply(ApiReply{200, runs_.State(kind)});
      const nlohmann::json fields = body();
      const ApiReply started = co_await runs_.Start(kind, fields);
      co_return JsonReply(started);
    }
    if (path == prefix + "/stop") {
      if (get) co_return wrongMethod("POST");
      co_return JsonReply(runs_.Stop(kind));
    }
  }
  if (path == kMetricsPath) {
    if (!get) co_return wrongMethod("GET");
    co_return Reply(200, metrics_.Render(), "text/plain; version=0.0.4; charset=utf-8");
  }
  if (path.starts_with(kApiPrefix)) co_return Problem(404, "no such route: " + path);
  if (!get) co_return wrongMethod("GET");
  const PageFile* page = FindPage(path);
  if (page == nullptr) co_return Reply(404, "not found\n", "text/plain; charset=utf-8");
  Response response = Reply(200, std::string(page->bytes), page->contentType);
  response.set(http::field::cache_control, "no-cache");
  co_return response;
}

Response WebServer::OpenSession(const Request& request) {
  const auto body = nlohmann::json::parse(request.body(), nullptr, false);
  if (!body.is_object() || !body.contains("token") || !body["token"].is_string() ||
      !ConstantTimeEquals(body["token"].get<std::string>(), token_)) {
    return Problem(401, "not the token");
  }
  Response response = JsonReply(ApiReply{200, {{"authenticated", true}}});
  // The page's scripts never see the key, and no other site's request carries it.
  response.set(http::field::set_cookie, std::string(kSessionCookie) + "=" + sessions_.Issue() +
                                            "; Path=/; HttpOnly; SameSite=Strict");
  return response;
}

asio::awaitable<ApiReply> WebServer::Adapters() {
  cli::RunOptions options = settings_.run;
  options.command = cli::Command::Locate;
  // The survey's own lines are not the pages' events.
  WebOutput quiet(sink_, "", true, settings_.log);
  SessionGroup group(loop_);
  cli::AdapterSession session(loop_.Io(), options, quiet);
  const SessionGroup::Enlistment enlisted(group, session);
  if (!enlisted || closing_) co_return ApiError(503, "the server is stopping");
  std::optional<cli::CommandResult> failure;
  try {
    session.Open(settings_.host, settings_.multicastInterface);
    failure = co_await session.Survey({});
  } catch (const std::exception& error) {
    failure = cli::CommandResult{cli::kExitLocalFailure, ErrorBoxText(error.what()), {}};
  }
  if (failure) co_return ApiError(502, failure->message);
  nlohmann::ordered_json adapters = nlohmann::ordered_json::array();
  for (const ReplyBytes& record : session.Answered()) {
    cli::AdapterRow row = cli::DescribeAdapter(record);
    const AdapterId id = ReadAdapterId(record, reply::kAdapterIdOffset);
    if (const auto known = session.InterfaceOf(id)) row.networkInterface = InterfaceLabel(*known);
    nlohmann::ordered_json adapter = cli::AdapterJson(row);
    if (!adapter.contains("interface")) adapter["interface"] = nullptr;
    adapters.push_back(std::move(adapter));
  }
  metrics_.AdaptersSeen(static_cast<int>(adapters.size()));
  co_return ApiReply{200, {{"adapters", std::move(adapters)}}};
}

asio::awaitable<ApiReply> WebServer::Firmware() {
  if (const auto& problem = firmware_.Problem()) co_return ApiError(500, *problem);
  const auto entries = co_await OffLoop<std::vector<FirmwareFolder::Entry>>(
      pool_, [this] { return firmware_.List(); });
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto& entry : entries) {
    files.push_back({{"name", entry.name},
                     {"size", entry.size},
                     {"sha256", entry.sha256 ? nlohmann::ordered_json(*entry.sha256) : nullptr}});
  }
  co_return ApiReply{200, {{"folder", firmware_.Path().string()}, {"files", std::move(files)}}};
}

asio::awaitable<Response> WebServer::History(const Request& request) {
#ifdef TGU_HAVE_HISTORY
  // Read in a plain function: nothing of the parsing lives across a suspension.
  const auto parsed = ReadHistoryRequest(request.target());
  if (const auto* problem = std::get_if<std::string>(&parsed)) co_return Problem(400, *problem);
  const HistoryRequest asked = std::get<HistoryRequest>(parsed);
  const history::HistoryQuery query = asked.query;
  const bool csv = asked.csv;
  if (!settings_.historyLocation || settings_.historyLocation->kind == history::HistoryKind::Off) {
    co_return Problem(404, "the history is off: nothing to list");
  }
  struct Listing {
    std::vector<history::HistoryRecord> records;
    std::optional<std::string> problem;
    std::string where;
    std::size_t spooled = 0;
  };
  const history::HistoryLocation location = *settings_.historyLocation;
  // Named, never a temporary of the co_await's expression: GCC 12 may destroy such a temporary
  // twice when it lives across the suspension.
  const auto read = [location, query] {
    Listing result;
    try {
      std::unique_ptr<history::HistoryStore> store;
      result.problem = history::OpenHistoryStore(location, store);
      if (result.problem) return result;
      // What waits in the spool for this place is listed with the rest.
      result.spooled = cli::DrainSpoolFor(location, store);
      if (!store) result.problem = history::OpenHistoryStore(location, store);
      if (result.problem) return result;
      result.problem = store->Query(query, result.records);
      result.where = store->Where();
    } catch (const std::exception& error) {
      result.problem = error.what();
    }
    return result;
  };
  const Listing listing = co_await OffLoop<Listing>(pool_, read);
  if (listing.problem) co_return Problem(500, "the history cannot be read: " + *listing.problem);
  if (csv) {
    std::string text = cli::HistoryCsvHeader() + "\r\n";
    for (const auto& record : listing.records) text += cli::HistoryCsvRow(record) + "\r\n";
    Response response = Reply(200, std::move(text), "text/csv; charset=utf-8");
    response.set(http::field::content_disposition, "attachment; filename=\"history.csv\"");
    co_return response;
  }
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  for (const auto& record : listing.records) records.push_back(cli::HistoryRecordJson(record));
  co_return JsonReply(ApiReply{200,
                               {{"records", std::move(records)},
                                {"offset", query.offset},
                                {"limit", *query.limit},
                                {"history", listing.where},
                                {"spooled", listing.spooled}}});
#else
  (void)request;
  co_return Problem(501, cli::kNoHistoryInThisBuild);
#endif
}

}  // namespace tgu::web
