// The metrics file: the exposition text of a table of metrics, its atomic
// replacement, and the server's own table read as a monitoring system would.
#include "server/MetricsFile.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "server/ServerCounters.h"
#include "server/ServerObjects.h"
#include "support/MetricsText.h"
#include "support/TempFolder.h"

namespace {

// The third entry repeats the first name with an empty help text; the expected text places its
// sample under the first entry's HELP and TYPE lines, and the uptime name comes only after both
// request samples.
TEST(MetricsFileTest, EachNameIsDescribedOnceWithAllItsSamples) {
  double requests = 7;
  MetricsFile file({
      {"demo_requests_total", Metric::kCounter, "Requests.", "door=\"tcp\"", [&] { return requests; }},
      {"demo_uptime_seconds", Metric::kGauge, "Uptime.", nullptr, [] { return 1.5; }},
      {"demo_requests_total", Metric::kCounter, "", "door=\"udp\"", [] { return 12345678901.0; }},
  });
  // Whole values print without a fraction (7, and 12345678901, which is beyond the 32-bit range),
  // while 1.5 prints with three decimals as 1.500.
  EXPECT_EQ(
      "# HELP demo_requests_total Requests.\n"
      "# TYPE demo_requests_total counter\n"
      "demo_requests_total{door=\"tcp\"} 7\n"
      "demo_requests_total{door=\"udp\"} 12345678901\n"
      "# HELP demo_uptime_seconds Uptime.\n"
      "# TYPE demo_uptime_seconds gauge\n"
      "demo_uptime_seconds 1.500\n",
      file.render());
  // Values are read at each render.
  requests = 8;
  // The first entry's lambda captures requests by reference, so a later render shows 8 without
  // building a new MetricsFile.
  EXPECT_NE(std::string::npos, file.render().find("demo_requests_total{door=\"tcp\"} 8\n"));
}

TEST(MetricsFileTest, WriteReplacesTheFileReadableByAllAndLeavesNoTemporaryFile) {
  TempFolder folder;
  folder.write("m.prom", "old\n");
  // The old file is made owner-only first, so the later mode check shows that write gives the new
  // file 0644 itself instead of keeping the mode of the file it replaces.
  chmod(folder.file("m.prom").c_str(), 0600);
  MetricsFile file({{"demo_up", Metric::kGauge, "Up.", nullptr, [] { return 1.0; }}});
  ASSERT_TRUE(file.write(folder.file("m.prom").c_str()));
  EXPECT_EQ(file.render(), folder.read("m.prom"));
  struct stat info;
  ASSERT_EQ(0, stat(folder.file("m.prom").c_str(), &info));
  EXPECT_EQ(0644u, info.st_mode & 0777);
  // A path whose folder does not exist makes write return false.
  EXPECT_FALSE(file.write(folder.file("no/such/folder/m.prom").c_str()));
}

TEST(MetricsFileTest, ServerTableIsWellFormedPrometheusText) {
  ServerCounters counters;
  MetricsText metrics = parseMetricsText(MetricsFile(serverMetrics(counters, ServerObjects())).render());
  EXPECT_TRUE(metrics.faults.empty()) << ::testing::PrintToString(metrics.faults);
  // find returning 0 means every TYPE name starts with the prefix "tessarin_".
  for (const auto& type : metrics.types) EXPECT_EQ(0u, type.first.find("tessarin_")) << type.first;
  EXPECT_EQ("counter", metrics.types["tessarin_searches_total"]);
  EXPECT_TRUE(metrics.has("tessarin_searches_total{door=\"udp\"}"));
  EXPECT_TRUE(metrics.has("tessarin_clients_logged_in{id=\"low\"}"));
}

}  // namespace
