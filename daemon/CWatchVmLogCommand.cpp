// Sub-commands (placeholder until built): fetching the host's vmkernel logs
// is not part of this program yet, so the sequence ends at that step.
#include "CWatchVmLog.h"

bool CWatchVmLog::ExecSubCommand(const char*, char* const[]) { return false; }
void CWatchVmLog::SleepMsec(long) {}
bool CWatchVmLog::GetHypervisorLog() { return false; }
bool CWatchVmLog::ReformMsgFormat() { return false; }
