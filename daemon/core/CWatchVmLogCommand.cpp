// The daemon's sub-commands: the copier script that fetches the host's
// vmkernel logs, and the reformatter run on each fetched log.
//
// ExecSubCommand runs one program at a time through the common library's
// child runner: no shell, standard input and output on /dev/null (nothing of
// the output is wanted, and a chatty child never blocks on a full pipe),
// standard error the daemon's, its own process group, stopped at a time-out
// or on the daemon's stop request (SIGTERM to its group, SIGKILL after the
// grace period).
// The child's exit status is not looked at; the next step reads its files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CPutLog.h"
#include "CVmLogConf.h"
#include "CWatchVmLog.h"
#include "ChildProcess.h"
#include "SubCommandLimits.h"
#include "TextUtil.h"

SubCommandLimits g_SubCommandLimits = {kSubCommandTimeoutSec, kSubCommandStopGraceSec};

namespace {

constexpr char kReformatterPath[] = "bin/Calvetor";  // under the installation directory
constexpr char kKeepIsoStamps[] = "-cnone";
// The search path of a command name when PATH is not set, as execvp has it.
constexpr char kDefaultSearchPath[] = "/bin:/usr/bin";
constexpr char kNullDevice[] = "/dev/null";

// An open descriptor, closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// 0 when path names an executable regular file, else the errno execv would
// give: EACCES for a directory or a file without execute permission.
int TestExecutable(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode) || access(path, X_OK) != 0) return EACCES;
  return 0;
}

// Finds command as execvp does: a name holding a slash is taken as it is,
// any other is the first executable file of that name along PATH. Writes the
// path into resolved (size bytes). Returns 0, or the errno of the failure:
// ENOENT nothing found, EACCES found but not executable, ENAMETOOLONG.
int ResolveCommand(const char* command, char* resolved, size_t size) {
  if (command[0] == '\0') return ENOENT;
  if (std::strchr(command, '/') != nullptr) {
    if (std::strlen(command) >= size) return ENAMETOOLONG;
    CopyBounded(resolved, size, command);
    return TestExecutable(resolved);
  }
  const char* searchPath = std::getenv("PATH");
  if (searchPath == nullptr) searchPath = kDefaultSearchPath;
  int failure = ENOENT;
  for (const char* dir = searchPath;; ++dir) {
    const size_t dirLength = std::strcspn(dir, ":");
    // An empty entry stands for the working directory.
    const int length = dirLength == 0 ? std::snprintf(resolved, size, "%s", command)
                                      : std::snprintf(resolved, size, "%.*s/%s", static_cast<int>(dirLength), dir,
                                                      command);
    if (length >= 0 && static_cast<size_t>(length) < size) {
      const int result = TestExecutable(resolved);
      if (result == 0) return 0;
      if (result == EACCES) failure = EACCES;
    }
    dir += dirLength;
    if (*dir == '\0') return failure;
  }
}

// The trace of a command line, written before the program starts.
void TraceCommandLine(CPutLog* putLog, const char* command, char* const argv[]) {
  putLog->WriteLog("Exec sub command :  %s", command);
  for (int index = 1; argv[index] != nullptr; ++index) {
    putLog->WriteLog(" option %d :  %s", index, argv[index]);
  }
}

// Copies argv, with program in place of its first element, into args (room
// for kCommandLineMaxArgs elements and the closing null pointer). Returns
// false when the vector is longer.
bool BuildArguments(const char* program, char* const argv[], const char* args[]) {
  args[0] = program;
  int count = 1;
  for (; argv[count] != nullptr; ++count) {
    if (count == kCommandLineMaxArgs) return false;
    args[count] = argv[count];
  }
  args[count] = nullptr;
  return true;
}

bool IsStopped(int waitResult) {
  return waitResult == kWaitStopped || waitResult == kWaitKilled || waitResult == kWaitGaveUp;
}

// True when the reformatter is to keep the ISO stamps, so that the
// reformatted records have the forwarded records' form, which the merge
// needs to compare them: the date form setting is not "0"; when it is not
// set, the forwarded records known (StoredForwardedForm) have ISO stamps.
// With none known, traditional: the package's receiver writes that form,
// whichever copier script is installed, and a wrong guess here has the
// next start, which sees the receiver's records, copy the kernel log again
// in the other form.
bool KeepIsoStamps(RecordStamp::Form forwardedForm) {
  if (g_DateTimeFormat != nullptr && g_DateTimeFormat[0] != '\0') return std::strcmp(g_DateTimeFormat, "0") != 0;
  return forwardedForm == RecordStamp::Form::kIso;
}

}  // namespace

// True when the program ran and was waited for, also when it could not be
// started ("Exec sub command error ..." traced) or failed in its own work;
// false when /dev/null or the process could not be had, or when the program
// outlived the time-out and was stopped (traced). The command line is traced
// first.
bool CWatchVmLog::ExecSubCommand(const char* command, char* const argv[]) {
  TraceCommandLine(m_PutLog, command, argv);
  char program[kSubCommandProgramChars];
  const char* args[kCommandLineMaxArgs + 1];
  int failure = ResolveCommand(command, program, sizeof program);
  if (failure == 0 && !BuildArguments(program, argv, args)) failure = E2BIG;
  if (failure != 0) {
    m_PutLog->WriteLog("Exec sub command error : command name = %s (%s)", command, std::strerror(failure));
    return true;
  }
  Descriptor input(open(kNullDevice, O_RDONLY | O_CLOEXEC));
  Descriptor output(open(kNullDevice, O_WRONLY | O_CLOEXEC));
  if (input.get() < 0 || output.get() < 0) return false;
  ChildProcess* child = SpawnProcessArgv(args, input.get(), output.get(), -1);
  if (child == nullptr) return false;
  RunLimits limits{g_SubCommandLimits.timeoutSec, g_SubCommandLimits.stopGraceSec};
  limits.pollMsec = kSubCommandPollMsec;
  limits.stopRequest = &g_StopRequested;
  m_PutLog->WriteLog("Waiting for sub command : command name = %s (time-out %d sec)", command,
                     g_SubCommandLimits.timeoutSec);
  const int waited = WaitProcessWithin(child, nullptr, limits);
  FreeProcess(child);
  if (IsStopped(waited) && g_StopRequested) {
    m_PutLog->WriteLog("Exec sub command stopped : command name = %s (stop requested)", command);
    return false;
  }
  if (IsStopped(waited)) {
    m_PutLog->WriteLog("Exec sub command time-out : command name = %s (stopped after %d sec)", command,
                       g_SubCommandLimits.timeoutSec);
    return false;
  }
  return true;
}

void CWatchVmLog::SleepMsec(long msec) { WaitMsecUnlessStopped(msec, &g_StopRequested); }

// Runs the copier script of the first copier kind whose script exists.
// Returns the runner's result, false without a trace line when there is no
// script.
bool CWatchVmLog::GetHypervisorLog() {
  const char* script = m_VmLogConf->GetDrawvellPath();
  if (script == nullptr) return false;
  char program[kSubCommandProgramChars];
  CopyBounded(program, sizeof program, script);
  char* const argv[] = {program, nullptr};
  return ExecSubCommand(program, argv);
}

// Runs the reformatter on the fetched rotated log, then on the current one.
// Each run's output file is removed first, so that an earlier run's output
// is never taken for this one's, and again when the run failed (it was
// stopped at the time-out), so that no partial output is read. A stop
// request ends the step after its run. Returns the last run's result; true
// when the first fetched-log name is missing, which is traced and ends the
// step.
bool CWatchVmLog::ReformMsgFormat() {
  char program[kSubCommandProgramChars];
  const char* installDir = m_VmLogConf->GetInstallDir();
  std::snprintf(program, sizeof program, "%s%s", installDir != nullptr ? installDir : "", kReformatterPath);
  char keepIsoStamps[sizeof kKeepIsoStamps];
  CopyBounded(keepIsoStamps, sizeof keepIsoStamps, kKeepIsoStamps);
  char* const dateOption = KeepIsoStamps(StoredForwardedForm()) ? keepIsoStamps : nullptr;
  bool result = true;
  for (int index = ROTATE_FILE; index <= NEW_FILE; ++index) {
    const char* fetched = m_VmLogConf->GetHypervisorLogName(index);
    if (fetched == nullptr) {
      m_PutLog->WriteLog("Get File name error (ReformMsgFormat)");
      break;
    }
    const char* reformed = m_VmLogConf->GetHypervisorReform(index);
    if (reformed == nullptr) reformed = "";
    char input[kSubCommandArgumentChars], output[kSubCommandArgumentChars];
    std::snprintf(input, sizeof input, "-i%s", fetched);
    std::snprintf(output, sizeof output, "-o%s", reformed);
    char* const argv[] = {program, input, output, dateOption, nullptr};
    if (reformed[0] != '\0') unlink(reformed);
    result = ExecSubCommand(program, argv);
    if (!result && reformed[0] != '\0') unlink(reformed);
    if (g_StopRequested) break;  // a stop request: the next run would be stopped at once
  }
  return result;
}
