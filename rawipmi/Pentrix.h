// Pentrix, the raw IPMI bridge: sends one raw IPMI request to the host's BMC
// through esxcli ("ipmi command" on the host) and prints the response.
// Command line: Pentrix raw <netfn> <cmd> [data]..., values in hexadecimal.
#ifndef RAWIPMI_PENTRIX_H
#define RAWIPMI_PENTRIX_H

#include <cstdint>
#include <cstdio>

#include "AgentPaths.h"
#include "RawIpmiLimits.h"
#include "ServerInfo.h"

struct RawRequestData {
  uint8_t netfn;
  uint8_t cmd;
  uint16_t dataLen;
  uint8_t data[RawIpmiLimits::kRawDataCapacity];
};

struct RawResponseData {
  uint8_t completionCode;
  uint16_t dataLen;
  uint8_t data[RawIpmiLimits::kRawDataCapacity];
};

// One row of a code table; a table ends with a row whose str is null.
struct ValStr {
  uint16_t val;
  const char* str;
};

// The IPMI completion codes with their texts.
extern const ValStr completion_code_vals[];

// The text of the first row of vs with val, or "Unknown (0x%x)" formatted
// into a static buffer that the next call overwrites.
const char* val2str(uint16_t val, const ValStr* vs);

// Reads "raw", the network function, the command and the data bytes from the
// command line into request. Returns 0; -1 usage; -2 a value out of range;
// -3 a non-hexadecimal character; -4 more than 256 values. Writes the
// message of a failure into strErrInfo.
int getArgument(int argc, char* argv[], RawRequestData* request, char* strErrInfo);

// Runs esxcli with the request and reads the response from its first output
// line. When esxcli answers "Runtime error:", the session file is deleted
// and esxcli runs once more to save a new session. The host password goes to
// esxcli in its environment (VI_PASSWORD), never on its command line. Each
// run has gHostToolDeadlines.esxcliIpmiSec seconds; an esxcli that is cut
// short by it (its process group is then stopped) or that does not exit with
// status 0 gives the no-result message, after any message about its line.
// Returns 0 with response filled, -1 with the message in strErrInfo.
int invokeEsxcli(char* strErrInfo, const ServerInfoData* serverInfo, const RawRequestData* request,
                 RawResponseData* response, const char* sessionFile = AgentPaths::kPentrixSessionFile);

// The parse of esxcli's first output line: drops one trailing line feed,
// checks that the line opens with a completion code and reads "cc, xx, ..."
// into response (at most 256 data bytes, low 8 bits of each piece). Returns
// 0, or -1 with the message in strErrInfo.
int parseEsxcliReply(char* strErrInfo, char* line, RawResponseData* response);

// Prints the response data bytes (exit status 0) or, for a completion code
// other than 0, the unable-to-send line (exit status 1). Returns the status.
int printResponse(FILE* out, const RawRequestData& request, const RawResponseData& response);

// The whole program: returns the exit status.
int pentrixMain(int argc, char* argv[]);

#endif
