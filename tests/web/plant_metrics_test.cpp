// The metrics' scrape as Prometheus reads it: the counters' sums, the histogram's cumulative
// buckets, every outcome present from the start, label values escaped, and promtool's own check.
#include "web/plant_metrics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "scrape_reading.h"
#include "temp_dir.h"

namespace tgu::web {
namespace {

using cli::FleetOutcome;

using testing::Samples;

TEST(PlantMetricsTest, CountsUnitsRecordsAndDurationsAsPrometheusReadsThem) {
  PlantMetrics metrics("1.2.3", std::chrono::system_clock::time_point(std::chrono::seconds(1000)));
  auto samples = Samples(metrics.Render());
  // Every outcome is a series from the start, so a rate over it never begins with a gap.
  for (const char* outcome : {"complete", "adapter-error", "no-answer", "local-failure",
                              "interrupted", "deadline", "not-started", "skipped", "conflict"}) {
    EXPECT_EQ(samples[std::string("tgu_units_total{outcome=\"") + outcome + "\"}"], "0") << outcome;
  }
  EXPECT_EQ(samples["tgu_build_info{version=\"1.2.3\"}"], "1");
  EXPECT_EQ(samples["process_start_time_seconds"], "1000");

  metrics.UnitEnded({FleetOutcome::Complete, 1000, 3, 0.5, true});
  metrics.PossiblyStoredTwice(1);
  metrics.UnitEnded({FleetOutcome::Complete, 1000, 0, 45, true});
  metrics.UnitEnded({FleetOutcome::NoAnswer, 7, 4, 12, true});
  metrics.UnitEnded({FleetOutcome::NotStarted, 0, 0, 0, false});  // not timed
  metrics.UnitEnded({FleetOutcome::Deadline, 10, 0, 900, true});  // beyond the last bucket
  metrics.StationRunning(true);
  metrics.UnitsInProgress(2);
  metrics.AdaptersSeen(5);
  metrics.HistoryWriteFailed();
  samples = Samples(metrics.Render());
  EXPECT_EQ(samples["tgu_units_total{outcome=\"complete\"}"], "2");
  EXPECT_EQ(samples["tgu_units_total{outcome=\"no-answer\"}"], "1");
  EXPECT_EQ(samples["tgu_units_total{outcome=\"not-started\"}"], "1");
  EXPECT_EQ(samples["tgu_units_total{outcome=\"deadline\"}"], "1");
  EXPECT_EQ(samples["tgu_records_sent_total"], "2017");
  EXPECT_EQ(samples["tgu_retransmissions_total"], "7");
  EXPECT_EQ(samples["tgu_records_possibly_stored_twice_total"], "1");
  // Buckets count every run up to their bound: cumulative, as the format has them.
  EXPECT_EQ(samples["tgu_unit_duration_seconds_bucket{le=\"1\"}"], "1");
  EXPECT_EQ(samples["tgu_unit_duration_seconds_bucket{le=\"10\"}"], "1");
  EXPECT_EQ(samples["tgu_unit_duration_seconds_bucket{le=\"20\"}"], "2");
  EXPECT_EQ(samples["tgu_unit_duration_seconds_bucket{le=\"60\"}"], "3");
  EXPECT_EQ(samples["tgu_unit_duration_seconds_bucket{le=\"600\"}"], "3");
  EXPECT_EQ(samples["tgu_unit_duration_seconds_bucket{le=\"+Inf\"}"], "4");
  EXPECT_EQ(samples["tgu_unit_duration_seconds_count"], "4");
  EXPECT_EQ(samples["tgu_unit_duration_seconds_sum"], "957.5");
  EXPECT_EQ(samples["tgu_station_running"], "1");
  EXPECT_EQ(samples["tgu_station_units_in_progress"], "2");
  EXPECT_EQ(samples["tgu_adapters_seen"], "5");
  EXPECT_EQ(samples["tgu_history_write_failures_total"], "1");
  // The counters outlive a station: stopping it changes only the gauge.
  metrics.StationRunning(false);
  samples = Samples(metrics.Render());
  EXPECT_EQ(samples["tgu_station_running"], "0");
  EXPECT_EQ(samples["tgu_units_total{outcome=\"complete\"}"], "2");
}

TEST(PlantMetricsTest, LabelValuesAreEscapedAsTheTextFormatAsks) {
  const std::pair<const char*, const char*> cases[] = {
      {"1.2.3", "1.2.3"}, {"a\"b", "a\\\"b"}, {"a\\b", "a\\\\b"}, {"a\nb", "a\\nb"}};
  for (const auto& [value, escaped] : cases) EXPECT_EQ(EscapeLabelValue(value), escaped) << value;
}

#ifndef _WIN32
// promtool, from Debian's prometheus package (on Linux), reads the scrape as Prometheus would.
TEST(PlantMetricsTest, PromtoolFindsNothingWrongWithTheScrape) {
  PlantMetrics metrics("0.9.0-\"dev\"");
  metrics.UnitEnded({FleetOutcome::Complete, 50, 1, 2.25, true});
  const testing::TempDir dir("metrics");
  EXPECT_EQ(testing::PromtoolSays(metrics.Render(), dir.Path()), "")
      << "promtool found something wrong";
}
#endif

}  // namespace
}  // namespace tgu::web
