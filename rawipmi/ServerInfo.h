// The host connection query: asks the sibling tool Ferrilan for the address,
// user name and password of the hypervisor host. Shared by the raw IPMI
// bridge (Pentrix) and the remote syslog copier (Drawvell).
#ifndef RAWIPMI_SERVER_INFO_H
#define RAWIPMI_SERVER_INFO_H

#include "AgentPaths.h"
#include "RawIpmiLimits.h"

struct ServerInfoData {
  char ipAddress[RawIpmiLimits::kServerFieldChars];
  char username[RawIpmiLimits::kServerFieldChars];
  char password[RawIpmiLimits::kServerFieldChars];
};

// Runs command (always the fixed Ferrilan query outside tests; split at
// blanks, no command processor, no PATH search) with a deadline of
// gHostToolDeadlines.ferrilanSec, expects "Get complete." at the start of
// the first output line and reads "address,user,password" from the second.
// The caller zero-fills serverInfo and strErrInfo; fields the line lacks
// stay empty and longer values are cut to 63 characters. The tool's exit
// status is not looked at, but a tool still running at the deadline has its
// process group stopped and the query fails with the no-result message.
// Returns 0 when serverInfo was filled, -1 with the message in strErrInfo
// (then serverInfo is unchanged).
int getServerInfo(char* strErrInfo, ServerInfoData* serverInfo, const char* command = AgentPaths::kFerrilanGet);

// The query's parse of the tool's first two lines, as read (at most 195
// characters each, a trailing line feed included when there was one); a null
// line stands for one the output did not have. Returns 0 with serverInfo
// filled, or -1 with the message in strErrInfo.
int parseServerInfoLines(char* strErrInfo, const char* statusLine, const char* connectionLine,
                         ServerInfoData* serverInfo);

#endif
