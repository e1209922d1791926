// Evlarch: storage and defaults of the process-wide settings, and the
// interruptible wait that the main loop and the erase steps share.
#include "settings.h"

#include <time.h>

#include "AgentPaths.h"
#include "TextBound.h"

unsigned gOutputLevel = evlarch::kStartOutputLevel;
int gInterval = evlarch::kDefaultIntervalSec;
int gCommandRetry = evlarch::kDefaultCommandRetry;
int gCommandWait = evlarch::kDefaultCommandWaitMs;
char gCommandPath[evlarch::kPathBytes] = "/usr/bin/ipmitool";
unsigned gMaxSelSpace = evlarch::kMaxSelSpacePercent;
unsigned gMaxClearRecords = evlarch::kMaxClearRecords;
unsigned gMaxSelRecord = evlarch::kMaxSelRecord;
int gSelClearCount = evlarch::kSelClearCount;
int gToolTimeoutSec = evlarch::kToolTimeoutSec;
char gMetricsDir[evlarch::kPathBytes] = "";
int gEventLines = 1;
uint16_t gReservationId = 0;
volatile sig_atomic_t gProcessStatus = 1;

void setDefaultSettings() {
  gInterval = evlarch::kDefaultIntervalSec;
  gCommandRetry = evlarch::kDefaultCommandRetry;
  gCommandWait = evlarch::kDefaultCommandWaitMs;
  copyBounded(gCommandPath, sizeof gCommandPath, evlarch::kDefaultToolPath);
  gMaxSelSpace = evlarch::kMaxSelSpacePercent;
  gMaxClearRecords = evlarch::kMaxClearRecords;
  gMaxSelRecord = evlarch::kMaxSelRecord;
  gSelClearCount = evlarch::kSelClearCount;
  gToolTimeoutSec = evlarch::kToolTimeoutSec;
  copyBounded(gMetricsDir, sizeof gMetricsDir, AgentPaths::kMetricsTextfileDir);
  gEventLines = 1;
}

void waitTicks(int ticks) {
  // tv_nsec must stay below 1000000000: a 100 ms tick gives 100000000, but a tick of a full second
  // would make nanosleep fail and the loop not wait.
  const struct timespec tick = {0, evlarch::kTickMs * 1000000L};
  // A handled signal ends nanosleep early and the rest of that tick is dropped, so a stop request
  // is noticed promptly and other signals only shorten the wait.
  for (int i = 0; i < ticks && gProcessStatus == 1; ++i) nanosleep(&tick, nullptr);
}
