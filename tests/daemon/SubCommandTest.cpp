// The daemon's sub-commands in-process: the traced command line, programs
// that can't be started, quiet, chatty and hanging children (short limits
// through g_SubCommandLimits), the copier choice, and the reformatter's
// argument vectors and output files, recorded by stand-in programs of a
// temporary installation. Every test ends with no child left unreaped and
// no descriptor left open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CPutLog.h"
#include "CVmLogConf.h"
#include "CWatchVmLog.h"
#include "QuorvandScenario.h"
#include "Sandbox.h"
#include "SubCommandLimits.h"

namespace {

using testenv::ReadText;
using testenv::TempDir;
using testenv::WriteText;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int OpenDescriptorCount() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

// True when the process is gone or only a zombie (of whoever inherited it).
bool ProcessGone(pid_t pid) {
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return stat.empty() || (paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0);
}

// The configuration text with key's value replaced.
// key is "Key" (its first line) or "Section/Key".
std::string WithKey(std::string conf, const std::string& key, const std::string& value) {
  const size_t slash = key.find('/');
  if (slash != std::string::npos) {
    const size_t section = conf.find("[" + key.substr(0, slash) + "]");
    if (section == std::string::npos) return conf;
    return conf.substr(0, section) + WithKey(conf.substr(section), key.substr(slash + 1), value);
  }
  const size_t start = conf.find("\n" + key + "=");
  if (start == std::string::npos) return conf;
  const size_t valueStart = start + key.size() + 2;
  return conf.replace(valueStart, conf.find('\n', valueStart) - valueStart, value);
}

// A controller with a trace file of the test's own; LoadConf gives it a
// configuration under a temporary installation directory.
class SubCommand : public testing::Test {
 protected:
  void SetUp() override {
    g_SubCommandLimits = {20, 2};
    g_DateTimeFormat = nullptr;
    ASSERT_TRUE(trace.Open((dir / "trace").c_str(), false));
    watch.Attach(nullptr, &trace);
    descriptorsBefore = OpenDescriptorCount();
  }

  void TearDown() override {
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "a child was left unreaped";
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore) << "a descriptor was left open";
  }

  // A shell script in the test's directory; "$0.x" names files beside it.
  std::string Script(const std::string& name, const std::string& body, mode_t mode = 0755) const {
    const std::string path = dir / name;
    WriteText(path, "#!/bin/sh\n" + body, mode);
    return path;
  }

  bool Exec(const std::string& command, std::vector<std::string> args = {}) {
    args.insert(args.begin(), command);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    return watch.ExecSubCommand(command.c_str(), argv.data());
  }

  // Trace lines without their time stamps.
  std::vector<std::string> TraceLines() const {
    std::vector<std::string> lines;
    for (const std::string& line : testenv::SplitLines(ReadText(dir / "trace"))) {
      if (line.size() > 20) lines.push_back(line.substr(20));
    }
    return lines;
  }
  std::string LastTraceLine() const {
    const std::vector<std::string> lines = TraceLines();
    return lines.empty() ? "" : lines.back();
  }

  // Loads a complete configuration for the installation directory inst/ and
  // the variable-data directory var/ of the test, with keys changed.
  CVmLogConf* LoadConf(const std::vector<std::pair<std::string, std::string>>& keys) {
    std::string content = quorvandtest::CompleteConf();
    content = WithKey(content, "InstallDir", installDir);
    content = WithKey(content, "VarDir", varDir);
    for (const auto& key : keys) content = WithKey(content, key.first, key.second);
    testenv::MakeDirs(installDir + "data");
    testenv::MakeDirs(varDir + "temp");
    WriteText(installDir + "data/Quorvand.conf", content);
    WriteText(installDir + "data/Quorvand.conf.bak", content);
    watch.Cleanup();  // the configuration of an earlier case
    CVmLogConf* conf = new CVmLogConf;
    watch.Attach(conf, &trace);
    EXPECT_TRUE(conf->InitConf(installDir.c_str(), varDir.c_str(), &trace));
    return conf;
  }

  TempDir dir;
  const std::string installDir = dir / "inst/";
  const std::string varDir = dir / "var/";
  CPutLog trace;
  CWatchVmLog watch;
  int descriptorsBefore = 0;
};

// Sets PATH for one test.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& path) : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", path.c_str(), 1);
  }
  ~ScopedPath() { setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

// The line traced when the daemon starts waiting for a child it ran.
std::string WaitLine(const std::string& command) {
  return "Waiting for sub command : command name = " + command + " (time-out " +
         std::to_string(g_SubCommandLimits.timeoutSec) + " sec)";
}

TEST_F(SubCommand, TracesTheCommandLineAndPassesEveryArgumentAsItIs) {
  const std::string program = Script("recorder", "for a; do printf '%s\\n' \"$a\"; done > \"$0.args\"\nexit 3\n");
  EXPECT_TRUE(Exec(program, {"-i/a b", "$HOME;*|x", ""}));  // the exit status is not looked at
  EXPECT_EQ(ReadText(program + ".args"), "-i/a b\n$HOME;*|x\n\n");
  const std::vector<std::string> expected = {"Exec sub command :  " + program, " option 1 :  -i/a b",
                                             " option 2 :  $HOME;*|x", " option 3 :  ", WaitLine(program)};
  EXPECT_EQ(TraceLines(), expected);
}

TEST_F(SubCommand, ProgramThatCannotStartIsTracedAndCountsAsRun) {
  testenv::MakeDirs(dir / "adir");
  struct Case { std::string command; const char* reason; };
  const Case cases[] = {
      {dir / "missing", "No such file or directory"},
      {"no-such-program-anywhere", "No such file or directory"},
      {Script("notexecutable", "exit 0\n", 0644), "Permission denied"},
      {dir / "adir", "Permission denied"},
  };
  ScopedPath path(dir.path());
  for (const Case& c : cases) {
    EXPECT_TRUE(Exec(c.command, {"-x"})) << c.command;
    EXPECT_EQ(LastTraceLine(),
              "Exec sub command error : command name = " + c.command + " (" + c.reason + ")");
  }
}

TEST_F(SubCommand, BareNameRunsTheFirstExecutableAlongPath) {
  testenv::MakeDirs(dir / "first");
  testenv::MakeDirs(dir / "second");
  WriteText(dir / "first/tool", "#!/bin/sh\n: > \"$0.ran\"\n", 0644);
  WriteText(dir / "second/tool", "#!/bin/sh\n: > \"$0.ran\"\n", 0755);
  ScopedPath path(dir / "nothing" + ":" + dir / "first" + ":" + dir / "second");
  EXPECT_TRUE(Exec("tool"));
  EXPECT_FALSE(testenv::PathExists(dir / "first/tool.ran"));
  EXPECT_TRUE(testenv::PathExists(dir / "second/tool.ran"));
  EXPECT_EQ(TraceLines(), (std::vector<std::string>{"Exec sub command :  tool", WaitLine("tool")}));
}

TEST_F(SubCommand, QuietChildIsWaitedForToItsEnd) {
  const std::string program = Script("quiet", "sleep 2\ntouch \"$0.done\"\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Exec(program));
  const double seconds = SecondsSince(start);
  EXPECT_TRUE(testenv::PathExists(program + ".done"));
  EXPECT_GE(seconds, 2.0);
  EXPECT_LT(seconds, 3.0);  // its end is found at the next poll
}

// More output than a pipe holds: a reader that stopped reading would block
// the child, a closed one would kill it with SIGPIPE.
TEST_F(SubCommand, ChattyChildNeitherBlocksNorDiesOfABrokenPipe) {
  const std::string program = Script(
      "chatty", "i=0\nwhile [ $i -lt 5000 ]; do echo \"line $i of a chatty child\"; i=$((i + 1)); done\n"
                "touch \"$0.done\"\n");
  EXPECT_TRUE(Exec(program));
  EXPECT_TRUE(testenv::PathExists(program + ".done"));
}

TEST_F(SubCommand, ChildGetsDevNullAndNoOtherDescriptor) {
  const int planted = open("/dev/null", O_RDONLY);  // inheritable
  ASSERT_GE(planted, 0);
  const std::string program = Script(
      "descriptors",
      "std=$(readlink /proc/$$/fd/0 /proc/$$/fd/1)\necho \"$std\" > \"$0.std\"\nexec ls /proc/self/fd > \"$0.fds\"\n");
  EXPECT_TRUE(Exec(program));
  close(planted);
  EXPECT_EQ(ReadText(program + ".std"), "/dev/null\n/dev/null\n");
  EXPECT_EQ(ReadText(program + ".fds"), "0\n1\n2\n3\n");  // 3: ls's own listing
}

TEST_F(SubCommand, HangingChildIsStoppedWithItsWholeGroupAtTheTimeOut) {
  g_SubCommandLimits = {1, 1};
  struct Case { const char* name; const char* prologue; double atLeast; double below; };
  const Case cases[] = {
      {"honours SIGTERM", "", 1.0, 3.5},
      {"ignores SIGTERM", "trap '' TERM\n", 2.0, 5.0},  // SIGKILL after the grace period
  };
  for (const Case& c : cases) {
    const std::string program =
        Script("hanging", std::string(c.prologue) + "sleep 100 &\necho $! > \"$0.grandchild\"\nwait\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Exec(program)) << c.name;
    const double seconds = SecondsSince(start);
    EXPECT_GE(seconds, c.atLeast) << c.name;
    EXPECT_LT(seconds, c.below) << c.name;
    EXPECT_EQ(LastTraceLine(), "Exec sub command time-out : command name = " + program + " (stopped after 1 sec)");
    const pid_t grandchild = std::atoi(ReadText(program + ".grandchild").c_str());
    ASSERT_GT(grandchild, 0) << c.name;
    EXPECT_TRUE(testenv::WaitUntil([&] { return ProcessGone(grandchild); }, 2000)) << c.name;
  }
}

// A stop request (SIGTERM to the daemon) stops a running child through the
// runner at once, long before its time-out, with its whole group.
TEST_F(SubCommand, StopRequestStopsTheChildAtOnce) {
  g_SubCommandLimits = {600, 1};
  const std::string program = Script("hanging", "sleep 100 &\necho $! > \"$0.grandchild\"\nwait\n");
  signal(SIGALRM, [](int) { g_StopRequested = 1; });
  alarm(1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Exec(program));
  const double seconds = SecondsSince(start);
  signal(SIGALRM, SIG_DFL);
  g_StopRequested = 0;
  EXPECT_LT(seconds, 3.5);
  EXPECT_EQ(LastTraceLine(), "Exec sub command stopped : command name = " + program + " (stop requested)");
  const pid_t grandchild = std::atoi(ReadText(program + ".grandchild").c_str());
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(testenv::WaitUntil([&] { return ProcessGone(grandchild); }, 2000));
}

TEST_F(SubCommand, CopierOfTheFirstKindWhoseScriptExistsRuns) {
  struct Case { const char* name; bool first; bool second; int ranKind; };
  const Case cases[] = {
      {"neither script", false, false, 0},
      {"only the second", false, true, 2},
      {"both", true, true, 1},
  };
  for (const Case& c : cases) {
    TempDir scripts;
    const std::string first = scripts / "first.sh", second = scripts / "second.sh";
    if (c.first) WriteText(first, "#!/bin/sh\ntouch \"$0.ran\"\n", 0755);
    if (c.second) WriteText(second, "#!/bin/sh\ntouch \"$0.ran\"\n", 0755);
    LoadConf({{"Drawvell1", first}, {"Drawvell2", second}});
    const size_t linesBefore = TraceLines().size();
    EXPECT_EQ(watch.GetHypervisorLog(), c.ranKind != 0) << c.name;
    EXPECT_EQ(testenv::PathExists(first + ".ran"), c.ranKind == 1) << c.name;
    EXPECT_EQ(testenv::PathExists(second + ".ran"), c.ranKind == 2) << c.name;
    const std::vector<std::string> lines = TraceLines();
    if (c.ranKind == 0) {
      EXPECT_EQ(lines.size(), linesBefore) << c.name;  // no line of its own
    } else {
      EXPECT_EQ(lines.back(), WaitLine(c.ranKind == 1 ? first : second)) << c.name;
    }
  }
}

// A stand-in reformatter under inst/bin/ that appends its arguments, one a
// line, and "--" to calls.
class Reformatter : public SubCommand {
 protected:
  void InstallReformatter(const std::string& body = "") {
    WriteText(installDir + "bin/Calvetor",
              "#!/bin/sh\n{ printf '%s\\n' \"$0\" \"$@\"; echo --; } >> \"" + Calls() + "\"\n" + body, 0755);
  }
  std::string Calls() const { return dir / "calls"; }
  std::vector<std::string> CallLines() const { return testenv::SplitLines(ReadText(Calls())); }
  std::string Program() const { return installDir + "bin/Calvetor"; }
  std::string Reform(const char* name) const { return varDir + "temp/" + name; }
};

// Without a date form setting the stamps follow the forwarded records
// remembered last (the bookmark, else the last one read), the forwarded
// syslog's form as the receiver writes it; with nothing stamped known they
// become traditional, with either copier kind.
TEST_F(Reformatter, ArgumentsForEachFetchedLogAndTheDateOption) {
  struct Case {
    const char* dateForm;
    bool firstKind;
    const char* bookmark;
    bool keepsIsoStamps;
    const char* lastRead = "";
  };
  const char* const trad = "[0x40]Mar  5 10:05:30 esxi5 Hostd: x";
  const char* const iso = "[0x40]2026-03-05T10:05:30.123Z esxi5 Hostd: x";
  const Case cases[] = {
      {"1", false, "", true},
      {"0", false, "", false},
      {"2", false, "", true},  // any other value: ISO stamps kept
      {"0", true, "", false},
      {"", true, "", false},  // nothing known: the package's receiver's form
      {"", false, "", false},
      {"", false, trad, false},
      {"", false, iso, true},
      {"", false, "", false, trad},    // no bookmark yet: the last record read
      {"", false, "", true, iso},
      {"", false, trad, false, iso},   // the bookmark first
      {"1", false, trad, true},  // a setting is not overruled
      {"0", false, iso, false},
  };
  for (const Case& c : cases) {
    std::remove(Calls().c_str());
    InstallReformatter();
    const std::string fetched = dir / (c.firstKind ? "kind1/" : "kind2/");
    WriteText(dir / "copier.sh", "#!/bin/sh\n", 0755);
    CVmLogConf* conf = LoadConf({{"Drawvell1", c.firstKind ? dir / "copier.sh" : dir / "none.sh"},
                                 {"Drawvell2", dir / "copier.sh"},
                                 {"HypervisorLogOLD", dir / "kind1/vmkernel.0.log"},
                                 {"HypervisorLogSaveFile", dir / "kind1/vmkernel.log"},
                                 {"HypervisorLogOLD2", dir / "kind2/vmkernel.0.log"},
                                 {"HypervisorLogSaveFile2", dir / "kind2/vmkernel.log"},
                                 {"LastRecordSysValid", c.bookmark},
                                 {"VmaSysLog/LastRecordSys", c.lastRead}});
    ASSERT_NE(conf->GetDrawvellPath(), nullptr);
    g_DateTimeFormat = c.dateForm;
    const std::string label =
        std::string("date form \"") + c.dateForm + "\", bookmark " + c.bookmark + ", last read " + c.lastRead;
    EXPECT_TRUE(watch.ReformMsgFormat()) << label;
    std::vector<std::string> expected;
    for (const char* name : {"vmkernel.0.log", "vmkernel.log"}) {
      expected.insert(expected.end(),
                      {Program(), "-i" + fetched + name, "-o" + Reform(name) + "_reform"});
      if (c.keepsIsoStamps) expected.push_back("-cnone");
      expected.push_back("--");
    }
    EXPECT_EQ(CallLines(), expected) << label << (c.firstKind ? " kind 1" : " kind 2");
  }
}

// No remembered forwarded record has a stamp (only continuation lines were
// read since the first start): the forwarded file's first stamped line
// tells; with none there (it was truncated), the output's last record, else
// its first stamped line.
TEST_F(Reformatter, WithoutAStampRememberedTheForwardedFileThenTheOutputTellsTheForm) {
  struct Case {
    const char* forwarded;
    const char* outputLast;  // the output's remembered last record
    const char* output;
    bool keepsIsoStamps;
  };
  const Case cases[] = {
      {"    continued\nMar  5 10:05:30 esxi5 Hostd: x\n    continued\n", "", "", false},
      {"    continued\n2026-03-05T10:05:30.123Z esxi5 Hostd: x\n", "", "", true},
      {"    continued\nMar  5 10:05:30 esxi5 Hostd: x\n", "[0x0]2026-03-05T10:05:30.123Z esxi5 Hostd: x", "", false},
      {"", "[0x0]2026-03-05T10:05:30.123Z esxi5 Hostd: x", "", true},
      {"    continued\n", "", "2026-03-05T10:05:30.123Z esxi5 Hostd: x\n", true},
      {"", "[0x0]Mar  5 10:05:30 esxi5 Hostd: x", "2026-03-05T10:05:30.123Z esxi5 Hostd: x\n", false},
      {"", "", "", false},
  };
  const std::string forwarded = dir / "forwarded.log", output = varDir + "log/vmsyslog_Nolvex";
  for (const Case& c : cases) {
    std::remove(Calls().c_str());
    InstallReformatter();
    WriteText(dir / "copier.sh", "#!/bin/sh\n", 0755);
    WriteText(forwarded, c.forwarded);
    testenv::MakeDirs(varDir + "log");
    WriteText(output, c.output);
    CVmLogConf* conf =
        LoadConf({{"Drawvell1", ""}, {"Drawvell2", dir / "copier.sh"}, {"LastRecordSysValid", ""},
                  {"VmaSysLog/VmaSysLogFileName", forwarded}, {"VmaSysLog/LastRecordSys", "[0x0]    continued"},
                  {"VmaSysLog/VmaSysLogFileNameOLD", forwarded + ".1"}, {"TesrinSyslog/LastRecordSys", c.outputLast}});
    ASSERT_NE(conf->GetDrawvellPath(), nullptr);  // settles the copier's kind
    g_DateTimeFormat = "";
    EXPECT_TRUE(watch.ReformMsgFormat());
    const std::vector<std::string> calls = CallLines();
    const std::string label = std::string(c.forwarded) + " | " + c.outputLast + " | " + c.output;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "--"), 2) << label;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "-cnone"), c.keepsIsoStamps ? 2 : 0) << label;
  }
}

TEST_F(Reformatter, MissingFetchedLogNameEndsTheStep) {
  struct Case { const char* emptyKey; int runs; };
  const Case cases[] = {{"HypervisorLogOLD2", 0}, {"HypervisorLogSaveFile2", 1}};
  for (const Case& c : cases) {
    std::remove(Calls().c_str());
    InstallReformatter();
    WriteText(dir / "copier.sh", "#!/bin/sh\n", 0755);
    CVmLogConf* conf = LoadConf({{"Drawvell1", ""}, {"Drawvell2", dir / "copier.sh"}, {c.emptyKey, ""}});
    ASSERT_NE(conf->GetDrawvellPath(), nullptr);
    EXPECT_TRUE(watch.ReformMsgFormat()) << c.emptyKey;
    EXPECT_EQ(LastTraceLine(), "Get File name error (ReformMsgFormat)") << c.emptyKey;
    const std::vector<std::string> calls = CallLines();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "--"), c.runs) << c.emptyKey;
  }
}

// The output of an earlier run is never taken for this one's, and a run
// stopped at the time-out leaves no partial output. The step reports its
// last run.
TEST_F(Reformatter, OutputOfAStoppedOrFailedRunIsNeverLeftBehind) {
  g_SubCommandLimits = {1, 1};
  // The first run writes part of its output and hangs; the second, like the
  // real reformatter with a missing input, writes nothing.
  InstallReformatter("case $2 in *.0.log_reform) printf 'half a li' > \"${2#-o}\"; exec sleep 100 ;; esac\n");
  WriteText(dir / "copier.sh", "#!/bin/sh\n", 0755);
  CVmLogConf* conf = LoadConf({{"Drawvell1", ""}, {"Drawvell2", dir / "copier.sh"}});
  ASSERT_NE(conf->GetDrawvellPath(), nullptr);
  WriteText(Reform("vmkernel.0.log_reform"), "stale\n");
  WriteText(Reform("vmkernel.log_reform"), "stale\n");
  EXPECT_TRUE(watch.ReformMsgFormat());
  EXPECT_FALSE(testenv::PathExists(Reform("vmkernel.0.log_reform")));
  EXPECT_FALSE(testenv::PathExists(Reform("vmkernel.log_reform")));
  const std::vector<std::string> lines = TraceLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Exec sub command time-out : command name = " + Program() + " (stopped after 1 sec)"),
            lines.end());
}

}  // namespace
