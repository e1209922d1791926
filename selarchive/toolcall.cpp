// Evlarch: IPMI requests through the outside tool.
//
// The tool is run by the suite's child runner (RunCaptured), directly by its
// path, in a process group of its own; the runner collects its standard
// output and error through one pipe that it drains while the tool runs, kills
// the whole group of a run that outlasts the time-out or the stop grace (a
// wrapper script's own children included) and always reaps the child. This
// unit turns how the run ended into the daemon's codes, messages and
// figures. Response values are whitespace-separated hexadecimal numbers of
// one or two digits; a reply that does not hold the required values ends
// the request with its code.
#include "toolcall.h"

#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ChildProcess.h"
#include "diag.h"
#include "figures.h"
#include "settings.h"

namespace {

constexpr size_t kNumberTextBytes = 8;  // "0x%02x"
// How the tool names the completion code of a refused request, as in
// "Unable to send RAW command (... cmd=0x42 rsp=0xc1): Invalid command".
constexpr const char kCompletionCodeTag[] = "rsp=0x";

// The cause of the last failed run (see lastToolFailure), cut to what one
// diagnostic line shows.
char gToolFailure[evlarch::kMsgBufBytes];

struct Command {
  uint8_t code;
  const char* label;        // as "tool failed." names it
  const char* paddedLabel;  // padded to 13 characters for the command line
  size_t values;         // response values required
  size_t loggedValues;   // values shown in the "response" line
  bool hasData;          // six request data bytes follow
  int parseError;
};

const Command kCommands[] = {
    {evlarch::kCmdGetSelInfo, "Get SEL Info", "Get SEL Info ", 14, 14, false, kErrParseSelInfo},
    {evlarch::kCmdReserveSel, "Reserve SEL", "Reserve SEL  ", 2, 2, false, kErrParseReserve},
    {evlarch::kCmdGetSelEntry, "Get SEL Entry", "Get SEL Entry", 18, 16, true, kErrParseEntry},
    {evlarch::kCmdClearSel, "Clear SEL", "Clear SEL    ", 1, 1, true, kErrParseClear},
};

const Command* findCommand(uint8_t code) {
  for (const Command& c : kCommands) {
    if (c.code == code) return &c;
  }
  return nullptr;
}

bool stopRequested() { return gProcessStatus == 0; }

// A failed run; one the time limit ended (not a stop request) is a time-out too.
void countFailedRun(bool outputEnded, int waited) {
  ++gFigures.toolFailures;
  if ((!outputEnded || waited == kWaitKilled) && gProcessStatus == 1) ++gFigures.toolTimeouts;
}

// Keeps the first non-empty line of the tool's output as the cause of the
// failed run; without output, how the run ended.
void keepFailure(const char* out, int status) {
  const char* line = out + std::strspn(out, "\r\n");
  const size_t length = std::strcspn(line, "\r\n");
  if (length > 0) {
    snprintf(gToolFailure, sizeof gToolFailure, "%.*s", static_cast<int>(length), line);
  } else if (WIFSIGNALED(status)) {
    snprintf(gToolFailure, sizeof gToolFailure, "ended by signal %d, no output", WTERMSIG(status));
  } else {
    snprintf(gToolFailure, sizeof gToolFailure, "exit status %d, no output", WEXITSTATUS(status));
  }
}

// The child could not be started (error: its errno): fork failed (386), or
// the tool cannot be executed, reported as a run that ended with status 243
// and no output (425).
int reportSpawnFailure(const char* path, int error) {
  ++gFigures.toolFailures;
  if (error == EAGAIN || error == ENOMEM) {
    DP(LV_ERROR, "forkExec()", "fork() call failed.", -1, "%s", "");
    return kErrFork;
  }
  snprintf(gToolFailure, sizeof gToolFailure, "%s: %s", path, strerror(error));
  DP(LV_INFO, "forkExec()", "Lower 8 bit of return value", kExecFailedStatus, "%s", "");
  DP(LV_DEBUG, "forkExec()", "child process finished normally?", 1, "%s", "yes");
  DP(LV_DEBUG, "forkExec()", "child process finished with the signal which did not do catch?", 0, "%s", "no");
  return kErrChild;
}

void reportChildStatus(int status, const char* out) {
  const bool exited = WIFEXITED(status);
  const bool signaled = WIFSIGNALED(status);
  DP(LV_INFO, "forkExec()", "Lower 8 bit of return value", exited ? WEXITSTATUS(status) : 0, "%s", out);
  DP(LV_DEBUG, "forkExec()", "child process finished normally?", exited ? 1 : 0, "%s", exited ? "yes" : "no");
  DP(LV_DEBUG, "forkExec()", "child process finished with the signal which did not do catch?", signaled ? 1 : 0,
     "%s", signaled ? "yes" : "no");
  if (signaled) {
    DP(LV_DEBUG, "forkExec()", "number of the signal which let child process finish", WTERMSIG(status), "%s", "");
  }
}

void logCommand(const Command& c, char args[][kNumberTextBytes]) {
  if (c.hasData) {
    DP(LV_DEBUG, "toolCall()", c.paddedLabel, 0, "%s %s %s %s %s %s %s %s", args[0], args[1], args[2], args[3], args[4],
       args[5], args[6], args[7]);
  } else {
    DP(LV_DEBUG, "toolCall()", c.paddedLabel, 0, "%s %s", args[0], args[1]);
  }
}

void logResponse(const Command& c, const uint8_t* response) {
  char text[3 * evlarch::kResponseBytes + 1] = "";
  size_t used = 0;
  for (size_t i = 0; i < c.loggedValues; ++i) {
    used += static_cast<size_t>(snprintf(text + used, sizeof text - used, i == 0 ? "%02x" : " %02x", response[i]));
  }
  DP(LV_DEBUG, "toolCall()", "response", 0, "%s", text);
}

}  // namespace

size_t parseToolReply(const char* text, uint8_t* values, size_t count) {
  size_t read = 0;
  const char* p = text;
  while (read < count) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
    const char* start = p;
    unsigned value = 0;
    while (std::isxdigit(static_cast<unsigned char>(*p))) {
      value = value * 16 + static_cast<unsigned>(*p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10);
      ++p;
    }
    const size_t digits = static_cast<size_t>(p - start);
    const bool endsToken = *p == '\0' || std::isspace(static_cast<unsigned char>(*p));
    if (digits == 0 || digits > 2 || !endsToken) break;
    values[read++] = static_cast<uint8_t>(value);
  }
  return read;
}

int forkExec(char* const argv[], char* out, size_t size) {
  CaptureLimits limits{static_cast<int64_t>(gToolTimeoutSec) * 1000};
  limits.stopRequested = stopRequested;
  limits.stopGraceMsec = evlarch::kToolStopGraceMs;
  limits.pollMsec = evlarch::kToolPollMs;
  limits.execFailedStatus = kExecFailedStatus;
  CapturedRun run;
  switch (RunCaptured(const_cast<const char* const*>(argv), out, size, limits, &run)) {
    case kCaptureNoPipe:
      DP(LV_ERROR, "forkExec()", "pipe() call failed.", -1, "%s", "");
      return kErrPipe;
    case kCaptureNotStarted:
      return reportSpawnFailure(argv[0], run.error);
    case kCaptureNotReaped:
      DP(LV_ERROR, "forkExec()", "waitpid() call failed.", run.waited, "%s", "");
      ++gFigures.toolFailures;
      return kErrWait;
    default:
      break;
  }
  if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) return 0;
  countFailedRun(run.outputEnded, run.waited);
  keepFailure(out, run.status);
  reportChildStatus(run.status, out);
  return kErrChild;
}

uint8_t completionCodeOf(const char* output) {
  const char* at = std::strstr(output, kCompletionCodeTag);
  if (at == nullptr) return 0;
  unsigned code = 0;
  return sscanf(at + std::strlen(kCompletionCodeTag), "%2x", &code) == 1 ? static_cast<uint8_t>(code) : 0;
}

int toolCall(uint8_t netFnLun, uint8_t command, const uint8_t data[evlarch::kRequestDataBytes],
             uint8_t response[evlarch::kResponseBytes], uint8_t* completionCode) {
  std::memset(response, 0, evlarch::kResponseBytes);
  forgetToolFailure();
  if (completionCode != nullptr) *completionCode = 0;
  const Command* c = findCommand(command);
  if (c == nullptr) return -1;  // only the four SEL requests are built
  char args[2 + evlarch::kRequestDataBytes][kNumberTextBytes];
  snprintf(args[0], kNumberTextBytes, "0x%02x", netFnLun >> 2);
  snprintf(args[1], kNumberTextBytes, "0x%02x", command);
  char raw[] = "raw";
  char* argv[4 + evlarch::kRequestDataBytes + 1] = {gCommandPath, raw, args[0], args[1]};
  size_t argc = 4;
  for (size_t i = 0; c->hasData && i < evlarch::kRequestDataBytes; ++i) {
    snprintf(args[2 + i], kNumberTextBytes, "0x%02x", data[i]);
    argv[argc++] = args[2 + i];
  }
  argv[argc] = nullptr;
  logCommand(*c, args);

  char out[evlarch::kToolOutputBytes];
  const int result = forkExec(argv, out, sizeof out);
  if (result != 0) {
    DP(LV_INFO, "toolCall()", "tool failed.", result, "\"%s\" command failed.", c->label);
    if (completionCode != nullptr) *completionCode = completionCodeOf(out);
    return result;
  }
  if (parseToolReply(out, response, c->values) < c->values) return c->parseError;
  logResponse(*c, response);
  return 0;
}

const char* lastToolFailure() { return gToolFailure; }

void forgetToolFailure() { gToolFailure[0] = '\0'; }

int getSelInfo(uint8_t response[evlarch::kResponseBytes]) {
  return toolCall(evlarch::kNetFnStorageLun0, evlarch::kCmdGetSelInfo, nullptr, response) == 0 ? 0 : kErrGetSelInfo;
}

int reserveSel(uint16_t* reservationId, uint8_t* completionCode) {
  uint8_t response[evlarch::kResponseBytes];
  if (toolCall(evlarch::kNetFnStorageLun0, evlarch::kCmdReserveSel, nullptr, response, completionCode) != 0) {
    *reservationId = 0;
    return kErrReserveSel;
  }
  *reservationId = static_cast<uint16_t>(response[0] | response[1] << 8);
  return 0;
}

int getSelEntry(uint16_t recordId, uint8_t record[evlarch::kSelRecordBytes], uint16_t* nextRecordId) {
  const uint8_t data[evlarch::kRequestDataBytes] = {
      static_cast<uint8_t>(gReservationId & 0xFF), static_cast<uint8_t>(gReservationId >> 8),
      static_cast<uint8_t>(recordId & 0xFF),       static_cast<uint8_t>(recordId >> 8),
      0x00,                                        0xFF};
  uint8_t response[evlarch::kResponseBytes];
  if (toolCall(evlarch::kNetFnStorageLun0, evlarch::kCmdGetSelEntry, data, response) != 0) {
    *nextRecordId = evlarch::kNoRecordId;
    return kErrGetSelEntry;
  }
  std::memcpy(record, response + 2, evlarch::kSelRecordBytes);
  *nextRecordId = static_cast<uint16_t>(response[0] | response[1] << 8);
  return 0;
}

int clearSel(uint8_t action, uint8_t* progress) {
  const uint8_t data[evlarch::kRequestDataBytes] = {static_cast<uint8_t>(gReservationId & 0xFF),
                                                    static_cast<uint8_t>(gReservationId >> 8),
                                                    0x43,
                                                    0x4C,
                                                    0x52,
                                                    action};
  uint8_t response[evlarch::kResponseBytes];
  if (toolCall(evlarch::kNetFnStorageLun0, evlarch::kCmdClearSel, data, response) != 0) {
    *progress = 0;
    return kErrClearSel;
  }
  *progress = response[0];
  return 0;
}
