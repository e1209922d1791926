// Evlarch: the health figures and their file.
#include "figures.h"

#include <cerrno>
#include <cstring>

#include "MetricsText.h"
#include "diag.h"
#include "settings.h"

EvlarchFigures gFigures;

namespace {

constexpr char kFileName[] = "velmora_evlarch.prom";

int64_t asSample(uint64_t count) { return static_cast<int64_t>(count); }

}  // namespace

std::string evlarchMetricsText(const EvlarchFigures& f, int intervalSeconds) {
  MetricsText m;
  m.Family("velmora_evlarch_entries_archived_total", MetricType::kCounter,
           "SEL entries appended to the archive file since the daemon started.");
  m.Sample(asSample(f.entriesArchived));
  m.Family("velmora_evlarch_last_pass_timestamp_seconds", MetricType::kGauge,
           "Unix time at which the last archiving pass completed; 0 before the first.");
  m.Sample(f.lastPassTime);
  m.Family("velmora_evlarch_sel_entries", MetricType::kGauge, "Entries in the SEL, as last read from the BMC.");
  m.Sample(f.selEntries);
  m.Family("velmora_evlarch_sel_free_bytes", MetricType::kGauge, "Free space of the SEL, as last read from the BMC.");
  m.Sample(f.selFreeBytes);
  m.Family("velmora_evlarch_sel_size_bytes", MetricType::kGauge,
           "Space of the SEL: its free space plus 16 bytes per entry, as last read from the BMC.");
  m.Sample(f.selSizeBytes);
  m.Family("velmora_evlarch_sel_overflow", MetricType::kGauge,
           "1 while the BMC reports that it dropped events for want of SEL space (Get SEL Info's overflow flag).");
  m.Sample(f.selOverflow ? 1 : 0);
  m.Family("velmora_evlarch_sel_erases_total", MetricType::kCounter, "Erasures of the SEL after archiving.");
  m.Sample(asSample(f.erases));
  m.Family("velmora_evlarch_tool_failures_total", MetricType::kCounter,
           "Runs of the IPMI tool that failed, time-outs included.");
  m.Sample(asSample(f.toolFailures));
  m.Family("velmora_evlarch_tool_timeouts_total", MetricType::kCounter,
           "Runs of the IPMI tool killed at the time limit.");
  m.Sample(asSample(f.toolTimeouts));
  m.Family("velmora_evlarch_interval_seconds", MetricType::kGauge,
           "Seconds of pause between two passes (the Interval preference).");
  m.Sample(intervalSeconds);
  return m.Text();
}

void publishFigures() {
  // The file follows the setting; its run of failures starts anew with it.
  static std::string directory;
  static MetricsFile file("", kFileName);
  if (directory != gMetricsDir) {
    directory = gMetricsDir;
    file = MetricsFile(directory, kFileName);
  }
  if (file.Write(evlarchMetricsText(gFigures, gInterval)) != kMetricsFailed || !file.FailureIsNew()) return;
  const int error = errno;
  DP(LV_WARNI, "publishFigures()", "figures not written.", error, "%s: %s", file.Path().c_str(), strerror(error));
}
