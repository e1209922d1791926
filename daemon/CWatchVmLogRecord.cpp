// Record time stamps and resume points (placeholder until built).
#include "CWatchVmLog.h"

bool g_RefDateWarning = true;
bool g_CandDateWarning = true;

int CWatchVmLog::CompareRecordDate(const char*, const char*, const char*, const char*) { return -3; }
int CWatchVmLog::CheckDateValidity(const RecordDate&) { return -1; }
bool CWatchVmLog::ExpandLastMsgInfo(const char*, off_t*, char*, size_t) { return false; }
off_t CWatchVmLog::GetStartOffset(FILE*, const char*) { return -1; }
int CWatchVmLog::CheckOverlapMsg(const char*, const char*, const char*) { return -1; }
int CWatchVmLog::GetMsgBodyPos(const char*, int) { return 0; }
