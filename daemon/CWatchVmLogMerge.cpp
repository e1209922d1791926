// The merge of the vmkernel logs at start (placeholder until built).
#include "CWatchVmLog.h"

bool CWatchVmLog::AddVmkernelLog() { return false; }
