// The log-watch daemon's health figures as Prometheus text.
#include "QuorvandFigures.h"

#include "MetricsText.h"

namespace {

// Label values of FailedStep, in its order.
const char* const kStepNames[] = {"disk_space", "configuration", "fetch",  "reformat",
                                  "merge",      "read",          "output", "resume_state"};
static_assert(sizeof kStepNames / sizeof kStepNames[0] == static_cast<size_t>(FailedStep::kCount),
              "one label value per step");

int64_t AsSample(uint64_t count) { return static_cast<int64_t>(count); }

}  // namespace

std::string QuorvandMetricsText(const QuorvandFigures& f) {
  MetricsText m;
  m.Family("velmora_quorvand_monitoring", MetricType::kGauge,
           "1 while the monitoring loop copies the forwarded syslog, 0 once it has stopped.");
  m.Sample(f.monitoring ? 1 : 0);
  m.Family("velmora_quorvand_records_copied_total", MetricType::kCounter,
           "Records written to the agent syslog output file since the daemon started.");
  m.Sample(AsSample(f.recordsCopied));
  m.Family("velmora_quorvand_copied_bytes_total", MetricType::kCounter,
           "Bytes of the records written to the agent syslog output file since the daemon started.");
  m.Sample(AsSample(f.bytesCopied));
  m.Family("velmora_quorvand_last_cycle_timestamp_seconds", MetricType::kGauge,
           "Unix time at which the last monitoring cycle completed; 0 before the first.");
  m.Sample(f.lastCycleTime);
  m.Family("velmora_quorvand_behind_bytes", MetricType::kGauge,
           "Bytes of the forwarded syslog file beyond the place copied to, as of the last cycle.");
  m.Sample(f.behindBytes);
  m.Family("velmora_quorvand_forwarded_rotations_total", MetricType::kCounter,
           "Rotations of the forwarded syslog file that the monitoring loop followed.");
  m.Sample(AsSample(f.forwardedRotations));
  m.Family("velmora_quorvand_output_rotations_total", MetricType::kCounter,
           "Rotations of the agent syslog output file.");
  m.Sample(AsSample(f.outputRotations));
  m.Family("velmora_quorvand_failures_total", MetricType::kCounter,
           "Failures that stopped the daemon, by the step that failed.");
  for (int i = 0; i < static_cast<int>(FailedStep::kCount); ++i) m.Sample("step", kStepNames[i], AsSample(f.failures[i]));
  m.Family("velmora_quorvand_watch_interval_seconds", MetricType::kGauge,
           "Seconds between two monitoring cycles (the WatchInterval setting).");
  m.Sample(f.watchIntervalSeconds);
  return m.Text();
}
