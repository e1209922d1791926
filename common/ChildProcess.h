// Child process runner of the agent common library.
//
// Starts a program directly (no shell) in its own session, with its standard
// descriptors chosen by the caller, no other descriptor of the caller, and
// default signal handling; waits for it under a time-out, and stops its whole
// process group when the time-out passes: SIGTERM first, SIGKILL after a
// grace period. Every child is reaped. Called from one thread at a time.
// RunCaptured also reads a program's output while it runs. Nothing here
// writes a message: failures travel as results.
#ifndef AGENT_CHILD_PROCESS_H
#define AGENT_CHILD_PROCESS_H

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdint>

// Limits of a command line.
constexpr int kCommandLineMaxChars = 1024;
constexpr int kCommandLineMaxArgs = 64;

// Stopping a program that outlives its time-out.
constexpr int kStopGraceSeconds = 600;    // SIGTERM phase, before SIGKILL
constexpr int kKillGiveUpSeconds = 30;    // SIGKILL phase, before giving up
constexpr int kWaitPollMsec = 500;        // the wait polls the child this often
constexpr long kStopFlagCheckMsec = 100;  // a stoppable sleep checks its flag this often
// Exit status of a child whose program could not replace it.
constexpr int kExecFailedExitStatus = 255;
// Children that outlived SIGKILL and are reaped later (see FreeProcess).
constexpr int kStrayChildSlots = 8;
// A captured run (RunCaptured) reads its output this much at a time, and
// once the output ended checks the child's end this often.
constexpr size_t kCaptureChunkBytes = 256;
constexpr long kCapturePollMsec = 10;

// Result codes of ExecCommandArgs.
constexpr int kExecOk = 0;              // ended before the time-out
constexpr int kExecNoArguments = 2;     // no argument text
constexpr int kExecStdoutFailed = 3;    // standard-output file not created
constexpr int kExecStderrFailed = 4;    // standard-error file not created
constexpr int kExecStartFailed = 5;     // program not started
constexpr int kExecStopped = 9;         // ended after SIGTERM
constexpr int kExecKilled = 10;         // ended after SIGKILL
constexpr int kExecNotEnded = 11;       // not seen to end (see ExecCommandArgs)

// Results of RunCaptured.
constexpr int kCaptureRan = 0;         // the child ran and was reaped
constexpr int kCaptureNoPipe = 1;      // the output pipe was not created
constexpr int kCaptureNotStarted = 2;  // the child was not started
constexpr int kCaptureNotReaped = 3;   // the child's end could not be learned

// Results of WaitProcess.
constexpr int kWaitFailed = -1;         // the child's end could not be learned
constexpr int kWaitEnded = 0;
constexpr int kWaitStopped = 2;
constexpr int kWaitKilled = 3;
constexpr int kWaitGaveUp = 4;

// One started child, owned by whoever called SpawnProcess until FreeProcess.
struct ChildProcess {
  pid_t pid = -1;
  int status = 0;          // raw wait status, once reaped
  bool reaped = false;     // no signal is sent once this is true
  int exitCode = 0;        // exit status when the child ended normally
  bool stopSent = false;   // SIGTERM went to its process group
  bool killSent = false;   // SIGKILL went to its process group
};

// How long a wait lasts in each phase, and the signal of the last phase.
struct RunLimits {
  int timeoutSec;
  int graceSec = kStopGraceSeconds;
  int giveUpSec = kKillGiveUpSeconds;
  int killSignal = SIGKILL;  // tests pass 0 to stand for a child that survives it
  long pollMsec = kWaitPollMsec;  // how often the wait polls the child
  // When given and non-zero (a stop signal's handler sets it), the wait
  // stops the child at once, as if its time-out had just passed, with a
  // grace period of at most stopGraceSec when that is not negative.
  const volatile sig_atomic_t* stopRequest = nullptr;
  int stopGraceSec = -1;
};

// Limits of a captured run (RunCaptured), in milliseconds.
struct CaptureLimits {
  int64_t timeoutMsec;     // from the start until the group is killed
  // Once this returns true (checked at least every kStopFlagCheckMsec), the
  // run ends at most stopGraceMsec later. Null: no stop request.
  bool (*stopRequested)() = nullptr;
  int64_t stopGraceMsec = 0;
  long pollMsec = kCapturePollMsec;  // how often the child's end is checked
  int execFailedStatus = kExecFailedExitStatus;
};

// What a captured run came to.
struct CapturedRun {
  int error = 0;             // errno of the pipe or of the start that failed
  size_t outputBytes = 0;    // bytes kept in the output buffer
  bool outputEnded = false;  // the output reached its end before the deadline
  int waited = kWaitFailed;  // kWaitEnded; kWaitKilled: its group was killed
                             // at the deadline; kWaitGaveUp or kWaitFailed
  bool reaped = false;
  int status = 0;            // the raw wait status, once reaped
};

// Runs argv[0] with argv as SpawnProcessArgv does (no search along PATH), its
// standard input the caller's, its standard output and error one pipe that
// is read while it runs: the first size - 1 bytes are kept in out (always
// terminated when size > 0), the rest is read and dropped, so that the child
// never blocks on a full pipe. The run lasts until the output has ended and
// the child has ended, at most until the deadline (timeoutMsec, or
// stopGraceMsec after a stop request, whichever comes first); then, unless
// the child has ended, its whole process group gets SIGKILL at once (no
// SIGTERM phase). Returns kCaptureRan,
// kCaptureNoPipe, kCaptureNotStarted (with errno and run->error set) or
// kCaptureNotReaped (the child was still running 30 s after SIGKILL, or its
// end could not be learned); *run says how it went in each case.
int RunCaptured(const char* const argv[], char* out, size_t size, const CaptureLimits& limits, CapturedRun* run);

// Runs program followed by a blank and args, with its standard input an empty
// pipe (at its end at once), standard output and error in files created or
// truncated (permission bits 0600), and waits timeoutSec seconds, then stops
// it with SIGTERM, after 600 s SIGKILL, giving up 30 s later. *exitCode (when
// given) is the program's exit status, and 0 unless it ended normally.
// Returns kExecOk (0), or 2 no args, 3/4 an output file not created, 5 not
// started (command line over 1024 characters or 64 arguments, program not
// executable, no process), 9 ended after SIGTERM, 10 ended after SIGKILL,
// 11 not seen to end: still running 30 s after SIGKILL, or its end could not
// be learned. The output files are not read.
int ExecCommandArgs(const char* args, const char* program, const char* stdoutPath, const char* stderrPath,
                    int* exitCode, int timeoutSec);
// Same with every limit given.
int ExecCommandWithin(const char* args, const char* program, const char* stdoutPath, const char* stderrPath,
                      int* exitCode, const RunLimits& limits);

// Splits commandLine into arguments (blanks separate; an argument opening with
// a double quote runs to the next one, without the quotes; no escapes) and
// starts the first as the program. A negative descriptor stands for the
// caller's own 0, 1 or 2. Returns the child, or nullptr with errno: EINVAL
// (no command, over 1024 characters, over 64 arguments), the error of the
// executable test (no search along PATH), ENOMEM, or that of fork.
ChildProcess* SpawnProcess(const char* commandLine, int inFd, int outFd, int errFd);
// Same with the arguments given, argv[0] being the program and a null
// pointer closing the list; EINVAL when there is no program. A child whose
// program cannot replace it ends with execFailedStatus.
ChildProcess* SpawnProcessArgv(const char* const argv[], int inFd, int outFd, int errFd,
                               int execFailedStatus = kExecFailedExitStatus);
// Same, with argv[0] looked up along PATH when it holds no slash (PATH
// unset: /bin:/usr/bin), and the caller's environment with extraEnv added:
// "NAME=value" entries closed by a null pointer (extraEnv may be null), each
// replacing a variable of that name. Both are settled before the child is
// made; errno ENOENT (or the last directory's EACCES) when no directory of
// PATH holds an executable file of that name.
ChildProcess* SpawnProcessFound(const char* const argv[], const char* const extraEnv[], int inFd, int outFd,
                                int errFd);

// Asks without blocking whether the child has ended. Returns 1 ended (now or
// earlier; the exit code goes to child->exitCode and *exitCode when it ended
// normally), 0 still running, -1 error (errno of waitpid).
int PollProcess(ChildProcess* child, int* exitCode);

// Waits for the child, polling every 500 ms; past timeoutSec seconds sends
// SIGTERM to its process group every poll, past graceSec more SIGKILL, and
// stops waiting 30 s after that. Members of the group left behind by a child
// that ended after a stop signal get SIGKILL. Returns kWaitEnded (0),
// kWaitStopped (2), kWaitKilled (3), kWaitGaveUp (4: still running), or
// kWaitFailed (-1) when the poll failed. A negative timeoutSec stops the
// child at the first poll.
int WaitProcess(ChildProcess* child, int* exitCode, int timeoutSec, int graceSec);
// Same with every limit given, the poll interval included.
int WaitProcessWithin(ChildProcess* child, int* exitCode, const RunLimits& limits);

// Releases the record. A child not yet reaped is waited for, blocking; one
// that has already had SIGKILL (so it can only be stuck in the kernel) is
// reaped if it has ended, and otherwise kept in a small table that every
// later SpawnProcess and FreeProcess reaps from, so the caller is not held.
// When the table is full the wait blocks.
void FreeProcess(ChildProcess* child);

// Sleeps msec milliseconds; a signal does not shorten the sleep.
void WaitMsec(long msec);
// Same, but ends within kStopFlagCheckMsec once *stopRequest is non-zero (a
// stop signal's handler sets it); a null stopRequest never ends it early.
void WaitMsecUnlessStopped(long msec, const volatile sig_atomic_t* stopRequest);

#endif
