#pragma once
// The runs a server starts on its loop: one station (program --all --watch) or one fleet run at a
// time, each a coroutine beside the connections, stopped on its own from a page. What a page shows
// of the run (its state, the adapters running, the rows of those that ended) is kept here, and
// the last run's rows stay until the next one starts.
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fleet/fleet_history.h"
#include "fleet/fleet_report.h"
#include "fleet/fleet_run.h"
#include "session/session_loop.h"
#include "web/firmware_folder.h"
#include "web/plant_metrics.h"
#include "web/serve_settings.h"
#include "web/web_output.h"

namespace tgu::web {

using cli::SessionGroup;
using cli::SessionLoop;

// A reply of the API: an HTTP status and a JSON body.
struct ApiReply {
  int status = 200;
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
};
ApiReply ApiError(int status, const std::string& message);

enum class RunKind { Station, Fleet };

class RunService {
 public:
  RunService(SessionLoop& loop, const ServeSettings& settings, const FirmwareFolder& firmware,
             std::shared_ptr<EventSink> sink, PlantMetrics& metrics);
  ~RunService();

  // The fields of a start request; the run's reply (202 when it started).
  asio::awaitable<ApiReply> Start(RunKind kind, const nlohmann::json& request);
  ApiReply Stop(RunKind kind);
  nlohmann::ordered_json State(RunKind kind) const;
  // Stops the run, if any, and waits until it has ended.
  asio::awaitable<void> Close();
  // An event of the run's output, for the state kept here.
  void Observe(const nlohmann::ordered_json& event);

  static constexpr std::size_t kKeptResults = 1000;

 private:
  struct Active;
  struct Running {
    std::uint64_t recordsSent = 0;
    std::uint64_t recordsTotal = 0;
    double bytesPerSecond = 0;
    int attempt = 1;
  };
  void Recorded(const cli::ReportRow& row);
  asio::awaitable<void> Execute(std::shared_ptr<Active> active);

  SessionLoop& loop_;
  const ServeSettings& settings_;
  const FirmwareFolder& firmware_;
  std::shared_ptr<EventSink> sink_;
  PlantMetrics& metrics_;
  std::set<std::string> present_;  // the station's adapters on the fixture, for the metrics
  WebOutput output_;  // lives as long as the server: the history's late news may reach it
  std::shared_ptr<Active> active_;
  std::unique_ptr<asio::steady_timer> ended_;  // cancelled when the active run ends

  // What the last run showed, kept after it ended.
  std::optional<RunKind> kind_;
  std::string firmware_name_;
  std::optional<std::string> batch_;  // the run's work order, if it has one
  std::string sha256_;
  std::string started_;
  std::map<std::string, Running> running_;
  std::deque<cli::ReportRow> rows_;
  int passed_ = 0;
  int failed_ = 0;
  std::optional<nlohmann::ordered_json> result_;
};

}  // namespace tgu::web
