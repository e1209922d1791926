// The monitoring loop (placeholder until built).
#include "CWatchVmLog.h"

bool CWatchVmLog::WatchVmlogProc() { return false; }
