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

// Runs command through the command processor (always the fixed Ferrilan
// query outside tests), expects "Get complete." at the start of the first
// output line and reads "address,user,password" from the second. The caller
// zero-fills serverInfo and strErrInfo; fields the line lacks stay empty and
// longer values are cut to 63 characters.
// Returns 0 when serverInfo was filled, -1 with the message in strErrInfo
// (then serverInfo is unchanged).
int getServerInfo(char* strErrInfo, ServerInfoData* serverInfo, const char* command = AgentPaths::kFerrilanGet);

#endif
