// Evlarch: the daemon's health figures, counted from the process's start
// and written after every pass as velmora_evlarch.prom into the text-file
// directory of the host's node exporter, for a central monitor to see that
// passes stopped completing, that the tool fails, or that the SEL fills.
#ifndef EVLARCH_FIGURES_H
#define EVLARCH_FIGURES_H

#include <cstdint>
#include <string>

#include "EvlarchLimits.h"

struct EvlarchFigures {
  uint64_t entriesArchived = 0;  // SEL entries appended to the archive
  int64_t lastPassTime = 0;      // end of the last completed pass (Unix seconds), 0: none yet
  // The SEL as Get SEL Info last reported it.
  unsigned selEntries = 0;
  unsigned selFreeBytes = 0;
  unsigned selSizeBytes = 0;  // free space plus the space its entries use
  bool selOverflow = false;   // the BMC's overflow flag: it dropped events
  uint64_t erases = 0;        // completed erasures of the SEL
  uint64_t toolFailures = 0;  // tool runs that failed (time-outs included)
  uint64_t toolTimeouts = 0;  // tool runs killed at the time limit
};

extern EvlarchFigures gFigures;

// The figures in the Prometheus text format.
std::string evlarchMetricsText(const EvlarchFigures& figures, int intervalSeconds);
// Writes them into gMetricsDir (settings.h) when it exists; an empty
// gMetricsDir turns them off. A failed write is reported
// once (until a write succeeds again) and changes nothing else.
void publishFigures();

#endif
