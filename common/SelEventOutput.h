// BMC SEL event output of the agent common library.
//
// OutputSelEvent leaves one event of the log-watch daemon in the System Event
// Log of the host's BMC: it runs the raw IPMI bridge with the request as its
// arguments, retries while the BMC refuses it, and reports every step and the
// outcome to the system log. Nothing is kept between calls.
#ifndef AGENT_SEL_EVENT_OUTPUT_H
#define AGENT_SEL_EVENT_OUTPUT_H

#include <csignal>

#include "AgentRecord.h"

// Event numbers, written into the request (the record's layout: AgentRecord.h).
constexpr int kSelEventConfRebuilt = selrecord::kAgentEventConfRebuilt;        // configuration rebuilt from the initial one
constexpr int kSelEventMonitorStopped = selrecord::kAgentEventMonitorStopped;  // the log monitor stopped on a failure

// The bridge's runs.
constexpr int kSelBridgeMode = 1;            // request as "raw" command-line arguments
constexpr int kSelRetries = 3;               // runs after the first while the BMC refuses
constexpr int kSelTimeoutSeconds = 60;       // per run, before the runner stops it
constexpr long kSelRetryPauseMsec = 10000;   // between two runs
constexpr int kSelStopGraceSeconds = 10;     // SIGTERM to SIGKILL of a run cut short by a stop request

// Texts: reports and requests.
constexpr int kSelMessageChars = 1024;
constexpr int kSelRequestChars = 256;
constexpr int kKrvoValueBufferSize = 256;

// Sends event (240 or 241) to the BMC: the first bridge program that exists
// runs with the request (the Add SEL Entry record, or the Platform Event
// Message when GetKrvoSetting is 1) at most 1 + 3 times, 10 s apart, while it
// exits non-zero; a run the runner could not start or had to stop ends the
// attempts. Reports go through PutSyslogMessage with selector (0 or 1, which
// also chooses the bridge's output files). Returns true when the bridge
// exited 0; false otherwise, and at once, without any report, for another
// selector. Blocks until the last run has ended.
bool OutputSelEvent(int selector, int event);
// The bridge program OutputSelEvent would run now, or nullptr; reports nothing.
const char* SelBridgeProgram();
// Same with another pause between runs (tests).
bool OutputSelEventPaced(int selector, int event, long pauseMsec);
// The process's stop flag (set by its stop signal's handler), or null. Once
// it is non-zero, the pause between runs ends, a running bridge is stopped
// through the runner (SIGTERM to its group, SIGKILL 10 s later), and no
// further run starts: the outcome is reported as a failure.
void SetSelEventStopRequest(const volatile sig_atomic_t* stopRequest);

// 1 when the key KRVO of section COMMON in the agent's setup file (setupPath;
// the suite's fixed file when none) is a decimal number equal to 1, text after
// its digits ignored; otherwise 0. Writes no message.
int GetKrvoSetting(const char* setupPath = nullptr);

#endif
