// Quorvand, the log-watch daemon: process entry.
//
// Reads the command line, creates the variable-data directories, opens the
// trace file and runs the controller's main sequence once. SIGINT and SIGTERM
// only set g_StopRequested, which the main sequence tests between its steps
// and every wait tests while it waits. The process stays in the foreground
// and exits with status 0 after a stop on a signal, 1 when another Quorvand
// already works on the same configuration, 2 after a stop on a failure.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "AgentPaths.h"
#include "CPutLog.h"
#include "CWatchVmLog.h"
#include "InstanceLock.h"
#include "SelEventOutput.h"
#include "SyslogMessage.h"
#include "TextUtil.h"

namespace {

constexpr int kNameChars = 256;  // names and paths
// The lock that keeps a second Quorvand off the configuration, beside it in
// the installation directory.
constexpr char kLockName[] = "data/Quorvand.lock";
constexpr int kExitStopRequested = 0;
constexpr int kExitAlreadyRunning = 1;
constexpr int kExitFailed = 2;

constexpr char kUsage[] =
    "Usage: Quorvand [-D installdir/] [-L vardir/] [-t tracefile] [-i file] [-o value] [-d]\n"
    "       Quorvand -h | --help | -V | --version\n"
    "Merges the host's vmkernel logs with its forwarded syslog into one rotated\n"
    "output file, then follows the forwarded syslog until SIGINT or SIGTERM.\n"
    "  -D installdir/  installation directory (default /opt/velmora/Quorvand/)\n"
    "  -L vardir/      variable-data directory (default /var/opt/velmora/Quorvand/)\n"
    "  -t tracefile    trace file (default /var/opt/velmora/Quorvand/log/Quorvand.trace)\n"
    "  -i, -o, -d      accepted, change nothing\n"
    "  -h, --help      print this help and exit\n"
    "  -V, --version   print the version and exit\n"
    "See Quorvand(8).\n";

// What the command line asks for: the daemon's run, or only a text.
enum class Request { kRun, kHelp, kVersion };

struct QuorvandOptions {
  char installDir[kNameChars];
  char varDir[kNameChars];
  char tracePath[kNameChars];
  char confPath[kNameChars];  // -i: accepted, never used
};

void OnSignal(int /*signo*/) { g_StopRequested = 1; }

// SA_RESTART: a signal never makes a file operation fail; the main sequence
// and the waits see the flag.
void InstallStopHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Takes a directory value. Paths are formed by appending names to it, so a
// value given without its closing "/" gets one (when it fits).
void CopyDirectory(char* target, const char* value) {
  CopyBounded(target, kNameChars, value);
  const size_t length = std::strlen(target);
  if (length > 0 && target[length - 1] != '/' && length + 1 < static_cast<size_t>(kNameChars)) {
    target[length] = '/';
    target[length + 1] = '\0';
  }
}

Request ReadOptions(int argc, char* argv[], QuorvandOptions* options) {
  CopyBounded(options->installDir, kNameChars, AgentPaths::kQuorvandInstallDir);
  CopyBounded(options->varDir, kNameChars, AgentPaths::kQuorvandVarDir);
  CopyBounded(options->tracePath, kNameChars, AgentPaths::kQuorvandTracePath);
  CopyBounded(options->confPath, kNameChars, AgentPaths::kQuorvandConfOption);
  static const struct option kLongOptions[] = {
      {"help", no_argument, nullptr, 'h'}, {"version", no_argument, nullptr, 'V'}, {nullptr, 0, nullptr, 0}};
  Request request = Request::kRun;
  int option;
  while ((option = getopt_long(argc, argv, "i:o:t:D:L:dhV", kLongOptions, nullptr)) != -1) {
    switch (option) {
      case 'D': CopyDirectory(options->installDir, optarg); break;
      case 'L': CopyDirectory(options->varDir, optarg); break;
      case 't': CopyBounded(options->tracePath, kNameChars, optarg); break;
      case 'i': CopyBounded(options->confPath, kNameChars, optarg); break;
      case 'h': request = Request::kHelp; break;
      case 'V': if (request == Request::kRun) request = Request::kVersion; break;
      default: break;  // -o, -d and unknown options change nothing
    }
  }
  return request;
}

bool MakeDir(const char* path, const char* reported) {
  if (mkdir(path, 0755) == 0) return true;
  std::printf("Make dir error (%s)\n", reported);
  return false;
}

// Creates the variable-data directory with its log/ and temp/ subdirectories.
// Returns 0 at once when anything exists at dir; -1 after printing
// "Make dir error (%s)" when a directory can't be created.
int MakeVarDirs(const char* dir) {
  if (dir == nullptr || dir[0] == '\0') return -1;
  // Anything at the directory's name counts, also an ordinary file (the
  // value's closing "/" would make stat refuse one).
  char name[kNameChars];
  CopyBounded(name, kNameChars, dir);
  const size_t length = std::strlen(name);
  if (length > 1 && name[length - 1] == '/') name[length - 1] = '\0';
  struct stat st;
  if (stat(name, &st) == 0) return 0;
  if (!MakeDir(dir, dir)) return -1;
  char sub[kNameChars];
  for (const char* name : {"log/", "temp/"}) {
    std::snprintf(sub, sizeof sub, "%s%s", dir, name);
    if (!MakeDir(sub, dir)) return -1;
  }
  return 0;
}

// Steps 4 to 8 of the process's life: trace file, controller, main sequence,
// teardown. Every object is released on every path. True when the sequence
// ended on a stop request, false on a failure.
bool RunWithTrace(const QuorvandOptions& options) {
  CPutLog* putLog = new (std::nothrow) CPutLog;
  if (putLog == nullptr) {
    std::printf("Error (new CPutLog)\n");
    return false;
  }
  if (!putLog->Open(options.tracePath, true)) {
    std::printf("Trace file open error :%s (%s)\n", options.tracePath, std::strerror(errno));
    delete putLog;
    return false;
  }
  bool stopRequested = false;
  CWatchVmLog* watcher = new (std::nothrow) CWatchVmLog;
  if (watcher == nullptr) {
    putLog->WriteLog("Error (new CWatchVmLog)");
  } else {
    stopRequested = watcher->WatchVmLogMain(options.installDir, options.varDir, putLog);
    watcher->Cleanup();
  }
  putLog->Close(true);
  delete putLog;
  delete watcher;
  return stopRequested;
}

// Takes the configuration's lock. Only a lock that another process holds
// refuses the start, with a line on standard output and in the system log;
// a lock file that can't be made (no data directory yet) leaves the
// configuration's own checks to report what is missing.
bool LockConfiguration(const QuorvandOptions& options) {
  char path[kNameChars + sizeof kLockName];
  std::snprintf(path, sizeof path, "%s%s", options.installDir, kLockName);
  static InstanceLock lock;  // held for the process's life
  if (TakeInstanceLock(path, &lock) != kLockHeld) return true;
  char message[sizeof path + 96];
  std::snprintf(message, sizeof message, "Quorvand is already running (PID %ld holds %s); this one ends.",
                static_cast<long>(lock.holder), path);
  std::printf("%s\n", message);
  PutSyslogMessage(SYSLOG_ID_QUORVAND, LEVEL_ERROR, EVENT_CODE_QUORVAND, 0, message);
  return false;
}

}  // namespace

// A failure ends the process with a non-zero status, so that its service
// manager sees it (and may restart it); a stop on a signal with status 0.
int main(int argc, char* argv[]) {
  InstallStopHandlers();
  SetSelEventStopRequest(&g_StopRequested);
  QuorvandOptions options;
  switch (ReadOptions(argc, argv, &options)) {
    case Request::kHelp: std::fputs(kUsage, stdout); return 0;
    case Request::kVersion: std::printf("Quorvand %s\n", AGENT_PACKAGE_VERSION); return 0;
    case Request::kRun: break;
  }
  if (MakeVarDirs(options.varDir) != 0) return kExitFailed;
  if (!LockConfiguration(options)) return kExitAlreadyRunning;
  return RunWithTrace(options) ? kExitStopRequested : kExitFailed;
}
