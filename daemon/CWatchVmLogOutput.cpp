// Output file writing and rotation (placeholder until built).
#include "CWatchVmLog.h"

int CWatchVmLog::RotateChk(FILE*) { return 0; }
bool CWatchVmLog::SaveLastMsg(const char*, char*, size_t) { return false; }
char* CWatchVmLog::CutNewLine(char* buffer) { return buffer; }
