// Test harness: private file-system roots and a captured system log.
//
// A Sandbox is a per-test temporary directory. Programs run through it inside
// a private mount namespace where /opt, /var/opt and /var/log (and
// /var/lib/prometheus, where the machine has it) are that test's own
// directories, with the system log captured into a file of the test (see
// preload/agent_test_preload.c). Nothing of the machine's /opt, /var/opt,
// /var/log or system log is read or written, and tests may run in parallel.
//
//   testenv::Sandbox box;
//   box.WriteFile("/opt/velmora/x.conf", "...");
//   auto r = box.Run({testenv::ProgramPath("Quorvand")});
//   EXPECT_EQ(box.ReadFile("/var/opt/velmora/Quorvand/log/Quorvand.trace"), ...);
#ifndef AGENT_TEST_SANDBOX_H
#define AGENT_TEST_SANDBOX_H

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testenv {

// Path of a program built by this tree, and of a file of the source tree.
std::string ProgramPath(const std::string& name);
std::string SourcePath(const std::string& relative);

// One captured system-log entry.
struct SyslogEntry {
  std::string ident;  // empty: the program's name (no ident given)
  int option = 0;
  int facility = 0;
  int priority = 0;
  int pid = 0;
  std::string text;
};
std::vector<SyslogEntry> ReadSyslogCapture(const std::string& file);

// A temporary directory, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// File helpers on real paths.
void WriteText(const std::string& path, const std::string& content, mode_t mode = 0644);
std::string ReadText(const std::string& path);  // empty when missing
bool PathExists(const std::string& path);
void MakeDirs(const std::string& path, mode_t mode = 0755);
std::vector<std::string> SplitLines(const std::string& text);

// A UDP or TCP port of 127.0.0.1 that was free a moment ago (0 when none).
int FreeUdpPort();
int FreeTcpPort();

// Polls cond every 10 ms until it holds or timeoutMs passes.
bool WaitUntil(const std::function<bool()>& cond, int timeoutMs);

// True when process pid has ended: it is gone, or only a zombie that
// whoever inherited it has not reaped yet.
bool ProcessGone(pid_t pid);

struct RunResult {
  int status = -1;        // exit status, -1 when killed by a signal
  int signal = 0;         // the terminating signal, if any
  bool timedOut = false;  // killed by the harness
  std::string out;
  std::string err;
};

class Sandbox;
class Process;

// Runs a command outside any sandbox (for peers of the programs under test,
// such as ipmitool), with standard output and error captured in files of dir.
Process StartCommand(const std::vector<std::string>& argv, const std::string& dir, const std::string& input = "");
RunResult RunCommand(const std::vector<std::string>& argv, const std::string& dir, int timeoutMs = 30000,
                     const std::string& input = "");

// A program started in the background through a Sandbox.
class Process {
 public:
  Process(Process&& other) noexcept;
  ~Process();  // kills the process group if still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signo) const;
  bool Running();
  // Waits for the end, killing the group after timeoutMs.
  RunResult Wait(int timeoutMs = 30000);

 private:
  friend Process Launch(const std::vector<std::string>&, const std::vector<std::string>&, const std::string&,
                        const std::string&);
  Process(pid_t pid, std::string outPath, std::string errPath);
  pid_t pid_;
  bool reaped_ = false;
  int rawStatus_ = 0;
  std::string outPath_, errPath_;
};

class Sandbox {
 public:
  Sandbox();

  const std::string& root() const { return dir_.path(); }
  // Host path of a path as the program sees it: /opt/..., /var/opt/...,
  // /var/log/... and /var/lib/prometheus/... map into the sandbox; other
  // paths are returned unchanged.
  std::string Host(const std::string& path) const;

  void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644) const;
  std::string ReadFile(const std::string& path) const;
  bool Exists(const std::string& path) const;
  void MakeDir(const std::string& path, mode_t mode = 0755) const;

  // Environment added for programs run from now on.
  void SetEnv(const std::string& name, const std::string& value) { env_[name] = value; }
  // Makes every statvfs of the program report these figures.
  void FakeDiskSpace(unsigned long long blockSize, unsigned long long availableBlocks);
  void FailDiskSpaceQuery() { SetEnv("AGENT_TEST_STATVFS", "fail"); }

  RunResult Run(const std::vector<std::string>& argv, int timeoutMs = 30000, const std::string& input = "");
  Process Start(const std::vector<std::string>& argv, const std::string& input = "");

  // Entries the sandbox's programs wrote to the system log, in order.
  std::vector<SyslogEntry> Syslog() const;
  std::string SyslogPath() const { return dir_ / "syslog.capture"; }

 private:
  TempDir dir_;
  std::map<std::string, std::string> env_;
  int runs_ = 0;
};

}  // namespace testenv

#endif
