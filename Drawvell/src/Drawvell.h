// Drawvell, the remote syslog copier: fetches one log file from the
// hypervisor host through esxcli ("getsyslog com" on the host) and writes its
// content to a local file or to standard output.
// Command line: Drawvell -i <input file path> [-o <output file path>]
#ifndef DRAWVELL_H
#define DRAWVELL_H

#include <cstddef>

#include "RawIpmiLimits.h"
#include "ServerInfo.h"

namespace DrawvellLimits {
// RequestData paths: at most 511 characters and the terminating zero; a
// longer -i or -o value is refused with the usage text.
constexpr size_t kPathChars = 512;
// The status line that opens esxcli's output, and its length.
constexpr const char kGetsyslogStart[] = "getsyslog start";
constexpr size_t kGetsyslogStartChars = 15;
// Bytes moved per read while copying the file's content.
constexpr size_t kCopyBlockBytes = 64 * 1024;
}  // namespace DrawvellLimits

struct RequestData {
  char infile[DrawvellLimits::kPathChars];
  char outfile[DrawvellLimits::kPathChars];  // empty: standard output
};

struct ArgInfo {
  RequestData* reqData;
  char* strErrInfo;
};

// Parses the options ("i:o:"). -i exactly once, -o at most once; anything
// else, or a path that does not fit RequestData, gives the usage text.
// Returns 0, or -1 with the message in argInfo->strErrInfo.
int getArgument(int argc, char* argv[], ArgInfo* argInfo);

// Runs esxcli to print the host's file and copies every output line after
// the "getsyslog start" line to the output file (created or emptied) or to
// standard output. The host password goes to esxcli in its environment
// (VI_PASSWORD), never on its command line. esxcli has
// gHostToolDeadlines.esxcliGetsyslogSec seconds; one cut short by that
// deadline (its process group is then stopped) or by a stop signal, or one
// that does not exit with status 0, fails the copy with the no-result
// message. A failed write or a failed esxcli removes the partial output
// file. Returns 0, or -1 with the message in strErrInfo.
int invokeEsxcli(char* strErrInfo, const ServerInfoData* serverInfo, const RequestData* reqData);

// The whole program: returns the exit status.
int drawvellMain(int argc, char* argv[]);

#endif
