// Sizes and limits of the host tools that talk to the hypervisor host
// through esxcli: the raw IPMI bridge (Pentrix), the host connection query it
// shares with the remote syslog copier, and their message buffer.
#ifndef RAWIPMI_LIMITS_H
#define RAWIPMI_LIMITS_H

#include <cstddef>

namespace RawIpmiLimits {

// strErrInfo: the one message buffer of Pentrix and Drawvell (characters,
// terminating zero included).
constexpr size_t kErrInfoChars = 256;

// ServerInfoData fields: at most 63 characters and the terminating zero.
constexpr size_t kServerFieldChars = 64;
// Read buffer for the lines of Ferrilan's output: at most 195 characters a read.
constexpr size_t kFerrilanLineChars = 196;
// The status line that opens a successful Ferrilan query, and its length.
constexpr const char kFerrilanComplete[] = "Get complete.";
constexpr size_t kFerrilanCompleteChars = 13;

// Raw requests: data capacity of the request and response records (bytes),
// the most values after "raw" (network function, command, 254 data bytes),
// the largest value, and the most response data bytes stored.
constexpr size_t kRawDataCapacity = 512;
constexpr int kMaxRawValues = 256;
constexpr long kMaxRawValue = 255;
constexpr size_t kMaxResponseBytes = 256;
// Data bytes carried by each of "--data=" and "--data2=".
constexpr size_t kDataArgBytes = 170;
// Response bytes printed per line.
constexpr size_t kBytesPerOutputLine = 16;

// First esxcli output line read by Pentrix: two characters for the
// completion code and four for each of 256 data bytes, plus the zero.
constexpr size_t kEsxcliLineChars = 1027;
// The prefix of an esxcli answer that reports a failure on the host side.
constexpr const char kRuntimeError[] = "Runtime error:";
constexpr size_t kRuntimeErrorChars = 14;
// Buffer for the text of a code that is not in a table.
constexpr size_t kUnknownTextChars = 32;

// Deadlines of the children, in seconds from their start. A child that has
// not ended by then has its process group stopped (SIGTERM, then SIGKILL
// after the stop grace) and the run fails with its no-result message.
//
// Quorvand stops a Pentrix run after 60 s (kSelTimeoutSeconds). Pentrix's
// worst case, a hung Ferrilan or one renewal followed by a hung esxcli, is
// 15 + 5 or 20 + 5 s after a quick first answer, so Pentrix reports its own
// failure well inside that. A Ferrilan answer is local and immediate; an ipmi
// command through esxcli takes a login and one BMC request, a few seconds.
constexpr int kFerrilanTimeoutSec = 15;
constexpr int kEsxcliIpmiTimeoutSec = 20;
// A getsyslog transfer of a large log (tens of megabytes at some hundred
// kilobytes a second). The copier script fetches two logs within the
// daemon's 600 s for a sub-command: 2 x (15 + 240 + 2 x 5) s leaves room,
// so Drawvell fails on its own and removes its partial copy first.
constexpr int kEsxcliGetsyslogTimeoutSec = 240;
// Between SIGTERM and SIGKILL to a child's process group.
constexpr int kChildStopGraceSec = 5;
// How often a child that has closed its output is polled for its end, and
// how often a read that waits for output looks for a stop request
// (milliseconds).
constexpr long kChildPollMsec = 50;
constexpr long kStopCheckMsec = 100;
// Bytes read from a child's output at a time.
constexpr size_t kPipeReadBytes = 64 * 1024;

// The deadlines in use: the constants above unless a test shortened them.
struct HostToolDeadlines {
  int ferrilanSec;
  int esxcliIpmiSec;
  int esxcliGetsyslogSec;
  int stopGraceSec;
};

}  // namespace RawIpmiLimits

extern RawIpmiLimits::HostToolDeadlines gHostToolDeadlines;

#endif
