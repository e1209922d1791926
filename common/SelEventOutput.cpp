// BMC SEL event output of the agent common library.
#include "SelEventOutput.h"

#include <sys/stat.h>

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "AgentPaths.h"
#include "AgentRecord.h"
#include "ChildProcess.h"
#include "SettingValue.h"
#include "SyslogMessage.h"

namespace {

// IPMI values of the two request forms.
constexpr int kNetFnStorage = 0x0A;
constexpr int kCmdAddSelEntry = 0x44;
constexpr int kNetFnSensorEvent = 0x04;
constexpr int kCmdPlatformEventMessage = 0x02;

constexpr char kKrvoSection[] = "COMMON";
constexpr char kKrvoKey[] = "KRVO";

// One bridge program, in the order tried.
struct SelToolEntry {
  // The program path is also what ExecCommandWithin starts. mode only appears in messages, retries
  // counts runs after the first, and timeoutSec applies to each run separately.
  const char* program;
  int mode;
  int retries;
  int timeoutSec;
};
// Order is preference: the first entry whose file exists is used for the whole event. A later
// entry is not tried when that program runs and fails.
const SelToolEntry kSelTools[] = {
    {AgentPaths::kPentrix, kSelBridgeMode, kSelRetries, kSelTimeoutSeconds},
    {AgentPaths::kPentrixProvider, kSelBridgeMode, kSelRetries, kSelTimeoutSeconds},
};

// The bridge's output files and the reported log directory of a selector.
struct SelFiles {
  const char* stdoutPath;
  const char* stderrPath;
  const char* logDir;
};

// For an unknown selector *files stays unset, so the caller must test the result before using it.
bool FilesOf(int selector, SelFiles* files) {
  switch (selector) {
    case SYSLOG_ID_AGENT:
      *files = {AgentPaths::kSelAgentStdout, AgentPaths::kSelAgentStderr, AgentPaths::kSelAgentLogDir};
      return true;
    case SYSLOG_ID_QUORVAND:
      *files = {AgentPaths::kSelQuorvandStdout, AgentPaths::kSelQuorvandStderr, AgentPaths::kSelQuorvandLogDir};
      return true;
    default:
      return false;
  }
}

// Borrowed flag shared by all events. The pointer is kept, not the value, so the flag must outlive
// its use here; null means no stop can be requested.
const volatile sig_atomic_t* g_SelStopRequest = nullptr;

bool SelStopRequested() { return g_SelStopRequest != nullptr && *g_SelStopRequest != 0; }

// The outcome of the last run: the runner's result code and the exit code.
struct RunOutcome {
  // Both must be 0: a bridge ended by SIGTERM gives result 9 with exitCode 0, which is still a
  // failure.
  int result = 0;
  int exitCode = 0;
  bool Succeeded() const { return result == 0 && exitCode == 0; }
};

// The attribute lets the compiler check the arguments against the format, parameter 4, with the
// values starting at 5. Text longer than the buffer is cut, not overrun.
__attribute__((format(printf, 4, 5))) void Report(int selector, int level, uint32_t eventCode, const char* format,
                                                   ...) {
  char text[kSelMessageChars];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  PutSyslogMessage(selector, level, eventCode, 1, text);
}

// Step 1: the first bridge program whose file exists, or nullptr.
const SelToolEntry* FindBridgeProgram(int selector) {
  for (const SelToolEntry& tool : kSelTools) {
    struct stat st;
    const int found = stat(tool.program, &st) == 0 ? 0 : -1;
    Report(selector, LEVEL_INFO, EVENT_CODE_SEL_INFO, "stat(%s)=%d", tool.program, found);
    // Points into the static table, so it stays valid after the return. stat shows only that the
    // path exists; a file that cannot be executed shows up later as result 5 of the run.
    if (found == 0) return &tool;
  }
  return nullptr;
}

}  // namespace

// Makes the same choice as FindBridgeProgram but puts out no messages, so it can be asked without
// an event.
const char* SelBridgeProgram() {
  for (const SelToolEntry& tool : kSelTools) {
    struct stat st;
    if (stat(tool.program, &st) == 0) return tool.program;
  }
  return nullptr;
}

namespace {

// Step 2: what will run, and where its output goes.
void ReportRunSettings(int selector, const SelToolEntry* tool, const SelFiles& files) {
  // Runs before the caller's null check, so a missing bridge still leaves a record, with an empty
  // name and zeros.
  Report(selector, LEVEL_INFO, EVENT_CODE_SEL_INFO, "pipmicmd=%s, m_ulmode=%d, m_ulretry=%d, ultmout=%d",
         tool != nullptr ? tool->program : "", tool != nullptr ? tool->mode : 0, tool != nullptr ? tool->retries : 0,
         tool != nullptr ? tool->timeoutSec : 0);
  Report(selector, LEVEL_INFO, EVENT_CODE_SEL_INFO, "pipmiout=%s, pipmierr=%s, pologout=%s, pipmilog=%s",
         files.stdoutPath, files.stderrPath, files.logDir, files.logDir);
}

// "raw NETFN CMD" and the data bytes, each as " 0xHH".
template <size_t N>
void FormatRawRequest(int netFn, int command, const std::array<uint8_t, N>& data, char* request, size_t size) {
  int used = std::snprintf(request, size, "raw 0x%02X 0x%02X", netFn, command);
  for (uint8_t byte : data) {
    if (used < 0 || static_cast<size_t>(used) >= size) return;
    used += std::snprintf(request + used, size - used, " 0x%02X", byte);
  }
}

// Step 3: the request's argument text for event in the form krvo chooses
// (the record's layout is the decoder's, AgentRecord.h). False for an event
// other than 240 and 241.
bool BuildSelRequest(int event, int krvo, char* request, size_t size) {
  if (event != kSelEventConfRebuilt && event != kSelEventMonitorStopped) return false;
  const uint8_t number = static_cast<uint8_t>(event);
  if (krvo == 1) {
    FormatRawRequest(kNetFnSensorEvent, kCmdPlatformEventMessage, selrecord::AgentEventMessage(number), request, size);
  } else {
    FormatRawRequest(kNetFnStorage, kCmdAddSelEntry, selrecord::AgentOemRecord(number), request, size);
  }
  return true;
}

// Step 4: runs the bridge until it exits 0, cannot be run to its end, or
// has been refused 1 + retries times.
RunOutcome RunAttempts(int selector, const SelToolEntry& tool, const SelFiles& files, const char* request,
                       long pauseMsec) {
  RunOutcome last;
  for (int attempt = 0;; ++attempt) {
    RunLimits limits{tool.timeoutSec};
    limits.stopRequest = g_SelStopRequest;
    limits.stopGraceSec = kSelStopGraceSeconds;
    last.result = ExecCommandWithin(request, tool.program, files.stdoutPath, files.stderrPath, &last.exitCode, limits);
    // No retry when the bridge was not started or had to be stopped: another run could use up the
    // full time-out again. A stop request that ends the bridge during a run also leaves here.
    if (last.result != 0) {
      Report(selector, LEVEL_WARN, EVENT_CODE_SEL_WARN, "%s mode = %d,pos = %d", "Fatal Error:", tool.mode,
             last.result);
      return last;
    }
    if (last.exitCode == 0) {
      Report(selector, LEVEL_INFO, EVENT_CODE_SEL_WARN, "%s mode = %d,pos = %d,return code = %d,retry = %d",
             "Exec Info:", tool.mode, last.result, last.exitCode, attempt);
      return last;
    }
    Report(selector, LEVEL_WARN, EVENT_CODE_SEL_WARN, "%s mode = %d,pos = %d,return code = %d,retry = %d", "RETRY:",
           tool.mode, last.result, last.exitCode, attempt);
    // attempt counts from 0 and is tested after the run, so retries = 2 gives runs 0, 1 and 2,
    // three in all.
    if (attempt >= tool.retries) {
      Report(selector, LEVEL_WARN, EVENT_CODE_SEL_WARN, "%s%s", "RETRY:", "retry over!!");
      return last;
    }
    WaitMsecUnlessStopped(pauseMsec, g_SelStopRequest);
    // The pause ends early on a stop request; without this test another run would start. The last
    // refusal is returned, so the event counts as failed.
    if (SelStopRequested()) return last;
  }
}

// Step 5: the outcome with the local time and the request.
void ReportOutcome(int selector, const RunOutcome& outcome, const char* request) {
  const time_t now = std::time(nullptr);
  // Zeroed so the fields are defined even if the conversion fails. tm_year counts from 1900 and
  // tm_mon from 0, hence the additions below.
  struct tm t = {};
  localtime_r(&now, &t);
  if (!outcome.Succeeded()) {
    Report(selector, LEVEL_WARN, EVENT_CODE_SEL_WARN,
           "Failed in the SEL output.(ErrorCode:%d, DetailCode:%d), Date:%04d/%02d/%02d %02d:%02d:%02d, SEL:%s",
           outcome.result, outcome.exitCode, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
           t.tm_sec, request);
    return;
  }
  Report(selector, LEVEL_INFO, EVENT_CODE_SEL_INFO,
         "SEL was written in BMC., Date:%04d/%02d/%02d %02d:%02d:%02d, SEL:%s", t.tm_year + 1900, t.tm_mon + 1,
         t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, request);
}

}  // namespace

bool OutputSelEvent(int selector, int event) { return OutputSelEventPaced(selector, event, kSelRetryPauseMsec); }

// An unknown selector returns before any message. The event is checked only after the bridge
// lookup, so an unsupported one still leaves the lookup and settings messages.
bool OutputSelEventPaced(int selector, int event, long pauseMsec) {
  SelFiles files;
  if (!FilesOf(selector, &files)) return false;
  const SelToolEntry* tool = FindBridgeProgram(selector);
  ReportRunSettings(selector, tool, files);
  if (tool == nullptr) return false;

  char request[kSelRequestChars];
  if (!BuildSelRequest(event, GetKrvoSetting(), request, sizeof request)) return false;
  Report(selector, LEVEL_INFO, EVENT_CODE_SEL_INFO, "strSEL=%s", request);

  const RunOutcome outcome = RunAttempts(selector, *tool, files, request, pauseMsec);
  ReportOutcome(selector, outcome, request);
  return outcome.Succeeded();
}

// Set this before putting out events: RunAttempts reads the pointer again for each run, without a
// lock.
void SetSelEventStopRequest(const volatile sig_atomic_t* stopRequest) { g_SelStopRequest = stopRequest; }

int GetKrvoSetting(const char* setupPath) {
  char value[kKrvoValueBufferSize] = "";
  const char* path = setupPath != nullptr ? setupPath : AgentPaths::kAstSetupConf;
  if (GetSettingValue(kKrvoSection, kKrvoKey, value, sizeof value, path) <= 0) return 0;
  // Only the leading number counts: "1" and "01" give 1, while "2", "x" and "0x1" give 0.
  return std::strtol(value, nullptr, 10) == 1 ? 1 : 0;
}
