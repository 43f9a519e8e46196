// /metrics end to end: a scrape taken after a station programmed units, read by promtool, and a
// real Prometheus scraping the server during a station and answering for the units it counted.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "history_end_to_end.h"
#include "prometheus_server.h"
#include "random_bytes.h"
#include "scrape_reading.h"
#include "serve_end_to_end.h"

namespace tgu::testing {
namespace {

class MetricsEndToEnd : public ServeEndToEnd {
 protected:
  // Units that arrive one after another on the simulator, and the station programming them.
  void StartStation(const char* simAddress, const char* serveAddress,
                    const std::vector<std::string>& ids, int records) {
    std::vector<std::string> sim = AdapterOptions(ids);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      sim.insert(sim.end(), {"--appear-after",
                             ids[i] + "=" + std::to_string(0.3 + 0.2 * static_cast<double>(i))});
    }
    ASSERT_NO_FATAL_FAILURE(StartSim(simAddress, sim));
    WriteFile("firmware/unit.dvf", RandomBytes(24 * static_cast<std::size_t>(records), 3201));
    ASSERT_NO_FATAL_FAILURE(StartServe(serveAddress));
    const HttpReply started =
        Post("/api/v1/station",
             {{"firmware", "unit.dvf"}, {"capture", true}, {"interval", 0.1}, {"gone_after", 3}});
    ASSERT_EQ(started.status, 202) << started.body;
  }
};

TEST_F(MetricsEndToEnd, AScrapeAfterAStationProgrammedUnitsCountsThemAndPassesPromtool) {
  ASSERT_NO_FATAL_FAILURE(StartStation("127.0.32.1", "127.0.32.2", {"0D01", "0D02", "0D03"}, 30));
  const nlohmann::json state =
      AwaitStation([](const nlohmann::json& s) { return s["passed"] == 3; });
  ASSERT_EQ(state["passed"], 3) << state.dump();

  // Reading needs no token on loopback, as every other GET there.
  const HttpReply scrape = Get("/metrics");
  ASSERT_EQ(scrape.status, 200) << scrape.body;
  EXPECT_EQ(scrape.Header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  auto samples = Samples(scrape.body);
  EXPECT_EQ(samples["tgu_units_total{outcome=\"complete\"}"], "3");
  EXPECT_EQ(samples["tgu_units_total{outcome=\"adapter-error\"}"], "0");
  EXPECT_EQ(samples["tgu_records_sent_total"], "90");
  EXPECT_EQ(samples["tgu_unit_duration_seconds_count"], "3");
  EXPECT_EQ(samples["tgu_station_running"], "1");
  EXPECT_EQ(samples["tgu_station_units_in_progress"], "0");
  EXPECT_EQ(samples["tgu_adapters_seen"], "3");
  EXPECT_EQ(samples["tgu_history_write_failures_total"], "0");
  EXPECT_EQ(samples.count("process_start_time_seconds"), 1U);
  // No series names an adapter: their number would grow with every unit a line ever made.
  for (const char* id : {"0D01", "0D02", "0D03"}) EXPECT_FALSE(Contains(scrape.body, id)) << id;
  EXPECT_EQ(PromtoolSays(scrape.body, dir_), "");

  // The counters outlive the station; only its gauge says it stopped.
  ASSERT_EQ(Post("/api/v1/station/stop", nlohmann::json::object()).status, 202);
  AwaitStation([](const nlohmann::json& s) { return s["state"] == "idle"; });
  samples = Samples(Get("/metrics").body);
  EXPECT_EQ(samples["tgu_station_running"], "0");
  EXPECT_EQ(samples["tgu_units_total{outcome=\"complete\"}"], "3");
  ASSERT_EQ(Post("/api/v1/station", {{"firmware", "unit.dvf"}, {"interval", 0.1}}).status, 202);
  samples = Samples(Get("/metrics").body);
  EXPECT_EQ(samples["tgu_station_running"], "1");
  EXPECT_EQ(samples["tgu_units_total{outcome=\"complete\"}"], "3");
  EXPECT_EQ(Post("/metrics", nlohmann::json::object()).status, 405);
}

TEST_F(MetricsEndToEnd, ARealPrometheusScrapingTheStationReadsItsUnitsBack) {
  ASSERT_NO_FATAL_FAILURE(StartStation("127.0.32.3", "127.0.32.4", {"0D11", "0D12"}, 20));
  PrometheusServer prometheus(server_);
  ASSERT_TRUE(prometheus.Ready()) << prometheus.Log();
  const nlohmann::json state =
      AwaitStation([](const nlohmann::json& s) { return s["passed"] == 2; });
  ASSERT_EQ(state["passed"], 2) << state.dump();
  const auto complete =
      prometheus.AwaitValue("tgu_units_total{outcome=\"complete\"}", "2", std::chrono::seconds(30));
  ASSERT_TRUE(complete) << "Prometheus never had the series\n" << prometheus.Log();
  EXPECT_EQ(*complete, "2") << prometheus.Log();
  EXPECT_EQ(prometheus.AwaitValue("tgu_station_running", "1", std::chrono::seconds(10)), "1");
  EXPECT_EQ(prometheus.AwaitValue("up{job=\"tgu-station\"}", "1", std::chrono::seconds(10)), "1");
}

}  // namespace
}  // namespace tgu::testing
