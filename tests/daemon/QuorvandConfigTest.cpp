// Quorvand's configuration at start, run for real in a sandbox: every row of
// the recovery table for each state of the configuration and its backup,
// both stop sequences, the file of defaults, and the BMC events (240, 241)
// seen at a stand-in bridge program that records its arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "QuorvandScenario.h"
#include "Sandbox.h"

namespace {

using quorvandtest::CompleteConf;
using quorvandtest::kBackup;
using quorvandtest::kConf;
using quorvandtest::kInitialConf;
using quorvandtest::kSelEvent240;
using quorvandtest::kBridgeCalls;
using quorvandtest::kSelEvent241;
using quorvandtest::QuorvandScenario;

enum class Copy { kComplete, kMissing, kIncomplete };

const char kFetchStop[] = "[ERROR] Stopped the log monitor. Because the host's vmkernel logs could not be fetched.";

struct RecoveryCase {
  const char* name;
  Copy master;
  Copy backup;
  const char* trace;   // the recovery line; null: none
  const char* syslog;  // the warning; null: none
  bool event240;
};
void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }

// The master lacks DateTimeFormat, the backup WatchInterval, so the error
// key tells which copy was judged last.
std::string ContentOf(Copy copy, bool isMaster) {
  if (copy == Copy::kComplete) return CompleteConf();
  return CompleteConf(isMaster ? "DateTimeFormat" : "WatchInterval");
}

class Recovery : public QuorvandScenario, public testing::WithParamInterface<RecoveryCase> {};

TEST_P(Recovery, RepairsTheDamagedCopyAndGoesOn) {
  const RecoveryCase& c = GetParam();
  if (c.master != Copy::kMissing) box.WriteFile(kConf, ContentOf(c.master, true));
  if (c.backup != Copy::kMissing) box.WriteFile(kBackup, ContentOf(c.backup, false));
  box.WriteFile(kInitialConf, CompleteConf() + "# initial\n");
  RunQuorvand();

  std::vector<std::string> expected = {"CWatchVmLog::WatchVmLogMain (5)"};
  if (c.event240) expected.push_back(quorvandtest::SelEventWaitTrace(240));
  if (c.trace != nullptr) expected.push_back(c.trace);
  expected.insert(expected.end(), {"CWatchVmLog::WatchVmLogMain (6)", "GetHypervisorLog Error",
                                   quorvandtest::SelEventWaitTrace(241), "CWatchVmLog::WatchVmLogMain end.", "End"});
  EXPECT_EQ(TraceFrom("CWatchVmLog::WatchVmLogMain (5)"), expected);

  // Without a copier script the daemon then stops at its first one-time step.
  std::vector<std::string> expectedLog;
  if (c.syslog != nullptr) expectedLog.push_back(c.syslog);
  expectedLog.push_back(kFetchStop);
  EXPECT_EQ(SyslogOf("[WARN] ", "[ERROR] "), expectedLog);
  std::vector<std::string> events;
  if (c.event240) events.push_back(kSelEvent240);
  events.push_back(kSelEvent241);
  EXPECT_EQ(BridgeCalls(), events);

  // Both copies end complete and alike.
  const std::string master = box.ReadFile(kConf);
  EXPECT_EQ(master, box.ReadFile(kBackup));
  const bool fromInitial = c.master != Copy::kComplete && c.backup != Copy::kComplete;
  EXPECT_EQ(master, fromInitial ? CompleteConf() + "# initial\n" : CompleteConf());
}

INSTANTIATE_TEST_SUITE_P(
    Table, Recovery,
    testing::Values(
        RecoveryCase{"BothComplete", Copy::kComplete, Copy::kComplete, nullptr, nullptr, false},
        RecoveryCase{"BackupMissing", Copy::kComplete, Copy::kMissing,
                     "Quorvand.conf.bak is recovered from master config. Master config status=1, backup config "
                     "status=0, ERROR Key=",
                     "[WARN] Backup Config is recovered from master config.", false},
        RecoveryCase{"BackupIncomplete", Copy::kComplete, Copy::kIncomplete,
                     "Quorvand.conf.bak is recovered from master config. Master config status=1, backup config "
                     "status=-1, ERROR Key=[VmaSysLog]WatchInterval",
                     "[WARN] Backup Config is recovered from master config.", false},
        RecoveryCase{"MasterMissing", Copy::kMissing, Copy::kComplete,
                     "Quorvand.conf is recovered from backup config. Master config status=-1, backup config "
                     "status=1, ERROR Key=[Common]InstallDir",
                     "[WARN] Master Config is recovered from backup config.", false},
        RecoveryCase{"MasterLacksDateTimeFormat", Copy::kIncomplete, Copy::kComplete,
                     "Quorvand.conf is recovered from backup config. Master config status=-1, backup config "
                     "status=1, ERROR Key=[Common]DateTimeFormat",
                     "[WARN] Master Config is recovered from backup config.", false},
        RecoveryCase{"BothMissing", Copy::kMissing, Copy::kMissing,
                     "Quorvand.conf is initialized. Master config status=-1, backup config status=0, ERROR "
                     "Key=[Common]InstallDir",
                     "[WARN] Master Config is initialized.", true},
        RecoveryCase{"MasterMissingBackupIncomplete", Copy::kMissing, Copy::kIncomplete,
                     "Quorvand.conf is initialized. Master config status=-1, backup config status=-1, ERROR "
                     "Key=[VmaSysLog]WatchInterval",
                     "[WARN] Master Config is initialized.", true},
        RecoveryCase{"MasterIncompleteBackupMissing", Copy::kIncomplete, Copy::kMissing,
                     "Quorvand.conf is initialized. Master config status=-1, backup config status=0, ERROR "
                     "Key=[Common]DateTimeFormat",
                     "[WARN] Master Config is initialized.", true},
        RecoveryCase{"BothIncomplete", Copy::kIncomplete, Copy::kIncomplete,
                     "Quorvand.conf is initialized. Master config status=-1, backup config status=-1, ERROR "
                     "Key=[VmaSysLog]WatchInterval",
                     "[WARN] Master Config is initialized.", true}),
    [](const testing::TestParamInfo<RecoveryCase>& info) { return std::string(info.param.name); });

struct StopCase {
  const char* name;
  Copy master;
  Copy backup;
  bool initialConf;
  const char* blockedTemp;  // a directory here makes that copy fail
  bool writing;             // sequence W, else R
  const char* cause;        // the trace line that names the file and the reason
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopSequence : public QuorvandScenario, public testing::WithParamInterface<StopCase> {};

TEST_P(StopSequence, StopsWithErrorEventAndTrace) {
  const StopCase& c = GetParam();
  if (c.master != Copy::kMissing) box.WriteFile(kConf, ContentOf(c.master, true));
  if (c.backup != Copy::kMissing) box.WriteFile(kBackup, ContentOf(c.backup, false));
  if (c.initialConf) box.WriteFile(kInitialConf, CompleteConf());
  if (c.blockedTemp != nullptr) box.MakeDir(c.blockedTemp);
  RunQuorvand();

  const std::string what = c.writing ? "writing" : "reading";
  const std::vector<std::string> trace = TraceFrom("CWatchVmLog::WatchVmLogMain (5)");
  ASSERT_GE(trace.size(), 5u);
  EXPECT_EQ(trace[trace.size() - 5], c.cause);
  EXPECT_EQ(trace[trace.size() - 4], quorvandtest::SelEventWaitTrace(241));
  EXPECT_EQ(trace[trace.size() - 3], "Stopped the log monitor. Because the Quorvand.conf " + what + " fails.");
  EXPECT_EQ(trace[trace.size() - 2], "CWatchVmLog::WatchVmLogMain end.");
  EXPECT_EQ(SyslogOf("[ERROR] "),
            std::vector<std::string>{"[ERROR] Stopped the log monitor. Because the master Config " + what + " fails."});
  EXPECT_EQ(BridgeCalls(), std::vector<std::string>{kSelEvent241});
  EXPECT_FALSE(box.Exists(std::string(kConf) + ".tmp/x"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, StopSequence,
    testing::Values(StopCase{"InitialConfMissing", Copy::kMissing, Copy::kMissing, false, nullptr, true,
                             "Config file read error : /opt/velmora/tesrin/conf/mst/Quorvand.conf (No such file or "
                             "directory)"},
                    StopCase{"MasterCannotBeRepaired", Copy::kIncomplete, Copy::kComplete, true,
                             "/opt/velmora/Quorvand/data/Quorvand.conf.tmp", true,
                             "Config file write error : /opt/velmora/Quorvand/data/Quorvand.conf (Is a directory)"},
                    StopCase{"BackupCannotBeRepaired", Copy::kComplete, Copy::kIncomplete, true,
                             "/opt/velmora/Quorvand/data/Quorvand.conf.bak.tmp", false,
                             "Config file write error : /opt/velmora/Quorvand/data/Quorvand.conf.bak (Is a directory)"},
                    StopCase{"InitializedBackupCannotBeWritten", Copy::kMissing, Copy::kMissing, true,
                             "/opt/velmora/Quorvand/data/Quorvand.conf.bak.tmp", false,
                             "Config file write error : /opt/velmora/Quorvand/data/Quorvand.conf.bak (Is a directory)"}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// An empty initial configuration leaves an empty file, which is then filled
// with every key's default in table order; the command line's directories
// stand for the first two.
TEST_F(QuorvandScenario, EmptyInitialConfigurationGivesTheFileOfDefaults) {
  box.WriteFile(kInitialConf, "");
  RunQuorvand();
  EXPECT_EQ(box.ReadFile(kConf), CompleteConf());
  EXPECT_EQ(box.ReadFile(kBackup), "");
  EXPECT_EQ(BridgeCalls(), (std::vector<std::string>{kSelEvent240, kSelEvent241}));
}

// Garbage of every kind in both copies: the daemon starts again from the
// initial configuration and neither crashes nor writes outside its files.
TEST_F(QuorvandScenario, GarbageInBothCopiesIsReplacedByTheInitialConfiguration) {
  std::string garbage = "[Common\r\nInstallDir\r\n[VmaSysLog]\nWatchInterval=1\nWatchInterval=2\n";
  garbage += std::string(100 * 1024, 'g') + "\n";
  for (int i = 0; i < 256; ++i) garbage += static_cast<char>(i);
  box.WriteFile(kConf, garbage);
  box.WriteFile(kBackup, garbage);
  box.WriteFile(kInitialConf, CompleteConf());
  RunQuorvand();
  EXPECT_EQ(box.ReadFile(kConf), CompleteConf());
  EXPECT_EQ(box.ReadFile(kBackup), CompleteConf());
  EXPECT_EQ(BridgeCalls(), (std::vector<std::string>{kSelEvent240, kSelEvent241}));
}

// A directory where the configuration should be cannot be repaired: the
// daemon stops with sequence W and leaves the directory alone.
TEST_F(QuorvandScenario, DirectoryInPlaceOfTheConfigurationStops) {
  box.MakeDir(kConf);
  box.WriteFile(kBackup, CompleteConf());
  RunQuorvand();
  EXPECT_EQ(SyslogOf("[ERROR] "),
            std::vector<std::string>{"[ERROR] Stopped the log monitor. Because the master Config writing fails."});
  EXPECT_EQ(box.ReadFile(kBackup), CompleteConf());
}

// The initial configuration the installation provides is complete: a
// daemon started from it finds nothing to repair the next time.
TEST_F(QuorvandScenario, ShippedInitialConfigurationIsComplete) {
  box.WriteFile(kInitialConf, testenv::ReadText(testenv::SourcePath("daemon/Quorvand.conf")));
  RunQuorvand();
  box.WriteFile(quorvandtest::kTrace, "");
  RunQuorvand();
  const std::vector<std::string> expected = {"CWatchVmLog::WatchVmLogMain (5)", "CWatchVmLog::WatchVmLogMain (6)"};
  const std::vector<std::string> steps = TraceFrom("CWatchVmLog::WatchVmLogMain (5)");
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + 2), expected);
}

// Settings files full of garbage, or directories in their place: the
// defaults hold (10 MB to keep free, the Add SEL Entry form).
TEST_F(QuorvandScenario, GarbageSettingsFilesFallBackToDefaults) {
  const char* settings[] = {"/opt/velmora/tesrin/DaltrexData/Hdd_free_space.conf",
                            "/opt/velmora/tesrin/DaltrexData/ast_setup.conf"};
  std::string garbage = "[COMMON\r\nKRVO\r\n[COMMON]\r\nKRVO=x1\r\n" + std::string(100 * 1024, '[') + "\n";
  for (int i = 255; i >= 0; --i) garbage += static_cast<char>(i);
  for (bool asDirectory : {false, true}) {
    for (const char* path : settings) {
      if (asDirectory) {
        std::remove(box.Host(path).c_str());
        box.MakeDir(path);
      } else {
        box.WriteFile(path, garbage);
      }
    }
    box.WriteFile(kInitialConf, CompleteConf());
    std::remove(box.Host(kConf).c_str());
    std::remove(box.Host(kBackup).c_str());
    std::remove(box.Host(quorvandtest::kBridgeCalls).c_str());
    RunQuorvand();
    EXPECT_EQ(BridgeCalls(), (std::vector<std::string>{kSelEvent240, kSelEvent241})) << asDirectory;
    const std::vector<std::string> steps = TraceFrom("CWatchVmLog::WatchVmLogMain (3)");
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps[1], "gf_GetDiskFreeSpace(): 4294967296, 4096, 10") << asDirectory;
  }
}

// At its end the daemon removes its temporary files, and only those.
TEST_F(QuorvandScenario, EndRemovesTheTemporaryFiles) {
  box.WriteFile(kConf, CompleteConf());
  box.WriteFile(kBackup, CompleteConf());
  const char* temporary[] = {"/var/opt/velmora/Quorvand/temp/vmkernel.0.log_reform",
                             "/var/opt/velmora/Quorvand/temp/vmkernel.log_reform",
                             "/var/opt/velmora/Quorvand/temp/esxi5-syslog_for_tesrin.log"};
  const char kKept[] = "/var/opt/velmora/Quorvand/temp/out_rcvr.txt";
  box.MakeDir("/var/opt/velmora/Quorvand/log");
  for (const char* path : temporary) box.WriteFile(path, "x\n");
  box.WriteFile(kKept, "x\n");
  RunQuorvand();
  for (const char* path : temporary) EXPECT_FALSE(box.Exists(path)) << path;
  EXPECT_TRUE(box.Exists(kKept));
}

// Both stops of the disk-space gate write event 241 before the
// configuration is touched.
TEST_F(QuorvandScenario, DiskSpaceGateStopsWriteEvent241) {
  for (bool queryFails : {false, true}) {
    if (queryFails) {
      box.FailDiskSpaceQuery();
    } else {
      box.FakeDiskSpace(1 << 20, 9);
    }
    std::remove(box.Host(kBridgeCalls).c_str());
    RunQuorvand();
    EXPECT_EQ(BridgeCalls(), std::vector<std::string>{kSelEvent241}) << queryFails;
    EXPECT_FALSE(box.Exists(kConf)) << queryFails;
  }
}

}  // namespace
