// Quorvand run for real in a sandbox: directories, trace file, options, the
// disk-space gate with its system-log entry, signals and exit status (2 after
// every stop on a failure, 0 after a stop on a signal).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "QuorvandScenario.h"
#include "Sandbox.h"

namespace {

using testenv::RunResult;
using testenv::Sandbox;

const char kVarDir[] = "/var/opt/velmora/Quorvand";
const char kTrace[] = "/var/opt/velmora/Quorvand/log/Quorvand.trace";
const char kSettings[] = "/opt/velmora/tesrin/DaltrexData/Hdd_free_space.conf";
const char kNotEnough[] = "Stopped the log monitor. Because not enough avaliable disk space.";

std::string Quorvand() { return testenv::ProgramPath("Quorvand"); }

using quorvandtest::TraceSteps;

void WriteDiskSetting(const Sandbox& box, const std::string& megabytes) {
  box.WriteFile(kSettings, "[SOFTWARE\\Velmora\\tesrin\\Daltrex Agent Service\\DiskFreeSpace]\nAvailable=" +
                               megabytes + "\n");
}

// The installed agent has /var/opt/velmora; the daemon creates only its own
// directory below it.
void MakeAgentParentDir(const Sandbox& box) { box.MakeDir("/var/opt/velmora"); }

// The error entries of a run; the BMC event output adds reports of its own.
std::vector<std::string> ErrorsIn(const std::vector<testenv::SyslogEntry>& log) {
  std::vector<std::string> errors;
  for (const auto& entry : log) {
    if (entry.text.rfind("[ERROR] ", 0) == 0) errors.push_back(entry.text);
  }
  return errors;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Without any configuration (and without the initial one) the daemon stops
// at its configuration step.
TEST(Quorvand, DefaultsCreateDirectoriesAndStopWithoutConfiguration) {
  Sandbox box;
  MakeAgentParentDir(box);
  box.FakeDiskSpace(1 << 20, 1000);
  RunResult r = box.Run({Quorvand()});
  EXPECT_EQ(r.status, quorvandtest::kExitFailed);
  EXPECT_EQ(r.out, "");
  for (const char* dir : {"/var/opt/velmora/Quorvand", "/var/opt/velmora/Quorvand/log", "/var/opt/velmora/Quorvand/temp"}) {
    EXPECT_EQ(ModeOf(box.Host(dir)), 0755u) << dir;
  }
  const std::vector<std::string> expected = {
      "Start",
      "CWatchVmLog::WatchVmLogMain (1)",
      "Cannot get setting: available disk space",
      "CWatchVmLog::WatchVmLogMain (2)",
      "CWatchVmLog::WatchVmLogMain (3)",
      "gf_GetDiskFreeSpace(): 1048576000, 1000, 10",
      "CWatchVmLog::WatchVmLogMain (4)",
      "CWatchVmLog::WatchVmLogMain (5)",
      "Config file read error : /opt/velmora/tesrin/conf/mst/Quorvand.conf (No such file or directory)",
      "Stopped the log monitor. Because the Quorvand.conf writing fails.",
      "CWatchVmLog::WatchVmLogMain end.",
      "End",
  };
  EXPECT_EQ(TraceSteps(box.ReadFile(kTrace)), expected);
  EXPECT_EQ(ErrorsIn(box.Syslog()),
            std::vector<std::string>{"[ERROR] Stopped the log monitor. Because the master Config writing fails."});
}

TEST(Quorvand, ExistingVarDirWithoutLogDirCannotOpenTrace) {
  Sandbox box;
  box.MakeDir(kVarDir);
  RunResult r = box.Run({Quorvand()});
  EXPECT_EQ(r.status, quorvandtest::kExitFailed);
  EXPECT_EQ(r.out, std::string("Trace file open error :") + kTrace + " (No such file or directory)\n");
  EXPECT_FALSE(box.Exists("/var/opt/velmora/Quorvand/log"));
  EXPECT_FALSE(box.Exists("/var/opt/velmora/Quorvand/temp"));
}

TEST(Quorvand, VarDirThatCannotBeCreated) {
  Sandbox box;
  RunResult r = box.Run({Quorvand(), "-L", "/var/opt/no/such/parent/"});
  EXPECT_EQ(r.status, quorvandtest::kExitFailed);
  EXPECT_EQ(r.out, "Make dir error (/var/opt/no/such/parent/)\n");
}

// Asking for help or the version prints it and starts nothing: no
// directory, no trace, no system-log entry, no BMC event.
TEST(Quorvand, HelpAndVersionStartNothing) {
  const struct {
    const char* option;
    const char* begins;
  } cases[] = {{"-h", "Usage: Quorvand "}, {"--help", "Usage: Quorvand "}, {"-V", "Quorvand 1."},
               {"--version", "Quorvand 1."}};
  for (const auto& c : cases) {
    Sandbox box;
    MakeAgentParentDir(box);
    RunResult r = box.Run({Quorvand(), c.option});
    EXPECT_EQ(r.status, 0) << c.option;
    EXPECT_EQ(r.out.rfind(c.begins, 0), 0u) << c.option << ": " << r.out;
    EXPECT_FALSE(box.Exists(kVarDir)) << c.option;
    EXPECT_TRUE(box.Syslog().empty()) << c.option;
  }
}

// A variable-data directory given without its closing "/" is the same
// directory: its log/ and temp/ are made inside it.
TEST(Quorvand, VarDirWithoutClosingSlash) {
  Sandbox box;
  box.FakeDiskSpace(4096, 1 << 20);
  RunResult r = box.Run({Quorvand(), "-L", "/var/opt/qx", "-t", "/var/opt/qx/log/q.trace"});
  EXPECT_EQ(r.status, quorvandtest::kExitFailed);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(box.Exists("/var/opt/qx/log/q.trace"));
  EXPECT_TRUE(box.Exists("/var/opt/qx/temp"));
  EXPECT_FALSE(box.Exists("/var/opt/qxlog"));
  EXPECT_FALSE(box.Exists("/var/opt/qxtemp"));
}

TEST(Quorvand, OptionsInBothFormsAndIgnoredOptions) {
  Sandbox box;
  box.FakeDiskSpace(4096, 1 << 20);
  box.WriteFile("/var/opt/plainfile", "not a directory");
  // -L names an existing ordinary file: nothing is created, the run goes on.
  RunResult r = box.Run({Quorvand(), "-Lfirst/", "-L", "/var/opt/plainfile", "-t/var/log/q.trace", "-o", "value",
                         "-d", "-i", "/var/log/ignored.conf", "-D", "/opt/inst/", "extra"});
  EXPECT_EQ(r.status, quorvandtest::kExitFailed);
  EXPECT_EQ(r.out, "");
  auto steps = TraceSteps(box.ReadFile("/var/log/q.trace"));
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back(), "End");
  EXPECT_FALSE(box.Exists("/var/log/ignored.conf"));
  EXPECT_FALSE(box.Exists("/var/opt/velmora"));
}

TEST(Quorvand, DiskSpaceGate) {
  struct Case { const char* name; const char* setting; unsigned long long freeMb; bool passes; };
  const Case cases[] = {
      {"9 MB against the default 10", nullptr, 9, false},
      {"exactly the default 10", nullptr, 10, true},
      {"setting 500, 499 free", "500", 499, false},
      {"setting 500, 500 free", "500", 500, true},
      {"setting below 10 counts as 10", "5", 9, false},
  };
  for (const Case& c : cases) {
    Sandbox box;
    MakeAgentParentDir(box);
    if (c.setting != nullptr) WriteDiskSetting(box, c.setting);
    box.FakeDiskSpace(4096, c.freeMb * 256 + 255);  // just under the next megabyte
    RunResult r = box.Run({Quorvand()});
    EXPECT_EQ(r.status, quorvandtest::kExitFailed) << c.name;
    auto steps = TraceSteps(box.ReadFile(kTrace));
    const bool passed = std::find(steps.begin(), steps.end(), "CWatchVmLog::WatchVmLogMain (4)") != steps.end();
    EXPECT_EQ(passed, c.passes) << c.name;
    auto errors = ErrorsIn(box.Syslog());
    if (c.passes) {
      EXPECT_EQ(std::count(errors.begin(), errors.end(), std::string("[ERROR] ") + kNotEnough), 0) << c.name;
      continue;
    }
    EXPECT_EQ(errors, std::vector<std::string>{std::string("[ERROR] ") + kNotEnough}) << c.name;
    EXPECT_EQ(box.Syslog()[0].ident, "Quorvand");
    const std::string stopLine = kNotEnough + std::string("(") + std::to_string(c.freeMb) + ")";
    EXPECT_NE(std::find(steps.begin(), steps.end(), stopLine), steps.end()) << c.name;
    EXPECT_EQ(steps[steps.size() - 2], "CWatchVmLog::WatchVmLogMain end.") << c.name;
  }
}

TEST(Quorvand, DiskSpaceQueryFailureStops) {
  Sandbox box;
  MakeAgentParentDir(box);
  WriteDiskSetting(box, "10");
  box.FailDiskSpaceQuery();
  RunResult r = box.Run({Quorvand()});
  EXPECT_EQ(r.status, quorvandtest::kExitFailed);
  const std::string message = "Stopped the log monitor. Because cannot get disk space info.";
  const std::vector<std::string> expected = {"Start", "CWatchVmLog::WatchVmLogMain (1)",
                                             "CWatchVmLog::WatchVmLogMain (2)", message,
                                             "CWatchVmLog::WatchVmLogMain end.", "End"};
  EXPECT_EQ(TraceSteps(box.ReadFile(kTrace)), expected);
  EXPECT_EQ(ErrorsIn(box.Syslog()), std::vector<std::string>{"[ERROR] " + message});
}

// A settings file that is a FIFO holds the daemon inside its one-time steps:
// SIGTERM there must neither kill it nor cut the step short; the sequence
// then stops before its next step, as a stop, not a failure.
TEST(Quorvand, SigtermDuringOneTimeStepsEndsWithStatusZeroAndEndLine) {
  Sandbox box;
  MakeAgentParentDir(box);
  box.FakeDiskSpace(4096, 1 << 20);
  box.MakeDir("/opt/velmora/tesrin/DaltrexData");
  const std::string fifo = box.Host(kSettings);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  testenv::Process daemon = box.Start({Quorvand()});
  ASSERT_TRUE(testenv::WaitUntil([&] { return box.ReadFile(kTrace).find("(1)") != std::string::npos; }, 30000));
  daemon.Signal(SIGTERM);
  usleep(200 * 1000);
  EXPECT_TRUE(daemon.Running());
  int fd = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  close(fd);
  RunResult r = daemon.Wait();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.signal, 0);
  auto steps = TraceSteps(box.ReadFile(kTrace));
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back(), "End");
}

// SIGTERM while the stop event is retried (the BMC refuses it; the pause
// between runs is 10 s) ends the daemon within a couple of seconds, with no
// further run. The stop on the disk-space gate stays a failure.
TEST(Quorvand, SigtermEndsTheStopEventsRetriesAtOnce) {
  Sandbox box;
  MakeAgentParentDir(box);
  box.FakeDiskSpace(1 << 20, 9);
  box.WriteFile("/opt/velmora/tools/tesrin/Pentrix", "#!/bin/sh\necho \"$*\" >> /var/opt/bridge.calls\nexit 1\n", 0755);
  testenv::Process daemon = box.Start({Quorvand()});
  ASSERT_TRUE(testenv::WaitUntil([&] { return box.Exists("/var/opt/bridge.calls"); }, 30000));
  usleep(200 * 1000);
  daemon.Signal(SIGTERM);
  const auto start = std::chrono::steady_clock::now();
  RunResult r = daemon.Wait(8000);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 3.0);
  EXPECT_EQ(r.status, quorvandtest::kExitFailed);
  EXPECT_EQ(testenv::SplitLines(box.ReadFile("/var/opt/bridge.calls")).size(), 1u);
  bool reported = false;
  for (const auto& entry : box.Syslog()) {
    reported = reported || entry.text.rfind("[WARN] Failed in the SEL output.(ErrorCode:0, DetailCode:1)", 0) == 0;
  }
  EXPECT_TRUE(reported);
  EXPECT_EQ(ErrorsIn(box.Syslog()), std::vector<std::string>{std::string("[ERROR] ") + kNotEnough});
}

}  // namespace
