// The health figures' text format and their file in the text-file directory.
#include "MetricsText.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Sandbox.h"

namespace {

// Figures of a made-up daemon: a flag, an unsigned and a signed count,
// and an array with one count per label value.
struct Figures {
  bool running;
  uint64_t copied;
  int delta;
  uint64_t byStep[3];
};

const char* const kSteps[] = {"a\"b\\c\nd", "fetch", "read"};

using Read = MetricReaders<Figures>;

const MetricFigure<Figures> kTable[] = {
    {"x_records_total", MetricType::kCounter, "Records\\copied\nso far.", Read::Field<&Figures::copied>},
    {"x_running", MetricType::kGauge, "Flag.", Read::Field<&Figures::running>},
    {"x-bad name", MetricType::kGauge, "Odd name.", Read::Field<&Figures::delta>},
    {"x_failures_total", MetricType::kCounter, "By step.", Read::Element<&Figures::byStep>,
     LabelledBy("the step", kSteps)},
};

// Every figure in the table's order, each sample read from the figures,
// names reduced and help and label values escaped.
TEST(MetricsText, RendersATableInItsOrder) {
  const Figures figures{true, 12, -3, {7, 0, 1}};
  EXPECT_EQ(MetricsText(kTable, figures),
            "# HELP x_records_total Records\\\\copied\\nso far.\n"
            "# TYPE x_records_total counter\n"
            "x_records_total 12\n"
            "# HELP x_running Flag.\n"
            "# TYPE x_running gauge\n"
            "x_running 1\n"
            "# HELP x_bad_name Odd name.\n"
            "# TYPE x_bad_name gauge\n"
            "x_bad_name -3\n"
            "# HELP x_failures_total By step.\n"
            "# TYPE x_failures_total counter\n"
            "x_failures_total{the_step=\"a\\\"b\\\\c\\nd\"} 7\n"
            "x_failures_total{the_step=\"fetch\"} 0\n"
            "x_failures_total{the_step=\"read\"} 1\n");
  const Figures idle{false, 0, 0, {}};
  EXPECT_NE(MetricsText(kTable, idle).find("\nx_running 0\n"), std::string::npos);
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
