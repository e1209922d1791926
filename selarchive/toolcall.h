// Evlarch: the IPMI tool calls. One child process of the tool per request
// (forkExec), the raw request/response layer (toolCall) and the four SEL
// requests of the daemon. Nothing is retried here.
#ifndef EVLARCH_TOOLCALL_H
#define EVLARCH_TOOLCALL_H

#include <cstddef>
#include <cstdint>

#include "EvlarchLimits.h"

enum : int {
  kErrPipe = 378,
  kErrFork = 386,
  kErrWait = 404,
  kErrChild = 425,  // not ended normally with status 0 (243: cannot execute)
  kErrParseSelInfo = 528,
  kErrParseReserve = 538,
  kErrParseEntry = 549,
  kErrParseClear = 560,
  kErrGetSelInfo = 580,
  kErrReserveSel = 598,
  kErrGetSelEntry = 623,
  kErrClearSel = 647,
};
constexpr int kExecFailedStatus = 243;

// Runs argv[0] with argv (no shell, no search path) in a process group of its
// own, its standard output and error collected into out (the first size - 1
// bytes, terminated). When the run outlasts gToolTimeoutSec, or lasts more
// than kToolStopGraceMs after a stop request (gProcessStatus 0), its whole
// process group is killed. 0 when the child exited with status 0, else 378
// (pipe), 386 (fork), 404 (its end not learned) or 425 (any other end; a
// tool that cannot be executed counts as exit status 243); reports its own
// failures.
int forkExec(char* const argv[], char* out, size_t size);

// Reads up to count values of one or two hexadecimal digits each, separated
// by white space, from the terminated text into values. Returns how many were
// read before the end of the text or the first token that is not such a
// value; values beyond that are left as they were.
size_t parseToolReply(const char* text, uint8_t* values, size_t count);

// Runs "TOOL raw NETFN CMD [6 data bytes]" and parses the response bytes into
// response (kResponseBytes, zero-filled first). 0; the code of forkExec; or
// the command's parse code (528, 538, 549, 560) when the output does not
// hold the required values.
int toolCall(uint8_t netFnLun, uint8_t command, const uint8_t data[evlarch::kRequestDataBytes],
             uint8_t response[evlarch::kResponseBytes]);

// Why the tool's last run failed, in its own words: the first line it
// printed ("Could not open device at /dev/ipmi0 ..."), else how it ended.
// Empty when the last toolCall did not fail in the tool's run (it succeeded,
// or its reply did not parse).
const char* lastToolFailure();
// Empties lastToolFailure (before a step that may fail without a tool run).
void forgetToolFailure();

// Get SEL Info into response: 0 or 580.
int getSelInfo(uint8_t response[evlarch::kResponseBytes]);
// Reserve SEL: 0 and the ID, or 598 and the ID 0.
int reserveSel(uint16_t* reservationId);
// Get SEL Entry of recordId (with gReservationId): 0, the record and the next
// ID; or 623, the next ID FFFFh and the record unchanged.
int getSelEntry(uint16_t recordId, uint8_t record[evlarch::kSelRecordBytes], uint16_t* nextRecordId);
// Clear SEL with action (AAh start, 00h status): 0 and the progress byte, or
// 647 and the progress 0.
int clearSel(uint8_t action, uint8_t* progress);

#endif
