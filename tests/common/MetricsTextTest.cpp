// The health figures' text format and their file in the text-file directory.
#include "MetricsText.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Sandbox.h"

namespace {

TEST(MetricsText, FamiliesWithHelpTypeAndEscapedSamples) {
  MetricsText m;
  m.Family("x_records_total", MetricType::kCounter, "Records\\copied\nso far.");
  m.Sample(12);
  m.Family("x-bad name", MetricType::kGauge, "Odd name.");
  m.Sample("step", "a\"b\\c\nd", -3);
  EXPECT_EQ(m.Text(),
            "# HELP x_records_total Records\\\\copied\\nso far.\n"
            "# TYPE x_records_total counter\n"
            "x_records_total 12\n"
            "# HELP x_bad_name Odd name.\n"
            "# TYPE x_bad_name gauge\n"
            "x_bad_name{step=\"a\\\"b\\\\c\\nd\"} -3\n");
}

TEST(MetricsText, NamesKeepOnlyWhatPrometheusAllows) {
  const std::pair<const char*, const char*> cases[] = {
      {"ok_name:sub", "ok_name:sub"}, {"9lives", "_lives"}, {"a9", "a9"}, {"", "_"}, {"é", "__"},
  };
  for (const auto& c : cases) EXPECT_EQ(MetricName(c.first), c.second) << c.first;
}

TEST(MetricsFile, WritesOnlyIntoAnExistingDirectory) {
  testenv::TempDir dir;
  MetricsFile off("", "x.prom");
  EXPECT_EQ(off.Write("a 1\n"), kMetricsNoDirectory);
  MetricsFile missing(dir / "missing", "x.prom");
  EXPECT_EQ(missing.Write("a 1\n"), kMetricsNoDirectory);
  EXPECT_FALSE(testenv::PathExists(dir / "missing"));

  MetricsFile file(dir.path() + "/", "x.prom");
  EXPECT_EQ(file.Path(), dir / "x.prom");
  EXPECT_EQ(file.Write("a 1\n"), kMetricsWritten);
  EXPECT_EQ(file.Write("a 2\n"), kMetricsWritten);
  EXPECT_EQ(testenv::ReadText(dir / "x.prom"), "a 2\n");
  EXPECT_FALSE(testenv::PathExists(dir / "x.prom.tmp"));
  struct stat st;
  ASSERT_EQ(stat((dir / "x.prom").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // the exporter runs as a user of its own
}

// A failing write is new only at the start of a run of failures, so the
// daemon reports it once, and again after the directory recovered.
TEST(MetricsFile, AFailureIsNewOncePerRunOfFailures) {
  testenv::TempDir dir;
  MetricsFile file(dir.path(), "x.prom");
  testenv::MakeDirs(dir / "x.prom");  // a directory in the file's place: the replace fails
  EXPECT_EQ(file.Write("a 1\n"), kMetricsFailed);
  EXPECT_TRUE(file.FailureIsNew());
  EXPECT_EQ(file.Write("a 1\n"), kMetricsFailed);
  EXPECT_FALSE(file.FailureIsNew());
  EXPECT_EQ(file.Write("a 1\n"), kMetricsFailed);
  EXPECT_FALSE(file.FailureIsNew());
  rmdir((dir / "x.prom").c_str());
  EXPECT_EQ(file.Write("a 2\n"), kMetricsWritten);
  EXPECT_FALSE(file.FailureIsNew());
  unlink((dir / "x.prom").c_str());
  testenv::MakeDirs(dir / "x.prom");  // fails once more
  EXPECT_EQ(file.Write("a 3\n"), kMetricsFailed);
  EXPECT_TRUE(file.FailureIsNew());
}

}  // namespace
