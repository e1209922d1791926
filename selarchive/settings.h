// Evlarch: the process-wide settings and run state that every unit of the
// daemon reads. The entry (daemon.cpp) sets them at start from the defaults
// and the preferences file; the signal handler only clears gProcessStatus.
#ifndef EVLARCH_SETTINGS_H
#define EVLARCH_SETTINGS_H

#include <csignal>
#include <cstdint>

#include "EvlarchLimits.h"

extern unsigned gOutputLevel;  // level filter of DP
extern int gInterval;          // pause between passes, seconds
extern int gCommandRetry;      // attempts per pass, 0: no limit
extern int gCommandWait;       // wait between attempts and erase steps, ms
extern char gCommandPath[evlarch::kPathBytes];
extern unsigned gMaxSelSpace;
extern unsigned gMaxClearRecords;
extern unsigned gMaxSelRecord;
extern int gSelClearCount;
extern int gToolTimeoutSec;  // limit of one tool run, seconds
// The text-file directory of the health figures; empty: none written.
extern char gMetricsDir[evlarch::kPathBytes];
// 1: every archived SEL entry is logged (eventlog.h); 0: none.
extern int gEventLines;
extern uint16_t gReservationId;
extern volatile sig_atomic_t gProcessStatus;  // 1 running, 0 stop requested

// Every setting but gOutputLevel back to its default.
void setDefaultSettings();

// Waits ticks of 100 ms, checking gProcessStatus before each; ends early once
// it is 0.
void waitTicks(int ticks);

#endif
