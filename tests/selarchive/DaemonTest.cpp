// The daemon's entry in-process: "-v", the preferences and their lines, the
// initialisation step, passes with retries and stops, and the signal
// handler's choices.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <csignal>
#include <ctime>
#include <string>
#include <vector>

#include "EvlarchFixture.h"
#include "daemon.h"
#include "figures.h"
#include "settings.h"

namespace {

using evltest::EvlarchTest;

class DaemonTest : public EvlarchTest {
 protected:
  void SetUp() override {
    EvlarchTest::SetUp();
    gOutputLevel = 4;
  }
};

const char kDefaultPreferences[] =
    "Evlarch\n\n\tInterval\t\t15\n\tCommandRetry\t3\n\tCommandWait\t\t1000\n\tToolPath\t\t/usr/bin/ipmitool\n";

// Asking for the version or for help prints it and starts nothing: no
// log line, no file in the working directory.
TEST_F(DaemonTest, VersionAndHelpPrintAndStartNothing) {
  const struct {
    const char* option;
    const char* begins;
  } cases[] = {{"-v", "Evlarch Version 01-03-01\n"}, {"-V", "Evlarch Version 01-03-01\n"},
               {"--version", "Evlarch Version 01-03-01\n"}, {"-h", "Usage: Evlarch "}, {"--help", "Usage: Evlarch "}};
  for (const auto& c : cases) {
    char name[] = "Evlarch";
    std::string option = c.option;
    char* argv[] = {name, option.data(), nullptr};
    testing::internal::CaptureStdout();
    EXPECT_EQ(evlarchMain(2, argv), 0) << c.option;
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind(c.begins, 0), 0u) << c.option;
    EXPECT_TRUE(Log().empty()) << c.option;
    EXPECT_FALSE(testenv::PathExists(Work("Evlarch.conf"))) << c.option;
    EXPECT_FALSE(testenv::PathExists(Work("Evlarch.lock"))) << c.option;
  }
}

TEST_F(DaemonTest, MissingPreferencesGetTheDefaultFileSilently) {
  setDefaultSettings();
  setUpPreference();
  EXPECT_EQ(testenv::ReadText(Work("Evlarch.conf")), kDefaultPreferences);
  EXPECT_FALSE(testenv::PathExists(Work("Evlarch.conf.bad")));
  EXPECT_TRUE(Log().empty());
}

// A file of the wrong form gets the defaults, and the operator's file is
// kept beside it with a warning at the default level that names it.
TEST_F(DaemonTest, UnusablePreferencesAreKeptBesideTheDefaultFile) {
  for (const char* existing : {"Other\n\tInterval 30\n", "Evlarch\n# no tags\n", "Evlarch\nToolPath /usr/local/bin/t\n"}) {
    testenv::WriteText(Work("Evlarch.conf"), existing);
    setDefaultSettings();
    gOutputLevel = evlarch::kStartOutputLevel;
    setUpPreference();
    EXPECT_EQ(testenv::ReadText(Work("Evlarch.conf")), kDefaultPreferences);
    EXPECT_EQ(testenv::ReadText(Work("Evlarch.conf.bad")), existing);
    struct stat kept;
    ASSERT_EQ(stat(Work("Evlarch.conf.bad").c_str(), &kept), 0);
    EXPECT_EQ(kept.st_mode & 0111, 0u) << "a kept settings file is no program";
    EXPECT_EQ(gInterval, 15);
    EXPECT_STREQ(gCommandPath, "/usr/bin/ipmitool");
    EXPECT_EQ(Log(), std::vector<std::string>{", WARNI, setUpPreference(): preferences file unusable; kept, defaults "
                                              "written., 0, (0), Evlarch.conf.bad"})
        << existing;
    ClearLog();
  }
  // Installed, the file is a link to the package's settings: the link stays
  // and its target gets the defaults.
  testenv::WriteText(Work("installed.conf"), "garbage\n");
  std::remove(Work("Evlarch.conf").c_str());
  ASSERT_EQ(symlink(Work("installed.conf").c_str(), Work("Evlarch.conf").c_str()), 0);
  setUpPreference();
  struct stat st;
  ASSERT_EQ(lstat(Work("Evlarch.conf").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(testenv::ReadText(Work("installed.conf")), kDefaultPreferences);
  EXPECT_EQ(testenv::ReadText(Work("Evlarch.conf.bad")), "garbage\n");
}

TEST_F(DaemonTest, UnwritablePreferencesAreReported) {
  testenv::MakeDirs(Work("Evlarch.conf"));
  setUpPreference();
  EXPECT_EQ(Log(), std::vector<std::string>{", ERROR, setUpPreference(): not able to make preferences file., 106, (21), "});
}

TEST_F(DaemonTest, PreferenceRangesAndLines) {
  struct Case {
    const char* tag;
    const char* value;
    int* setting;
    int expected;
    const char* line;  // "" when none is written at level 5
  } cases[] = {
      {"Interval", "4", &gInterval, 15, ", WARNI, setUpPreference(): illegal value Interval., 0, (0), Interval       4 -> 15"},
      {"Interval", "61", &gInterval, 15, "illegal value Interval."},
      {"Interval", "5", &gInterval, 5, ", INFO , setUpPreference(): An initial setting value change, 0, (0), Interval       15 -> 5"},
      {"Interval", "60", &gInterval, 60, "Interval       15 -> 60"},
      {"CommandRetry", "-1", &gCommandRetry, 3, "illegal value CommandRetry., 0, (0), CommandRetry   -1 -> 3"},
      {"CommandRetry", "0", &gCommandRetry, 0, "CommandRetry   3 -> 0"},
      {"CommandWait", "499", &gCommandWait, 1000, "illegal value CommandWait., 0, (0), CommandWait    499 -> 1000"},
      {"CommandWait", "60001", &gCommandWait, 1000, "illegal value CommandWait."},
      {"CommandWait", "500", &gCommandWait, 500, "CommandWait    1000 -> 500"},
      {"CommandWait", "60000", &gCommandWait, 60000, "CommandWait    1000 -> 60000"},
  };
  for (const Case& c : cases) {
    ClearLog();
    setDefaultSettings();
    gOutputLevel = 5;
    testenv::WriteText(Work("Evlarch.conf"), std::string("Evlarch\n\t") + c.tag + "\t" + c.value + "\n");
    errno = 0;
    setUpPreference();
    EXPECT_EQ(*c.setting, c.expected) << c.tag << " " << c.value;
    EXPECT_EQ(LogWith(c.line).size(), 1u) << c.tag << " " << c.value;
  }
}

TEST_F(DaemonTest, OutputLevelIsSetBeforeItsLine) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"0", {", WARNI, setUpPreference(): illegal value OutputLevel., 0, (0), OutputLevel    0 -> 4"}},
      {"8", {", WARNI, setUpPreference(): illegal value OutputLevel., 0, (0), OutputLevel    8 -> 4"}},
      {"4", {}},
      {"1", {}},
      {"7", {", INFO , setUpPreference(): An initial setting value change, 0, (0), OutputLevel    4 -> 7"}},
  };
  for (const auto& c : cases) {
    ClearLog();
    gOutputLevel = 4;
    testenv::WriteText(Work("Evlarch.conf"), std::string("Evlarch\n\tOutputLevel ") + c.first + "\n");
    errno = 0;
    setUpPreference();
    EXPECT_EQ(Log(), c.second) << c.first;
  }
  EXPECT_EQ(gOutputLevel, 7u);
}

TEST_F(DaemonTest, ToolPathIsTakenAsGiven) {
  gOutputLevel = 5;
  testenv::WriteText(Work("Evlarch.conf"), "Evlarch\n\tToolPath /opt/x/tool\n\tInterval 0x10\n");
  errno = 0;
  setUpPreference();
  EXPECT_STREQ(gCommandPath, "/opt/x/tool");
  EXPECT_EQ(gInterval, 16);
  EXPECT_EQ(LogWith("An initial setting value change, 0, (0), new ToolPath    /opt/x/tool").size(), 1u);
}

TEST_F(DaemonTest, InitializeTakesReserveSupportFromTheBmc) {
  for (int reserve : {1, 0}) {
    sel.reserve = reserve;
    sel.Save();
    DeviceInfo dev;
    memset(&dev, 0x5A, sizeof dev);
    ASSERT_EQ(initialize(&dev), 0);
    EXPECT_EQ(dev.reserveSupported, reserve);
    EXPECT_EQ(dev.lastRecordId, 0xFFFF);
    EXPECT_EQ(dev.reserved0[0], 0);
  }
  EXPECT_EQ(testenv::ReadText(Work("ipmi_sel.log")), "0000\r\n");
  sel.SetFaults("40 0 exit1\n");
  DeviceInfo dev;
  EXPECT_EQ(initialize(&dev), 580);
}

// A step that fails with 580 and counts its calls; it requests a stop after
// stopAfter calls when that is not 0.
int gStepCalls = 0;
int gStopAfter = 0;
int FailingStep(DeviceInfo*) {
  ++gStepCalls;
  if (gStopAfter != 0 && gStepCalls >= gStopAfter) gProcessStatus = 0;
  return 580;
}

TEST_F(DaemonTest, RetriesUpToCommandRetryThenRetryOver) {
  gOutputLevel = 5;
  gStepCalls = 0;
  gStopAfter = 0;
  gCommandRetry = 3;
  DeviceInfo dev;
  errno = 0;
  EXPECT_EQ(runPass(FailingStep, "getNewSel", &dev), 580);
  EXPECT_EQ(gStepCalls, 3);
  const std::vector<std::string> expected = {
      ", INFO , main(): retry., 580, (0), tried getNewSel function: 1/3 times.",
      ", INFO , main(): retry., 580, (0), tried getNewSel function: 2/3 times.",
      ", WARNI, main(): retry over., 580, (0), tried getNewSel function: 3/3 times.",
  };
  EXPECT_EQ(Log(), expected);
}

TEST_F(DaemonTest, UnlimitedRetriesNeverGiveUp) {
  gOutputLevel = 5;
  gStepCalls = 0;
  gStopAfter = 5;
  gCommandRetry = 0;
  DeviceInfo dev;
  EXPECT_EQ(runPass(FailingStep, "initialize", &dev), 580);
  EXPECT_EQ(gStepCalls, 5);
  EXPECT_EQ(LogWith("retry over.").size(), 0u);
  EXPECT_EQ(LogWith("tried initialize function: 4/0 times.").size(), 1u);
  EXPECT_EQ(LogWith("retry.").size(), 4u);  // none after the stop
}

TEST_F(DaemonTest, WaitBetweenAttemptsIsWholeTicks) {
  gStepCalls = 0;
  gStopAfter = 0;
  gCommandRetry = 2;
  gCommandWait = 1099;  // 10 ticks of 100 ms
  DeviceInfo dev;
  const auto start = std::chrono::steady_clock::now();
  runPass(FailingStep, "getNewSel", &dev);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_GE(ms.count(), 1000);
  EXPECT_LT(ms.count(), 1099 + 2000);  // slack for emulated runs
}

TEST_F(DaemonTest, StopWhileWaitingEndsThePassWithoutRetryLine) {
  gOutputLevel = 5;
  gCommandRetry = 3;
  gCommandWait = 60000;
  signal(SIGALRM, [](int) { gProcessStatus = 0; });
  alarm(1);
  gStepCalls = 0;
  gStopAfter = 0;
  DeviceInfo dev;
  EXPECT_EQ(runPass(FailingStep, "getNewSel", &dev), 580);
  signal(SIGALRM, SIG_DFL);
  EXPECT_EQ(gStepCalls, 1);
  EXPECT_TRUE(Log().empty());
}

TEST_F(DaemonTest, MainLoopMovesFromInitializeToCycles) {
  sel.Add(3);
  sel.Save();
  sel.SetFaults("40 1 exit1\n");  // the first initialisation fails once
  gCommandRetry = 3;
  gInterval = 5;
  // The second Get SEL Entry of the first cycle (the last entry) asks for the
  // stop; that cycle still completes.
  signal(SIGUSR1, [](int) { gProcessStatus = 0; });
  testenv::WriteText(sel.dir + "/faults", "40 1 exit1\n43 2 signalparent\n");
  DeviceInfo dev;
  EXPECT_EQ(runMainLoop(&dev), 0);
  signal(SIGUSR1, SIG_DFL);
  EXPECT_EQ(dev.count, 3);
  EXPECT_EQ(dev.lastRecordId, 3);
  EXPECT_EQ(sel.CommandsOf("0x40").size(), 3u);  // failed init, init, cycle
}

// A stop signal that arrives after the run flag was tested, right before the
// pause begins, still ends the pause at once; so do the signals that only
// end a pause. The seam sends the signal at exactly that moment.
TEST_F(DaemonTest, SignalJustBeforeThePauseEndsItAtOnce) {
  gInterval = 20;
  struct sigaction catcher = {};
  catcher.sa_handler = signalHandler;
  for (const int signo : {SIGTERM, SIGHUP}) {
    sigaction(signo, &catcher, nullptr);
    static int sent;
    sent = signo;
    gPauseStartHook = [] { raise(sent); };
    gProcessStatus = 1;
    const auto start = std::chrono::steady_clock::now();
    pauseInterval();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    gPauseStartHook = nullptr;
    signal(signo, SIG_DFL);
    EXPECT_LT(seconds, 5.0) << signo;
    EXPECT_EQ(gProcessStatus, signo == SIGTERM ? 0 : 1) << signo;
  }
}

TEST_F(DaemonTest, SignalHandlerStopsOnAllButThreeSignals) {
  for (int signo : {SIGHUP, SIGPIPE, SIGALRM}) {
    gProcessStatus = 1;
    signalHandler(signo);
    EXPECT_EQ(gProcessStatus, 1) << signo;
  }
  for (int signo : {SIGTERM, SIGINT, SIGQUIT, SIGUSR1}) {
    gProcessStatus = 1;
    signalHandler(signo);
    EXPECT_EQ(gProcessStatus, 0) << signo;
  }
}

// MetricsDir: an absolute directory, or "off"; anything else keeps the
// default with a warning. A file without the tag keeps the default, and is
// not rewritten.
TEST_F(DaemonTest, MetricsDirPreference) {
  const std::string defaultDir = "/var/lib/prometheus/node-exporter/";
  struct Case {
    const char* tagLine;
    std::string expected;
    std::string line;  // "" when none is expected
  } cases[] = {
      {"", defaultDir, ""},
      {"\tMetricsDir /srv/figures\n", "/srv/figures", "MetricsDir    " + defaultDir + " -> /srv/figures"},
      {"\tMetricsDir off\n", "", "An initial setting value change, 0, (_), MetricsDir    " + defaultDir + " -> off"},
      {"\tMetricsDir figures\n", defaultDir, "illegal value MetricsDir., 0, (_), MetricsDir    figures -> " + defaultDir},
  };
  for (const Case& c : cases) {
    ClearLog();
    setDefaultSettings();
    gOutputLevel = 5;
    const std::string text = std::string("Evlarch\n\tInterval\t7\n") + c.tagLine;
    testenv::WriteText(Work("Evlarch.conf"), text);
    setUpPreference();
    EXPECT_EQ(gMetricsDir, c.expected) << c.tagLine;
    EXPECT_EQ(gInterval, 7) << c.tagLine;
    EXPECT_EQ(testenv::ReadText(Work("Evlarch.conf")), text);
    if (!c.line.empty()) {
      EXPECT_EQ(LogLike(c.line).size(), 1u) << c.tagLine;
    }
  }
}

// After every pass the figures file holds what the pass saw: the SEL's
// entries and free space, the failed tool run of the first attempt, and
// the time of the completed pass.
TEST_F(DaemonTest, MainLoopWritesTheFiguresAfterEveryPass) {
  testenv::MakeDirs(dir / "metrics");
  gFigures = EvlarchFigures();
  sel.Add(3);
  sel.Save();
  gCommandRetry = 3;
  gInterval = 5;
  signal(SIGUSR1, [](int) { gProcessStatus = 0; });
  testenv::WriteText(sel.dir + "/faults", "40 1 exit1\n40 3 signalparent\n");
  const int64_t before = static_cast<int64_t>(time(nullptr));
  DeviceInfo dev;
  EXPECT_EQ(runMainLoop(&dev), 0);
  signal(SIGUSR1, SIG_DFL);
  const std::vector<std::string> lines = testenv::SplitLines(testenv::ReadText(dir / "metrics/velmora_evlarch.prom"));
  const auto has = [&lines](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("velmora_evlarch_sel_entries 3"));
  EXPECT_TRUE(has("velmora_evlarch_sel_free_bytes " + std::to_string(sel.space - 48)));
  EXPECT_TRUE(has("velmora_evlarch_sel_size_bytes " + std::to_string(sel.space)));
  EXPECT_TRUE(has("velmora_evlarch_tool_failures_total 1"));
  EXPECT_TRUE(has("velmora_evlarch_interval_seconds 5"));
  ASSERT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find("velmora_evlarch_last_pass_timestamp_seconds ") == 0; }),
            lines.end());
  EXPECT_GE(gFigures.lastPassTime, before);
}

}  // namespace
