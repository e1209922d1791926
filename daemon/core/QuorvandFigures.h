// The log-watch daemon's health figures: what a central monitor needs to
// tell that the monitor stopped, fell behind or fails at some step. They
// count from the process's start and are written, once per monitoring
// cycle and when the monitor ends, as velmora_quorvand.prom into the
// text-file directory of the host's node exporter.
#ifndef QUORVAND_FIGURES_H
#define QUORVAND_FIGURES_H

#include <cstdint>
#include <string>

// The steps whose failure ends the daemon, as the label "step" names them.
enum class FailedStep { kDiskSpace, kConfiguration, kFetch, kReformat, kMerge, kRead, kOutput, kResumeState, kCount };

struct QuorvandFigures {
  bool monitoring = false;         // the monitoring loop runs
  uint64_t recordsCopied = 0;      // records written to the output file
  uint64_t bytesCopied = 0;        // their bytes
  int64_t lastCycleTime = 0;       // end of the last completed cycle (Unix seconds), 0: none yet
  int64_t behindBytes = 0;         // forwarded file's size less where reading of it stands
  uint64_t forwardedRotations = 0; // the forwarded file was found replaced or truncated
  uint64_t outputRotations = 0;    // the output file became its previous generation
  uint64_t failures[static_cast<int>(FailedStep::kCount)] = {};
  int64_t watchIntervalSeconds = 0;

  void Fail(FailedStep step) { ++failures[static_cast<int>(step)]; }
};

// The figures in the Prometheus text format.
std::string QuorvandMetricsText(const QuorvandFigures& figures);

// The name of the daemon's file in the text-file directory.
constexpr char kQuorvandMetricsFile[] = "velmora_quorvand.prom";

#endif
