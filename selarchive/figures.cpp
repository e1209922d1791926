// Evlarch: the health figures, the table of them in the file's order, and
// their file.
#include "figures.h"

#include <cerrno>
#include <cstring>

#include "MetricsText.h"
#include "diag.h"
#include "settings.h"

// Holds the process-wide health figures and turns them, together with the pause between passes,
// into metrics text through one table that ties each metric's name, type and help to the field it
// reads. Publishing takes the current figures, interval and directory from globals on each call,
// renders the text and hands it to a file object kept between calls. That object outlives the call
// because the decision to report a failed write depends on earlier writes.
EvlarchFigures gFigures;

namespace {

constexpr char kFileName[] = "velmora_evlarch.prom";

// What the figures are read from: the counts, and the Interval setting.
struct Reading : EvlarchFigures {
  // Wider than the int it is filled from, so the braced initialisation of a Reading involves no
  // narrowing.
  int64_t intervalSeconds;
};

using Read = MetricReaders<Reading>;

const MetricFigure<Reading> kFigures[] = {
    {"velmora_evlarch_entries_archived_total", MetricType::kCounter,
     "SEL entries appended to the archive file since the daemon started.", Read::Field<&Reading::entriesArchived>},
    {"velmora_evlarch_last_pass_timestamp_seconds", MetricType::kGauge,
     "Unix time at which the last archiving pass completed; 0 before the first.", Read::Field<&Reading::lastPassTime>},
    {"velmora_evlarch_sel_entries", MetricType::kGauge, "Entries in the SEL, as last read from the BMC.",
     Read::Field<&Reading::selEntries>},
    {"velmora_evlarch_sel_free_bytes", MetricType::kGauge, "Free space of the SEL, as last read from the BMC.",
     Read::Field<&Reading::selFreeBytes>},
    {"velmora_evlarch_sel_size_bytes", MetricType::kGauge,
     "Space of the SEL: its free space plus 16 bytes per entry, as last read from the BMC.",
     Read::Field<&Reading::selSizeBytes>},
    {"velmora_evlarch_sel_overflow", MetricType::kGauge,
     "1 while the BMC reports that it dropped events for want of SEL space (Get SEL Info's overflow flag).",
     Read::Field<&Reading::selOverflow>},
    {"velmora_evlarch_sel_erases_total", MetricType::kCounter, "Erasures of the SEL after archiving.",
     Read::Field<&Reading::erases>},
    {"velmora_evlarch_tool_failures_total", MetricType::kCounter,
     "Runs of the IPMI tool that failed, time-outs included.", Read::Field<&Reading::toolFailures>},
    {"velmora_evlarch_tool_timeouts_total", MetricType::kCounter, "Runs of the IPMI tool killed at the time limit.",
     Read::Field<&Reading::toolTimeouts>},
    {"velmora_evlarch_interval_seconds", MetricType::kGauge,
     "Seconds of pause between two passes (the Interval preference).", Read::Field<&Reading::intervalSeconds>},
};

}  // namespace

std::string evlarchMetricsText(const EvlarchFigures& f, int intervalSeconds) {
  // The base part of Reading is copied from f, so the table's readers work on a snapshot, not on
  // the caller's object.
  return MetricsText(kFigures, Reading{f, intervalSeconds});
}

void publishFigures() {
  // The file follows the setting; its run of failures starts anew with it.
  static std::string directory;
  // Both statics start with an empty directory, so they agree until the setting first differs; a
  // file object made anew per call would forget an ongoing run of failures.
  static MetricsFile file("", kFileName);
  if (directory != gMetricsDir) {
    directory = gMetricsDir;
    file = MetricsFile(directory, kFileName);
  }
  // FailureIsNew is asked only after a failed write; any other result returns here without a
  // report.
  if (file.Write(evlarchMetricsText(gFigures, gInterval)) != kMetricsFailed || !file.FailureIsNew()) return;
  // Copied before the logging call, whose argument evaluation could change errno; the one value
  // gives both code and text.
  const int error = errno;
  DP(LV_WARNI, "publishFigures()", "figures not written.", error, "%s: %s", file.Path().c_str(), strerror(error));
}
