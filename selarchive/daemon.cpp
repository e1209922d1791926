// Evlarch: daemon entry and main loop.
//
// The process takes the directory's instance lock, forks into the
// background, catches nearly every signal as a stop request and repeats
// passes until one arrives. Failures are retried, never fatal; the stop line
// carries the code of the last step that ran, and the requested stop ends the
// process with status 0.
#include "daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "SafeReplace.h"
#include "TextBound.h"
#include "collect.h"
#include "InstanceLock.h"
#include "diag.h"
#include "figures.h"
#include "pref.h"
#include "settings.h"
#include "toolcall.h"

namespace {

constexpr int kLastSignal = 64;
constexpr mode_t kFileMask = 022;
constexpr uint8_t kReserveSupportedBit = 0x02;
constexpr size_t kOperationSupportByte = 13;

__attribute__((used)) const char kWhatString[] = "@(#)Evlarch SEL archiving daemon";

void writeStartStop(unsigned level, const char* message, int code) {
  DP(level, "main()", message, code, "Version %s (%s %s) %s %d", evlarch::kVersion, __DATE__, __TIME__, "",
     static_cast<int>(gOutputLevel));
}

bool keepsDefault(int signo) {
  return signo == SIGKILL || signo == SIGSTOP || signo == SIGCHLD || signo == SIGSEGV || signo == SIGBUS ||
         signo == SIGFPE || signo == SIGILL;
}

void makeDefaultPreference() {
  char text[evlarch::kDefaultPrefBytes];
  // The text is cut to the buffer, as every text of the daemon.
  if (snprintf(text, sizeof text, "Evlarch\n\n\tInterval\t\t%d\n\tCommandRetry\t%d\n\tCommandWait\t\t%d\n\tToolPath\t\t%s\n",
               gInterval, gCommandRetry, gCommandWait, gCommandPath) < 0) {
    return;
  }
  const int rc = makePreference(evlarch::kPreferencePath, text);
  if (rc != 0) DP(LV_ERROR, "setUpPreference()", "not able to make preferences file.", rc, "%s", "");
}

// A numeric tag within [low, high] (no upper bound when high < low) replaces
// *setting. detail is the tag's "Name    %d -> %d" format.
void applyNumber(const Preference* pref, const char* tag, const char* detail, int low, int high, int* setting) {
  int value = 0;
  if (getTagNumericalValue(pref, tag, &value) == 0) return;
  if (value < low || (high >= low && value > high)) {
    char message[64];
    snprintf(message, sizeof message, "illegal value %s.", tag);
    DP(LV_WARNI, "setUpPreference()", message, 0, detail, value, *setting);
    return;
  }
  DP(LV_INFO, "setUpPreference()", "An initial setting value change", 0, detail, *setting, value);
  *setting = value;
}

void applyOutputLevel(const Preference* pref) {
  int value = 0;
  if (getTagNumericalValue(pref, "OutputLevel", &value) == 0) return;
  const int old = static_cast<int>(gOutputLevel);
  if (value < evlarch::kMinOutputLevel || value > evlarch::kMaxOutputLevel) {
    DP(LV_WARNI, "setUpPreference()", "illegal value OutputLevel.", 0, "OutputLevel    %d -> %d", value, old);
    return;
  }
  gOutputLevel = static_cast<unsigned>(value);
  DP(LV_INFO, "setUpPreference()", "An initial setting value change", 0, "OutputLevel    %d -> %d", old, value);
}

// MetricsDir: an absolute directory for the health figures, or "off" for
// none (a tag needs a value, so "off" stands for the empty setting).
void applyMetricsDir(const Preference* pref) {
  const char* value = findPreferenceTag(pref, "MetricsDir");
  if (value == nullptr) return;
  if (std::strcmp(value, "off") != 0 && value[0] != '/') {
    DP(LV_WARNI, "setUpPreference()", "illegal value MetricsDir.", 0, "MetricsDir    %s -> %s", value, gMetricsDir);
    return;
  }
  DP(LV_INFO, "setUpPreference()", "An initial setting value change", 0, "MetricsDir    %s -> %s", gMetricsDir, value);
  copyBounded(gMetricsDir, sizeof gMetricsDir, value[0] == '/' ? value : "");
}

// EventLines: "on" logs every archived SEL entry, "off" none.
void applyEventLines(const Preference* pref) {
  const char* value = findPreferenceTag(pref, "EventLines");
  if (value == nullptr) return;
  const char* old = gEventLines ? "on" : "off";
  if (std::strcmp(value, "on") != 0 && std::strcmp(value, "off") != 0) {
    DP(LV_WARNI, "setUpPreference()", "illegal value EventLines.", 0, "EventLines    %s -> %s", value, old);
    return;
  }
  DP(LV_INFO, "setUpPreference()", "An initial setting value change", 0, "EventLines    %s -> %s", old, value);
  gEventLines = std::strcmp(value, "on") == 0 ? 1 : 0;
}

// The directory's instance lock, held until the process ends (the background
// process inherits it; the starting process names it there). 0; 1300 when another process
// holds it. A lock file that cannot be used is reported and the daemon runs
// without the lock.
InstanceLock gInstanceLock;

int takeInstanceLock() {
  const int result = TakeInstanceLock(evlarch::kLockFileName, &gInstanceLock);
  if (result == kLockTaken) return 0;
  if (result == kLockUnusable) {
    DP(LV_WARNI, "main()", "lock file not usable; running without it.", 0, "%s", evlarch::kLockFileName);
    return 0;
  }
  DP(LV_ERROR, "main()", "Evlarch already runs in this directory.", kErrAlreadyRunning, "%s", evlarch::kLockFileName);
  fprintf(stderr, "Evlarch: another Evlarch runs in this directory (PID %ld holds %s)\n",
          static_cast<long>(gInstanceLock.holder), evlarch::kLockFileName);
  return kErrAlreadyRunning;
}

// The background process: defaults, preferences, then the main loop. 1438
// when it cannot be created.
int runInBackground() {
  if (initializeDaemon() != 0) return kErrNoBackground;
  setDefaultSettings();
  setUpPreference();
  static DeviceInfo device;  // lives as long as the process
  return runMainLoop(&device);
}

}  // namespace

void (*gPauseStartHook)() = nullptr;

void pauseInterval() {
  // The signals are held from the test of the run flag until the wait has
  // begun, so a stop request between the two still ends the wait at once.
  sigset_t all, previous;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &previous);
  if (gProcessStatus == 1) {
    if (gPauseStartHook != nullptr) gPauseStartHook();
    const struct timespec pause = {gInterval, 0};
    ppoll(nullptr, 0, &pause, &previous);  // a caught signal ends it early
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void signalHandler(int signo) {
  if (signo == SIGHUP || signo == SIGPIPE || signo == SIGALRM) return;
  gProcessStatus = 0;
}

void installSignalHandlers() {
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction catcher = ignore;
  catcher.sa_handler = signalHandler;
  catcher.sa_flags = SA_RESTART;
  for (int signo = 1; signo <= kLastSignal; ++signo) {
    if (keepsDefault(signo)) continue;
    struct sigaction previous;
    if (sigaction(signo, &ignore, &previous) != 0) continue;  // reserved by the C library
    if (previous.sa_handler != SIG_IGN) sigaction(signo, &catcher, nullptr);
  }
}

int initializeDaemon() {
  const pid_t child = fork();
  if (child < 0) {
    DP(LV_ERROR, "initializeDaemon()", "fork() call failed.", kErrDaemonFork, "%s", "");
    return kErrDaemonFork;
  }
  if (child > 0) {
    NameLockHolder(gInstanceLock, child);  // read by a service manager as PID file
    _exit(0);
  }
  setsid();
  close(STDIN_FILENO);
  close(STDOUT_FILENO);
  close(STDERR_FILENO);
  const int null = open("/dev/null", O_RDWR);  // becomes standard input
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
  }
  installSignalHandlers();
  umask(kFileMask);
  return 0;
}

// An operator's preferences file that can't be used (no class line, no tag
// line indented) is copied beside the new one, so that its settings can be
// carried over by hand; the file itself (perhaps a link to the installed
// settings) is then rewritten in place. An empty or missing file is simply
// replaced.
void keepUnusablePreference() {
  struct stat st;
  if (stat(evlarch::kPreferencePath, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return;
  if (!CopyFileSync(evlarch::kPreferencePath, evlarch::kUnusablePreferencePath, 0644)) {
    DP(LV_WARNI, "setUpPreference()", "preferences file unusable; not kept.", 0, "%s", strerror(errno));
    return;
  }
  errno = 0;  // no system error to tell
  DP(LV_WARNI, "setUpPreference()", "preferences file unusable; kept, defaults written.", 0, "%s",
     evlarch::kUnusablePreferencePath);
}

void setUpPreference() {
  Preference* pref = newPreference(evlarch::kPreferencePath, evlarch::kClassName);
  if (pref == nullptr) {
    keepUnusablePreference();
    makeDefaultPreference();
    return;
  }
  applyOutputLevel(pref);
  applyNumber(pref, "Interval", "Interval       %d -> %d", evlarch::kMinIntervalSec, evlarch::kMaxIntervalSec, &gInterval);
  applyNumber(pref, "CommandRetry", "CommandRetry   %d -> %d", 0, -1, &gCommandRetry);
  applyNumber(pref, "CommandWait", "CommandWait    %d -> %d", evlarch::kMinCommandWaitMs, evlarch::kMaxCommandWaitMs,
              &gCommandWait);
  if (getTagStringValue(pref, "ToolPath", gCommandPath) == 1) {
    DP(LV_INFO, "setUpPreference()", "An initial setting value change", 0, "new ToolPath    %s", gCommandPath);
  }
  applyMetricsDir(pref);
  applyEventLines(pref);
  desposePreference(pref);
}

int initialize(DeviceInfo* dev) {
  std::memset(dev, 0, sizeof *dev);
  uint8_t info[evlarch::kResponseBytes];
  int rc = getSelInfo(info);
  if (rc != 0) return rc;
  dev->reserveSupported = (info[kOperationSupportByte] & kReserveSupportedBit) != 0 ? 1 : 0;
  rc = loadSelInfo(dev);
  if (rc != 0) return rc;
  return checkSelFile();
}

int runPass(Step step, const char* name, DeviceInfo* dev) {
  for (unsigned attempt = 1;; ++attempt) {
    forgetToolFailure();
    const int rc = step(dev);
    if (rc == 0) return 0;
    if (gProcessStatus == 0) return rc;  // cut short by the stop request
    const bool lastAttempt = gCommandRetry != 0 && attempt >= static_cast<unsigned>(gCommandRetry);
    if (lastAttempt) {
      DP(LV_WARNI, "main()", "retry over.", rc, "tried %s function: %u/%u times.", name, attempt,
         static_cast<unsigned>(gCommandRetry));
    }
    // The tool's own words on the failure, once per pass: with the pass's
    // end, or at its first attempt when the attempts are unlimited.
    if ((lastAttempt || (gCommandRetry == 0 && attempt == 1)) && lastToolFailure()[0] != '\0') {
      DP(LV_WARNI, "main()", "tool error.", rc, "%s", lastToolFailure());
    }
    if (lastAttempt) return rc;
    waitTicks(gCommandWait / evlarch::kTickMs);
    if (gProcessStatus == 0) return rc;
    DP(LV_INFO, "main()", "retry.", rc, "tried %s function: %u/%u times.", name, attempt,
       static_cast<unsigned>(gCommandRetry));
  }
}

int runMainLoop(DeviceInfo* dev) {
  Step step = initialize;
  const char* name = "initialize";
  int result = 0;
  while (gProcessStatus == 1) {
    result = runPass(step, name, dev);
    if (result == 0 && step == initialize) {
      step = getNewSel;
      name = "getNewSel";
      continue;
    }
    if (result == 0) gFigures.lastPassTime = static_cast<int64_t>(time(nullptr));
    publishFigures();
    pauseInterval();
  }
  return result;
}

namespace {

const char kUsage[] =
    "Usage: Evlarch [-v]\n"
    "       Evlarch -h | --help | -V | --version\n"
    "Archives every new entry of the BMC's System Event Log into ipmi_sel.log\n"
    "and erases the SEL before it overflows. Works in the current directory\n"
    "(its files Evlarch.conf, Evlarch.inf, ipmi_sel.log, Evlarch.lock) and\n"
    "puts itself in the background; logs to the system log.\n"
    "  -v, -V, --version  print the version and exit\n"
    "  -h, --help         print this help and exit\n"
    "See Evlarch(8).\n";

bool isArgument(const char* given, const char* first, const char* second) {
  return std::strcmp(given, first) == 0 || (second != nullptr && std::strcmp(given, second) == 0);
}

}  // namespace

int evlarchMain(int argc, char* argv[]) {
  gOutputLevel = evlarch::kStartOutputLevel;
  // Asking for help or the version starts nothing and writes nothing.
  if (argc == 2 && (isArgument(argv[1], "-v", "-V") || isArgument(argv[1], "--version", nullptr))) {
    printf("Evlarch Version %s\n", evlarch::kVersion);
    gOutputLevel = 0;
    return 0;
  }
  if (argc == 2 && isArgument(argv[1], "-h", "--help")) {
    fputs(kUsage, stdout);
    return 0;
  }
  writeStartStop(LV_START, "Start of Evlarch.", 0);
  gProcessStatus = 1;
  gReservationId = 0;
  int result = takeInstanceLock();
  int exitStatus = result;
  if (result == 0) {
    result = runInBackground();
    // The main loop ends on a stop request only, which is a success; the
    // stop line still carries the last pass's code.
    exitStatus = result == kErrNoBackground ? result : 0;
  }
  writeStartStop(LV_STOP, "Stop  of Evlarch.", result);
  return exitStatus;
}
