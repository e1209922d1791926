// Child process runner of the agent common library.
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "UniqueFd.h"

extern char** environ;

namespace {

// When neither close_range nor /proc is available, the child closes
// descriptors up to its limit, but never more than this many.
constexpr long kFallbackDescriptorLimit = 65536;

// ---- Command line -------------------------------------------------------

// Splits line in place into argv (closed by a null pointer). Blanks separate;
// an argument opening with a double quote runs to the next one. Returns the
// number of arguments, or -1 when there are more than maxArgs.
int SplitCommandLine(char* line, char* argv[], int maxArgs) {
  int count = 0;
  char* p = line;
  for (;;) {
    while (*p == ' ') ++p;
    if (*p == '\0') break;
    if (count == maxArgs) return -1;
    char end = ' ';
    if (*p == '"') {
      end = '"';
      ++p;
    }
    argv[count++] = p;
    while (*p != '\0' && *p != end) ++p;
    if (*p == '\0') break;
    *p++ = '\0';
  }
  argv[count] = nullptr;
  return count;
}

// ---- In the child, between fork and exec: async-signal-safe calls only ----

// Handlers are reset by exec anyway; ignored signals and the mask are not.
void ResetSignalHandling() {
  struct sigaction byDefault;
  std::memset(&byDefault, 0, sizeof byDefault);
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  for (int signo = 1; signo < NSIG; ++signo) sigaction(signo, &byDefault, nullptr);  // some refuse: fine
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Makes fds[0..2] the standard input, output and error. Each is first copied
// above 2, so that no target is overwritten before it has been copied; a
// descriptor that is not open leaves its slot closed.
void InstallStandardDescriptors(const int fds[3]) {
  int copies[3];
  for (int slot = 0; slot < 3; ++slot) copies[slot] = fcntl(fds[slot], F_DUPFD, 3);
  for (int slot = 0; slot < 3; ++slot) {
    if (copies[slot] < 0) close(slot);
    else dup2(copies[slot], slot);
  }
}

// Closes every descriptor from first on that /proc/self/fd lists. Returns
// false when the directory can't be read.
bool CloseListedDescriptors(int first) {
  const int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  alignas(8) char buffer[4096];
  long got;
  while ((got = syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0) {
    for (long at = 0; at < got;) {
      // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
      uint16_t length;
      std::memcpy(&length, buffer + at + 16, sizeof length);
      if (length == 0) break;
      const char* name = buffer + at + 19;
      int fd = 0;
      for (const char* c = name; *c >= '0' && *c <= '9'; ++c) fd = fd * 10 + (*c - '0');
      if (name[0] >= '0' && name[0] <= '9' && fd >= first && fd != dir) close(fd);
      at += length;
    }
  }
  close(dir);
  return got == 0;
}

void CloseDescriptorsFrom(int first) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, 0u) == 0) return;
#endif
  if (CloseListedDescriptors(first)) return;
  struct rlimit limit;
  long top = kFallbackDescriptorLimit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < static_cast<rlim_t>(top)) {
    top = static_cast<long>(limit.rlim_cur);
  }
  for (long fd = first; fd < top; ++fd) close(static_cast<int>(fd));
}

// The child: its own session, default signal handling, the three given
// descriptors and nothing else of the parent, then the program.
[[noreturn]] void RunChild(const char* path, char* const argv[], char* const envp[], const int fds[3],
                           int execFailedStatus) {
  setsid();
  ResetSignalHandling();
  InstallStandardDescriptors(fds);
  CloseDescriptorsFrom(3);
  execve(path, argv, envp);
  _exit(execFailedStatus);
}

// ---- Children that outlived SIGKILL -----------------------------------------

pid_t gStrayChildren[kStrayChildSlots];  // 0: free slot

void ReapStrayChildren() {
  const int savedErrno = errno;
  for (pid_t& pid : gStrayChildren) {
    if (pid == 0) continue;
    int status;
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid || (got < 0 && errno == ECHILD)) pid = 0;
  }
  errno = savedErrno;
}

bool ParkStrayChild(pid_t child) {
  for (pid_t& pid : gStrayChildren) {
    if (pid != 0) continue;
    pid = child;
    return true;
  }
  return false;
}

void ReapBlocking(ChildProcess* child) {
  int status = 0;
  pid_t got;
  do {
    got = waitpid(child->pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  child->reaped = true;
  child->status = status;
}

// ---- Waiting ----------------------------------------------------------------

// Whole seconds of a clock that setting the system time does not move.
time_t MonotonicSeconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec;
}

// Signals the child's process group. Until the child's setsid has run the
// group does not exist yet, and the child alone gets the signal.
void SignalGroup(const ChildProcess* child, int signo) {
  if (child->reaped) return;
  if (kill(-child->pid, signo) != 0) kill(child->pid, signo);
}

// True when the child has ended, without reaping it: while it is unreaped
// its process ID, and so its group ID, cannot be given to another process.
bool EndedButUnreaped(const ChildProcess* child) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  return waitid(P_PID, static_cast<id_t>(child->pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// Polls the child. One that ended after a stop signal may leave members of
// its group behind (a program it started); they get killSignal before the
// child is reaped.
int PollAfterStopSignals(ChildProcess* child, int* exitCode, int killSignal) {
  if (!child->reaped && (child->stopSent || child->killSent) && EndedButUnreaped(child)) {
    kill(-child->pid, killSignal);
  }
  return PollProcess(child, exitCode);
}

// ---- Captured runs ----------------------------------------------------------

int64_t MonotonicMsec() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The deadline of a captured run, which the first stop request brings to at
// most the stop grace away: a child about to end still does, a slow one is
// ended soon.
class RunDeadline {
 public:
  explicit RunDeadline(const CaptureLimits& limits) : limits_(limits), at_(MonotonicMsec() + limits.timeoutMsec) {}

  // Milliseconds left, a stop request taken into account.
  int64_t left() {
    const int64_t now = MonotonicMsec();
    if (!stopSeen_ && limits_.stopRequested != nullptr && limits_.stopRequested()) {
      stopSeen_ = true;
      if (now + limits_.stopGraceMsec < at_) at_ = now + limits_.stopGraceMsec;
    }
    return at_ - now;
  }

 private:
  const CaptureLimits& limits_;
  int64_t at_;
  bool stopSeen_ = false;
};

// Keeps what fits of chunk after the stored bytes, leaving room for the
// terminator.
void KeepHead(const char* chunk, size_t got, char* out, size_t size, size_t* stored) {
  if (*stored + 1 >= size) return;
  const size_t keep = got < size - 1 - *stored ? got : size - 1 - *stored;
  std::memcpy(out + *stored, chunk, keep);
  *stored += keep;
}

// Reads fd until its end or the deadline, keeping the head in out. True when
// the end was reached.
bool DrainOutput(int fd, RunDeadline* deadline, char* out, size_t size, size_t* stored) {
  char chunk[kCaptureChunkBytes];
  for (;;) {
    const int64_t left = deadline->left();
    if (left <= 0) return false;
    struct pollfd readable = {fd, POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(left < kStopFlagCheckMsec ? left : kStopFlagCheckMsec));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got == 0;
    KeepHead(chunk, static_cast<size_t>(got), out, size, stored);
  }
}

// Waits until the deadline for a child that closed its output (it may still
// run), then kills its group at once: a run past its deadline has failed
// already, so there is no SIGTERM phase. The result of WaitProcessWithin.
int AwaitCapturedChild(ChildProcess* child, RunDeadline* deadline, bool outputEnded, long pollMsec) {
  int exitCode = 0;
  while (outputEnded) {
    const int polled = PollProcess(child, &exitCode);
    if (polled != 0) return polled > 0 ? kWaitEnded : kWaitFailed;
    const int64_t left = deadline->left();
    if (left <= 0) break;
    WaitMsec(left < pollMsec ? static_cast<long>(left) : pollMsec);
  }
  RunLimits killAtOnce{-1};
  killAtOnce.graceSec = 0;
  killAtOnce.pollMsec = pollMsec;
  return WaitProcessWithin(child, &exitCode, killAtOnce);
}

int ExecResultOf(int waitResult) {
  switch (waitResult) {
    case kWaitEnded: return kExecOk;
    case kWaitStopped: return kExecStopped;
    case kWaitKilled: return kExecKilled;
    default: return kExecNotEnded;  // gave up, or the end could not be learned
  }
}

// Builds "program args" into line (kCommandLineMaxChars + 2 bytes); false
// when it is longer than kCommandLineMaxChars, so that no argument is cut.
bool BuildCommandLine(char* line, const char* program, const char* args) {
  const int length = std::snprintf(line, kCommandLineMaxChars + 2, "%s %s", program, args);
  return length >= 0 && length <= kCommandLineMaxChars;
}

int OpenOutputFile(const char* path) {
  if (path == nullptr) return -1;
  return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

// ---- Starting -----------------------------------------------------------------

// Forks the child that runs the executable file path with argv and envp.
ChildProcess* SpawnExecutable(const char* path, const char* const argv[], char* const envp[], int inFd, int outFd,
                              int errFd, int execFailedStatus = kExecFailedExitStatus) {
  const int fds[3] = {inFd < 0 ? 0 : inFd, outFd < 0 ? 1 : outFd, errFd < 0 ? 2 : errFd};
  ChildProcess* child = new (std::nothrow) ChildProcess;
  if (child == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  ReapStrayChildren();
  const pid_t pid = fork();
  if (pid == 0) RunChild(path, const_cast<char* const*>(argv), envp, fds, execFailedStatus);
  if (pid < 0) {
    const int forkErrno = errno;
    delete child;
    errno = forkErrno;
    return nullptr;
  }
  child->pid = pid;
  return child;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  if (access(path.c_str(), X_OK) != 0) return false;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
  errno = EACCES;
  return false;
}

// The file that runs for name: name itself when it holds a slash, else the
// first executable file of that name in a directory of PATH (an empty entry
// is the working directory). False with errno when there is none.
bool FindExecutable(const char* name, std::string* path) {
  if (std::strchr(name, '/') != nullptr || *name == '\0') {
    *path = name;
    return access(name, X_OK) == 0;
  }
  const char* search = std::getenv("PATH");
  std::string dirs = search != nullptr ? search : "/bin:/usr/bin";
  int error = ENOENT;
  for (size_t start = 0;;) {
    const size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    *path = (dir.empty() ? "." : dir) + "/" + name;
    if (IsExecutableFile(*path)) return true;
    if (errno == EACCES) error = EACCES;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  errno = error;
  return false;
}

std::string VariableName(const char* entry) {
  const char* equals = std::strchr(entry, '=');
  return equals != nullptr ? std::string(entry, equals) : std::string(entry);
}

// The caller's environment, less the variables that extraEnv names, then
// extraEnv.
std::vector<std::string> EnvironmentWith(const char* const extraEnv[]) {
  std::vector<std::string> added, env;
  for (const char* const* e = extraEnv; e != nullptr && *e != nullptr; ++e) added.push_back(*e);
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    bool replaced = false;
    for (const std::string& extra : added) replaced = replaced || VariableName(extra.c_str()) == VariableName(*e);
    if (!replaced) env.push_back(*e);
  }
  env.insert(env.end(), added.begin(), added.end());
  return env;
}

}  // namespace

int ExecCommandArgs(const char* args, const char* program, const char* stdoutPath, const char* stderrPath,
                    int* exitCode, int timeoutSec) {
  return ExecCommandWithin(args, program, stdoutPath, stderrPath, exitCode, RunLimits{timeoutSec});
}

int ExecCommandWithin(const char* args, const char* program, const char* stdoutPath, const char* stderrPath,
                      int* exitCode, const RunLimits& limits) {
  if (exitCode != nullptr) *exitCode = 0;
  if (args == nullptr) return kExecNoArguments;
  UniqueFd out(OpenOutputFile(stdoutPath));
  if (out.get() < 0) return kExecStdoutFailed;
  UniqueFd err(OpenOutputFile(stderrPath));
  if (err.get() < 0) return kExecStderrFailed;

  char line[kCommandLineMaxChars + 2];
  if (program == nullptr || !BuildCommandLine(line, program, args)) return kExecStartFailed;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return kExecStartFailed;
  UniqueFd inputRead(ends[0]), inputWrite(ends[1]);

  ChildProcess* child = SpawnProcess(line, inputRead.get(), out.get(), err.get());
  inputWrite.reset();  // nothing is ever written: the program reads end-of-file
  if (child == nullptr) return kExecStartFailed;
  const int waited = WaitProcessWithin(child, exitCode, limits);
  FreeProcess(child);
  return ExecResultOf(waited);
}

int RunCaptured(const char* const argv[], char* out, size_t size, const CaptureLimits& limits, CapturedRun* run) {
  *run = CapturedRun();
  if (size > 0) out[0] = '\0';
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    run->error = errno;
    return kCaptureNoPipe;
  }
  UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
  ChildProcess* child = SpawnProcessArgv(argv, -1, writeEnd.get(), writeEnd.get(), limits.execFailedStatus);
  run->error = child == nullptr ? errno : 0;
  writeEnd.reset();  // the child's copy alone keeps the output open
  if (child == nullptr) {
    errno = run->error;
    return kCaptureNotStarted;
  }
  RunDeadline deadline(limits);
  run->outputEnded = DrainOutput(readEnd.get(), &deadline, out, size, &run->outputBytes);
  if (size > 0) out[run->outputBytes] = '\0';
  readEnd.reset();
  run->waited = AwaitCapturedChild(child, &deadline, run->outputEnded, limits.pollMsec);
  run->reaped = child->reaped;
  run->status = child->status;
  FreeProcess(child);
  return run->reaped ? kCaptureRan : kCaptureNotReaped;
}

ChildProcess* SpawnProcess(const char* commandLine, int inFd, int outFd, int errFd) {
  if (commandLine == nullptr || strnlen(commandLine, kCommandLineMaxChars + 1) > kCommandLineMaxChars) {
    errno = EINVAL;
    return nullptr;
  }
  char copy[kCommandLineMaxChars + 1];
  std::strcpy(copy, commandLine);
  char* argv[kCommandLineMaxArgs + 1];
  if (SplitCommandLine(copy, argv, kCommandLineMaxArgs) < 1) {
    errno = EINVAL;
    return nullptr;
  }
  return SpawnProcessArgv(argv, inFd, outFd, errFd);
}

ChildProcess* SpawnProcessArgv(const char* const argv[], int inFd, int outFd, int errFd, int execFailedStatus) {
  if (argv == nullptr || argv[0] == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  if (access(argv[0], X_OK) != 0) return nullptr;
  return SpawnExecutable(argv[0], argv, environ, inFd, outFd, errFd, execFailedStatus);
}

ChildProcess* SpawnProcessFound(const char* const argv[], const char* const extraEnv[], int inFd, int outFd,
                                int errFd) {
  if (argv == nullptr || argv[0] == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  std::string path;
  if (!FindExecutable(argv[0], &path)) return nullptr;
  std::vector<std::string> env = EnvironmentWith(extraEnv);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(&entry[0]);
  envp.push_back(nullptr);
  return SpawnExecutable(path.c_str(), argv, envp.data(), inFd, outFd, errFd);
}

int PollProcess(ChildProcess* child, int* exitCode) {
  if (child == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (!child->reaped) {
    int status = 0;
    pid_t got;
    do {
      got = waitpid(child->pid, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return -1;
    if (got == 0) return 0;
    child->reaped = true;
    child->status = status;
    if (WIFEXITED(status)) child->exitCode = WEXITSTATUS(status);
  }
  if (WIFEXITED(child->status) && exitCode != nullptr) *exitCode = child->exitCode;
  return 1;
}

int WaitProcess(ChildProcess* child, int* exitCode, int timeoutSec, int graceSec) {
  return WaitProcessWithin(child, exitCode, RunLimits{timeoutSec, graceSec});
}

int WaitProcessWithin(ChildProcess* child, int* exitCode, const RunLimits& limits) {
  if (child == nullptr) {
    errno = EINVAL;
    return kWaitFailed;
  }
  time_t deadline = MonotonicSeconds() + limits.timeoutSec;
  int graceSec = limits.graceSec;
  int result = kWaitEnded;
  for (;;) {
    const int ended = PollAfterStopSignals(child, exitCode, limits.killSignal);
    if (ended < 0) return kWaitFailed;
    if (ended == 1 || result == kWaitGaveUp) return result;
    const time_t now = MonotonicSeconds();
    // A stop request ends the time-out now; the grace counts from here.
    if (limits.stopRequest != nullptr && *limits.stopRequest != 0 && deadline >= now) {
      deadline = now - 1;
      if (limits.stopGraceSec >= 0 && limits.stopGraceSec < graceSec) graceSec = limits.stopGraceSec;
    }
    const time_t killDeadline = deadline + graceSec;
    if (now > killDeadline) {
      result = now > killDeadline + limits.giveUpSec ? kWaitGaveUp : kWaitKilled;
      SignalGroup(child, limits.killSignal);
      child->killSent = true;
    } else if (now > deadline) {
      result = kWaitStopped;
      SignalGroup(child, SIGTERM);
      child->stopSent = true;
    }
    WaitMsec(limits.pollMsec);
  }
}

void FreeProcess(ChildProcess* child) {
  if (child == nullptr) return;
  ReapStrayChildren();
  if (!child->reaped && child->killSent && PollProcess(child, nullptr) == 0 && ParkStrayChild(child->pid)) {
    delete child;
    return;
  }
  if (!child->reaped) ReapBlocking(child);
  delete child;
}

void WaitMsec(long msec) {
  if (msec <= 0) return;
  struct timespec left;
  left.tv_sec = static_cast<time_t>(msec / 1000);
  left.tv_nsec = (msec % 1000) * 1000000L;
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void WaitMsecUnlessStopped(long msec, const volatile sig_atomic_t* stopRequest) {
  for (long left = msec; left > 0 && (stopRequest == nullptr || *stopRequest == 0); left -= kStopFlagCheckMsec) {
    WaitMsec(left < kStopFlagCheckMsec ? left : kStopFlagCheckMsec);
  }
}
