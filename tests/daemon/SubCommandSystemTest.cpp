// The daemon's copier script and sub-commands run for real in a sandbox with
// a simulated host:
//   - Drawvell.sh with the real Drawvell and the host's esxcli stand-in:
//     both kernel logs copied byte for byte; a log the host lacks, refuses
//     or sends cut short, and a stop signal in the middle of a transfer,
//     never leave a stale, partial or temporary copy;
//   - Quorvand choosing the reformatter's date option from its date form
//     setting and the sibling tools' copier script;
//   - Quorvand fetching and reformatting through the real programs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AgentPaths.h"
#include "QuorvandScenario.h"
#include "Sandbox.h"
#include "SimulatedHost.h"

namespace {

using testenv::Sandbox;
using testenv::SimulatedHost;

const std::string kRotatedCopy = AgentPaths::kFetchedVmkernelRotatedLog;
const std::string kCurrentCopy = AgentPaths::kFetchedVmkernelLog;
const char kReformatter[] = "/opt/velmora/Quorvand/bin/Calvetor";

// The daemon's copier script and the copier program at their installed paths.
void InstallCopier(const Sandbox& box) {
  box.WriteFile(AgentPaths::kQuorvandCopierScript, testenv::ReadText(testenv::SourcePath("daemon/Drawvell.sh")),
                0755);
  box.MakeDir("/opt/velmora/Quorvand/bin");
  ASSERT_EQ(symlink(testenv::ProgramPath("Drawvell").c_str(), box.Host(AgentPaths::kQuorvandCopier).c_str()), 0);
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A sandbox with the simulated host attached, the copier installed and the
// copies an earlier run left.
struct CopierSite {
  CopierSite() : host(box.root() + "/host") {
    host.Attach(box);
    InstallCopier(box);
    box.MakeDir("/var/opt/velmora/Quorvand");
    box.WriteFile(kRotatedCopy, "old rotated copy\n");
    box.WriteFile(kCurrentCopy, "old current copy\n");
  }
  testenv::RunResult RunScript() { return box.Run({AgentPaths::kQuorvandCopierScript}); }
  bool HasTemporaryFile() const { return box.Exists(kRotatedCopy + ".tmp") || box.Exists(kCurrentCopy + ".tmp"); }

  Sandbox box;
  SimulatedHost host;
};

TEST(CopierScript, FetchesBothLogsByteForByte) {
  CopierSite site;
  site.host.WriteVmkernelLogs();
  const testenv::RunResult r = site.RunScript();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(site.box.ReadFile(kRotatedCopy), SimulatedHost::VmkernelFixture("vmkernel.0.log"));
  EXPECT_EQ(site.box.ReadFile(kCurrentCopy), SimulatedHost::VmkernelFixture("vmkernel.log"));
  EXPECT_EQ(ModeOf(site.box.Host(kCurrentCopy)), 0600u);
  EXPECT_FALSE(site.HasTemporaryFile());
  const auto calls = site.host.EsxcliCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args.back(), std::string("--fname=") + AgentPaths::kHostVmkernelRotatedLog);
  EXPECT_EQ(calls[1].args.back(), std::string("--fname=") + AgentPaths::kHostVmkernelLog);
}

TEST(CopierScript, WhatTheHostLacksRefusesOrCutsShortLeavesNoStaleOrPartialCopy) {
  const std::string current = SimulatedHost::VmkernelFixture("vmkernel.log");
  const std::string lastLineCut = current + "2026-12-16T09:00:08.000Z cpu0:2048)cut sh";
  struct Case {
    const char* name;
    const char* rotatedOnHost;  // null: the host has none
    std::string currentOnHost;
    int runtimeErrors;
    const char* rotatedCopy;  // null: no copy
    std::string currentCopy;  // empty: no copy
  };
  const Case cases[] = {
      {"no rotated log on the host", nullptr, current, 0, nullptr, current},
      {"the host refuses both", "rotated\n", current, 2, nullptr, ""},
      {"a last line without its line feed", "rotated\n", lastLineCut, 0, "rotated\n", current},
      {"an empty log, and one unfinished line", "", "2026-12-16T09:00:08.000Z cpu0", 0, nullptr, ""},
  };
  for (const Case& c : cases) {
    CopierSite site;
    if (c.rotatedOnHost != nullptr) site.host.WriteHostFile(AgentPaths::kHostVmkernelRotatedLog, c.rotatedOnHost);
    site.host.WriteHostFile(AgentPaths::kHostVmkernelLog, c.currentOnHost);
    if (c.runtimeErrors > 0) site.host.AnswerRuntimeErrors(c.runtimeErrors);

    const testenv::RunResult r = site.RunScript();
    const bool bothCopied = c.rotatedCopy != nullptr && !c.currentCopy.empty();
    EXPECT_EQ(r.status, bothCopied ? 0 : 1) << c.name;
    EXPECT_EQ(r.err.find("not fetched") != std::string::npos, !bothCopied) << c.name << ": " << r.err;
    EXPECT_EQ(site.box.Exists(kRotatedCopy), c.rotatedCopy != nullptr) << c.name;
    EXPECT_EQ(site.box.ReadFile(kRotatedCopy), c.rotatedCopy != nullptr ? c.rotatedCopy : "") << c.name;
    EXPECT_EQ(site.box.Exists(kCurrentCopy), !c.currentCopy.empty()) << c.name;
    EXPECT_EQ(site.box.ReadFile(kCurrentCopy), c.currentCopy) << c.name;
    EXPECT_FALSE(site.HasTemporaryFile()) << c.name;
  }
}

// What the daemon's runner does to a copier that outlives its time-out:
// SIGTERM to the script's whole process group.
TEST(CopierScript, StopSignalInTheMiddleOfATransferLeavesTheOldCopies) {
  CopierSite site;
  site.host.WriteVmkernelLogs();
  site.host.StallGetsyslogAfter(100);
  testenv::Process script = site.box.Start({AgentPaths::kQuorvandCopierScript});
  ASSERT_TRUE(testenv::WaitUntil([&] { return site.box.Exists(kRotatedCopy + ".tmp"); }, 20000));
  ASSERT_EQ(kill(-script.pid(), SIGTERM), 0);
  const testenv::RunResult r = script.Wait();
  EXPECT_EQ(r.status, 143);
  EXPECT_EQ(site.box.ReadFile(kRotatedCopy), "old rotated copy\n");
  EXPECT_EQ(site.box.ReadFile(kCurrentCopy), "old current copy\n");
  EXPECT_FALSE(site.HasTemporaryFile());
}

// Quorvand in an installed layout with a complete configuration; it is
// stopped once it has passed its sub-commands.
struct InstalledQuorvand {
  explicit InstalledQuorvand(const std::string& dateForm) {
    box.MakeDir("/var/opt/velmora");
    box.FakeDiskSpace(4096, 1 << 20);
    std::string conf = quorvandtest::CompleteConf();
    const std::string key = "DateTimeFormat=";
    conf.insert(conf.find(key) + key.size(), dateForm);
    box.WriteFile(quorvandtest::kConf, conf);
    box.WriteFile(quorvandtest::kBackup, conf);
  }

  // The trace steps of the run.
  std::vector<std::string> RunPastSubCommands() {
    testenv::Process daemon = box.Start({testenv::ProgramPath("Quorvand")});
    testenv::WaitUntil(
        [&] {
          return box.ReadFile(quorvandtest::kTrace).find("WatchVmLogMain (8)") != std::string::npos ||
                 !daemon.Running();
        },
        60000);
    daemon.Signal(SIGTERM);
    const testenv::RunResult r = daemon.Wait(60000);
    EXPECT_EQ(r.status, 0);
    return quorvandtest::TraceSteps(box.ReadFile(quorvandtest::kTrace));
  }

  Sandbox box;
};

// With nothing remembered, the date option follows the date form setting;
// without one the stamps become traditional, whichever copier runs.
TEST(QuorvandSubCommands, DateOptionFollowsTheDateFormWithEitherCopier) {
  struct Case { const char* dateForm; bool toolsScript; bool keepsIsoStamps; };
  const Case cases[] = {
      {"1", false, true}, {"0", false, false}, {"", false, false}, {"", true, false}, {"2", true, true},
  };
  for (const Case& c : cases) {
    InstalledQuorvand daemon(c.dateForm);
    const char* copier = c.toolsScript ? AgentPaths::kToolsCopierScript : AgentPaths::kQuorvandCopierScript;
    daemon.box.WriteFile(copier, "#!/bin/sh\n", 0755);
    daemon.box.WriteFile(kReformatter, "#!/bin/sh\nfor a; do echo \"$a\"; done >> /var/opt/calls\n", 0755);
    daemon.RunPastSubCommands();
    const std::string fetchedDir = c.toolsScript ? "/opt/velmora/tools/tesrin/" : "/var/opt/velmora/Quorvand/";
    std::string expected;
    for (const std::string name : {"vmkernel.0.log", "vmkernel.log"}) {
      expected += "-i" + fetchedDir + name + "\n-o/var/opt/velmora/Quorvand/temp/" + name + "_reform\n";
      if (c.keepsIsoStamps) expected += "-cnone\n";
    }
    EXPECT_EQ(daemon.box.ReadFile("/var/opt/calls"), expected)
        << "date form \"" << c.dateForm << "\"" << (c.toolsScript ? " with" : " without") << " the tools' script";
  }
}

// A stop request while the copier or the reformatter runs stops it and ends
// the daemon as a stop: the step's error line is not written, nothing is
// reported, exit status 0.
TEST(QuorvandSubCommands, StopRequestDuringAStepIsNoFailure) {
  struct Case { const char* hanging; const char* errorLine; };
  const Case cases[] = {{AgentPaths::kQuorvandCopierScript, "GetHypervisorLog Error"},
                        {kReformatter, "ReformMsgFormat Error "}};
  for (const Case& c : cases) {
    InstalledQuorvand daemon("");
    daemon.box.WriteFile(AgentPaths::kQuorvandCopierScript, "#!/bin/sh\n", 0755);
    daemon.box.WriteFile(kReformatter, "#!/bin/sh\n", 0755);
    daemon.box.WriteFile(c.hanging, "#!/bin/sh\ntouch /var/opt/hanging\nexec sleep 60\n", 0755);
    testenv::Process quorvand = daemon.box.Start({testenv::ProgramPath("Quorvand")});
    ASSERT_TRUE(testenv::WaitUntil([&] { return daemon.box.Exists("/var/opt/hanging"); }, 30000)) << c.hanging;
    quorvand.Signal(SIGTERM);
    EXPECT_EQ(quorvand.Wait(10000).status, 0) << c.hanging;
    const auto steps = quorvandtest::TraceSteps(daemon.box.ReadFile(quorvandtest::kTrace));
    EXPECT_EQ(std::count(steps.begin(), steps.end(), std::string("Exec sub command stopped : command name = ") +
                                                          c.hanging + " (stop requested)"),
              1)
        << c.hanging;
    EXPECT_EQ(std::count(steps.begin(), steps.end(), std::string(c.errorLine)), 0) << c.hanging;
    EXPECT_TRUE(daemon.box.Syslog().empty()) << c.hanging << ": " << daemon.box.Syslog().front().text;
  }
}

// The reformatter's output is removed when the daemon ends; a wrapper keeps
// a copy of it.
TEST(QuorvandSubCommands, FetchesAndReformatsThroughTheRealPrograms) {
  InstalledQuorvand daemon("1");
  SimulatedHost host(daemon.box.root() + "/host");
  host.Attach(daemon.box);
  host.WriteVmkernelLogs();
  InstallCopier(daemon.box);
  daemon.box.WriteFile(kReformatter,
                       "#!/bin/sh\n\"" + testenv::ProgramPath("Calvetor") +
                           "\" \"$@\"\nout=${2#-o}\ncp \"$out\" \"/var/opt/kept.${out##*/}\"\n",
                       0755);
  const std::vector<std::string> steps = daemon.RunPastSubCommands();
  for (const std::string& step : steps) EXPECT_EQ(step.find("error"), std::string::npos) << step;
  EXPECT_EQ(std::count(steps.begin(), steps.end(),
                       std::string("Exec sub command :  ") + AgentPaths::kQuorvandCopierScript),
            1);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), std::string("Exec sub command :  ") + kReformatter), 2);
  EXPECT_EQ(daemon.box.ReadFile(kCurrentCopy), SimulatedHost::VmkernelFixture("vmkernel.log"));

  // The date form "1": the ISO stamps are kept, each line whole.
  for (const std::string name : {"vmkernel.0.log", "vmkernel.log"}) {
    const auto fetched = testenv::SplitLines(SimulatedHost::VmkernelFixture(name));
    const auto reformed = testenv::SplitLines(daemon.box.ReadFile("/var/opt/kept." + name + "_reform"));
    ASSERT_EQ(reformed.size(), fetched.size()) << name;
    const size_t stampEnd = fetched[0].find(' ');
    EXPECT_EQ(reformed[0], fetched[0].substr(0, stampEnd) + " esxi5 vmkernel:" + fetched[0].substr(stampEnd)) << name;
  }
}

}  // namespace
