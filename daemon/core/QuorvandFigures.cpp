// The log-watch daemon's health figures as Prometheus text: the table of
// its figures, in the file's order.
#include "QuorvandFigures.h"

#include "MetricsText.h"

namespace {

// Label values of FailedStep, in its order.
const char* const kStepNames[] = {"disk_space", "configuration", "fetch",  "reformat",
                                  "merge",      "read",          "output", "resume_state"};
static_assert(sizeof kStepNames / sizeof kStepNames[0] == static_cast<size_t>(FailedStep::kCount),
              "one label value per step");

using Read = MetricReaders<QuorvandFigures>;

const MetricFigure<QuorvandFigures> kFigures[] = {
    {"velmora_quorvand_monitoring", MetricType::kGauge,
     "1 while the monitoring loop copies the forwarded syslog, 0 once it has stopped.",
     Read::Field<&QuorvandFigures::monitoring>},
    {"velmora_quorvand_records_copied_total", MetricType::kCounter,
     "Records written to the agent syslog output file since the daemon started.",
     Read::Field<&QuorvandFigures::recordsCopied>},
    {"velmora_quorvand_copied_bytes_total", MetricType::kCounter,
     "Bytes of the records written to the agent syslog output file since the daemon started.",
     Read::Field<&QuorvandFigures::bytesCopied>},
    {"velmora_quorvand_last_cycle_timestamp_seconds", MetricType::kGauge,
     "Unix time at which the last monitoring cycle completed; 0 before the first.",
     Read::Field<&QuorvandFigures::lastCycleTime>},
    {"velmora_quorvand_behind_bytes", MetricType::kGauge,
     "Bytes of the forwarded syslog file beyond the place copied to, as of the last cycle.",
     Read::Field<&QuorvandFigures::behindBytes>},
    {"velmora_quorvand_forwarded_rotations_total", MetricType::kCounter,
     "Rotations of the forwarded syslog file that the monitoring loop followed.",
     Read::Field<&QuorvandFigures::forwardedRotations>},
    {"velmora_quorvand_output_rotations_total", MetricType::kCounter, "Rotations of the agent syslog output file.",
     Read::Field<&QuorvandFigures::outputRotations>},
    {"velmora_quorvand_failures_total", MetricType::kCounter,
     "Failures that stopped the daemon, by the step that failed.", Read::Element<&QuorvandFigures::failures>,
     LabelledBy("step", kStepNames)},
    {"velmora_quorvand_watch_interval_seconds", MetricType::kGauge,
     "Seconds between two monitoring cycles (the WatchInterval setting).",
     Read::Field<&QuorvandFigures::watchIntervalSeconds>},
};

}  // namespace

std::string QuorvandMetricsText(const QuorvandFigures& figures) { return MetricsText(kFigures, figures); }
