// System-test helper: Evlarch started for real in a sandbox, in its own
// working directory, found as the background process it turns into, and
// stopped or killed by the test. Where it can, the test process makes itself
// the reaper of orphans so that the daemon's exit status can be collected
// (not under the i386 emulator, which lacks that call).
#ifndef EVLARCH_TEST_DAEMON_PROCESS_H
#define EVLARCH_TEST_DAEMON_PROCESS_H

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Sandbox.h"

namespace evltest {

inline std::string ProcText(int pid, const char* what) {
  return testenv::ReadText("/proc/" + std::to_string(pid) + "/" + what);
}

// Processes (of all, or the children of this process: orphans reparented to
// it) with their state and command line.
struct Child {
  int pid;
  char state;
  std::string cmdline;
};
inline std::vector<Child> Processes(bool ownChildrenOnly) {
  std::vector<Child> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* e = readdir(proc)) {
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    const std::string stat = ProcText(pid, "stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 4 >= stat.size()) continue;
    char state = stat[paren + 2];
    const int ppid = std::atoi(stat.c_str() + paren + 4);
    if (ownChildrenOnly && ppid != getpid()) continue;
    std::string cmdline = ProcText(pid, "cmdline");
    for (char& c : cmdline) c = c == '\0' ? ' ' : c;
    found.push_back({pid, state, cmdline});
  }
  closedir(proc);
  return found;
}

// Reaps orphaned zombies (tool runs of a killed daemon).
inline void ReapOrphans() {
  for (const Child& c : Processes(true)) {
    if (c.state == 'Z') waitpid(c.pid, nullptr, WNOHANG);
  }
}

class DaemonProcess {
 public:
  // prefix: shell commands run before the program (e.g. "trap '' TERM;").
  // program: the daemon's path as the sandbox sees it (default: the one built).
  DaemonProcess(testenv::Sandbox& box, std::string workDir, std::string prefix = "", std::string program = "")
      : box_(box), workDir_(std::move(workDir)), prefix_(std::move(prefix)),
        program_(program.empty() ? testenv::ProgramPath("Evlarch") : std::move(program)) {
    reaper_ = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  }
  ~DaemonProcess() { Kill(); }
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  // Runs the program; true once its starting process ended with status 0 and
  // the background process was found.
  bool Start() {
    const std::string script = prefix_ + "cd \"$1\" && exec setsid --wait \"$2\"";
    testenv::RunResult r =
        box_.Run({"/bin/sh", "-c", script, "sh", workDir_, program_}, 30000);
    if (r.status != 0) {
      ADD_FAILURE() << "starting process: " << r.status << " " << r.err;
      return false;
    }
    return testenv::WaitUntil([this] { return Find(); }, 10000);
  }
  int pid() const { return pid_; }
  void Signal(int signo) const {
    if (pid_ > 0) kill(pid_, signo);
  }
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (reaper_ && waitpid(pid_, &status, WNOHANG) == pid_) {
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      pid_ = -1;
    } else if (!reaper_ && Gone(pid_)) {
      pid_ = -1;
    }
    return pid_ > 0;
  }
  // Sends signo and waits for the end; false when it is still running.
  bool Stop(int signo = SIGTERM, int timeoutMs = 30000) {
    Signal(signo);
    return testenv::WaitUntil([this] { return !Running(); }, timeoutMs);
  }
  // The exit status after Stop, or kUnknownStatus where no reaper could be
  // set up (the stop line then carries the result).
  static constexpr int kUnknownStatus = -3;
  int exitStatus() const { return exitStatus_; }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    if (reaper_) waitpid(pid_, nullptr, 0);
    else testenv::WaitUntil([this] { return Gone(pid_); }, 10000);
    pid_ = -1;
  }

 private:
  static bool Gone(int pid) {
    const std::string stat = ProcText(pid, "stat");
    const size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z';
  }

  bool Find() {
    for (const Child& c : Processes(reaper_)) {
      if (c.state == 'Z') continue;
      char cwd[4096];
      const ssize_t n = readlink(("/proc/" + std::to_string(c.pid) + "/cwd").c_str(), cwd, sizeof cwd - 1);
      if (n <= 0 || c.cmdline.find("/Evlarch") == std::string::npos) continue;
      if (std::string(cwd, static_cast<size_t>(n)) == workDir_) {
        pid_ = c.pid;
        return true;
      }
    }
    return false;
  }

  testenv::Sandbox& box_;
  std::string workDir_, prefix_, program_;
  bool reaper_ = false;
  int pid_ = -1;
  int exitStatus_ = kUnknownStatus;
};

// Stops the daemon with signo and checks its exit status where it can be
// collected.
inline void ExpectStopsWith(DaemonProcess& daemon, int signo, int status) {
  ASSERT_TRUE(daemon.Stop(signo));
  if (daemon.exitStatus() != DaemonProcess::kUnknownStatus) {
    EXPECT_EQ(daemon.exitStatus(), status);
  }
}

}  // namespace evltest

#endif
