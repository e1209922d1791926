// Evlarch: IPMI requests through the outside tool.
//
// The tool is started by the suite's child runner, directly by its path, in
// a process group of its own; its standard output and error share one pipe,
// which is always drained to the end so the tool never blocks on a full
// pipe. A run that outlasts the time-out has its whole process group killed
// (a wrapper script's own children included), and the child is always
// reaped. Response values are whitespace-separated hexadecimal numbers of
// one or two digits; a reply that does not hold the required values ends
// the request with its code.
#include "toolcall.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "ChildProcess.h"
#include "diag.h"
#include "figures.h"
#include "settings.h"

namespace {

constexpr size_t kReadChunkBytes = 256;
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

// Closes a descriptor once, on every path.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

int64_t nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads the pipe until its end or the deadline, keeping the first size - 1
// bytes. A stop request (seen within one tick) brings the deadline to at
// most kToolStopGraceMs away: a tool about to answer still does, a slow one
// is ended soon. True when the end of the output was reached in time.
bool drainOutput(int fd, int64_t* deadline, char* out, size_t size) {
  size_t stored = 0;
  char chunk[kReadChunkBytes];
  bool ended = false;
  bool stopSeen = false;
  for (;;) {
    if (gProcessStatus == 0 && !stopSeen) {
      stopSeen = true;
      *deadline = std::min(*deadline, nowMs() + evlarch::kToolStopGraceMs);
    }
    const int64_t left = *deadline - nowMs();
    if (left <= 0) break;
    struct pollfd pfd = {fd, POLLIN, 0};
    const int ready = poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left, evlarch::kTickMs)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ended = got == 0;
      break;
    }
    const size_t keep = stored + 1 < size ? std::min(static_cast<size_t>(got), size - 1 - stored) : 0;
    std::memcpy(out + stored, chunk, keep);
    stored += keep;
  }
  if (size > 0) out[stored] = '\0';
  return ended;
}

// Waits for the child until the deadline, which a stop request brings to at
// most kToolStopGraceMs away as in drainOutput (a tool that closed its
// output early may still run), then kills its process group at once. The
// runner's result.
int waitForChild(ChildProcess* child, int64_t deadline, bool outputEnded) {
  int exitCode = 0;
  bool stopSeen = false;
  while (outputEnded) {
    if (gProcessStatus == 0 && !stopSeen) {
      stopSeen = true;
      deadline = std::min(deadline, nowMs() + evlarch::kToolStopGraceMs);
    }
    const int polled = PollProcess(child, &exitCode);
    if (polled != 0) return polled > 0 ? kWaitEnded : kWaitFailed;
    const int64_t left = deadline - nowMs();
    if (left <= 0) break;
    WaitMsec(static_cast<long>(std::min<int64_t>(left, evlarch::kToolPollMs)));
  }
  RunLimits limits{-1};  // stopped at the first poll
  limits.graceSec = 0;   // no SIGTERM phase: the request has failed already
  limits.pollMsec = evlarch::kToolPollMs;
  return WaitProcessWithin(child, &exitCode, limits);
}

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

// The child could not be started: fork failed (386), or the tool cannot be
// executed, reported as a run that ended with status 243 (425).
int reportSpawnFailure(const char* path, char* out, size_t size) {
  ++gFigures.toolFailures;
  if (errno == EAGAIN || errno == ENOMEM) {
    DP(LV_ERROR, "forkExec()", "fork() call failed.", -1, "%s", "");
    return kErrFork;
  }
  snprintf(gToolFailure, sizeof gToolFailure, "%s: %s", path, strerror(errno));
  if (size > 0) out[0] = '\0';
  DP(LV_INFO, "forkExec()", "Lower 8 bit of return value", kExecFailedStatus, "%s", out);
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
  if (size > 0) out[0] = '\0';
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    DP(LV_ERROR, "forkExec()", "pipe() call failed.", -1, "%s", "");
    return kErrPipe;
  }
  Fd readEnd(ends[0]), writeEnd(ends[1]);
  ChildProcess* child = SpawnProcessArgv(const_cast<const char* const*>(argv), -1, writeEnd.get(), writeEnd.get(),
                                         kExecFailedStatus);
  writeEnd.reset();
  if (child == nullptr) return reportSpawnFailure(argv[0], out, size);
  int64_t deadline = nowMs() + static_cast<int64_t>(gToolTimeoutSec) * 1000;
  const bool outputEnded = drainOutput(readEnd.get(), &deadline, out, size);
  readEnd.reset();
  const int waited = waitForChild(child, deadline, outputEnded);
  const int status = child->status;
  const bool reaped = child->reaped;
  FreeProcess(child);
  if (waited == kWaitFailed || !reaped) {
    DP(LV_ERROR, "forkExec()", "waitpid() call failed.", waited, "%s", "");
    ++gFigures.toolFailures;
    return kErrWait;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  countFailedRun(outputEnded, waited);
  keepFailure(out, status);
  reportChildStatus(status, out);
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
