// The child process runner: command-line splitting and limits, start
// failures, exit codes, the time-out with its SIGTERM, SIGKILL and give-up
// phases, the child's session, signals and descriptors, and that no child is
// ever left unreaped; captured runs with their output, deadline and stop
// request. Time-outs use short limits through ExecCommandWithin.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Sandbox.h"

namespace {

using testenv::MakeDirs;
using testenv::ReadText;
using testenv::TempDir;
using testenv::WriteText;

// Prints each argument as <argument>.
const char kPrintArguments[] = "for a; do printf '<%s>' \"$a\"; done\n";

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// True when the process is gone or only a zombie (of whoever inherited it).
bool ProcessGone(pid_t pid) {
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0;
}

bool HasZombieState(pid_t pid) {
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0;
}

pid_t ReadPid(const std::string& path) {
  pid_t pid = 0;
  testenv::WaitUntil([&] { return (pid = std::atoi(ReadText(path).c_str())) > 0; }, 5000);
  return pid;
}

class Runner : public ::testing::Test {
 protected:
  // Every path of the runner reaps what it started.
  void TearDown() override {
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "a child of the test process was left unreaped";
  }

  // A shell script in the test's directory; "$0.x" names files beside it.
  std::string Script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    const std::string path = dir_ / name;
    WriteText(path, "#!/bin/sh\n" + body, mode);
    return path;
  }

  int Exec(const char* args, const std::string& program, int* exitCode, int timeoutSec = 20) {
    return ExecCommandArgs(args, program.c_str(), out_.c_str(), err_.c_str(), exitCode, timeoutSec);
  }
  int ExecWithin(const char* args, const std::string& program, int* exitCode, const RunLimits& limits) {
    return ExecCommandWithin(args, program.c_str(), out_.c_str(), err_.c_str(), exitCode, limits);
  }

  TempDir dir_;
  const std::string out_ = dir_ / "out.txt";
  const std::string err_ = dir_ / "err.txt";
};

TEST_F(Runner, EchoWordsGoToTheOutputFile) {
  WriteText(err_, "left over from an earlier run\n", 0644);
  int exitCode = -1;
  EXPECT_EQ(Exec("raw 0x0A 0x44", "/bin/echo", &exitCode), kExecOk);
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(ReadText(out_), "raw 0x0A 0x44\n");
  EXPECT_EQ(ReadText(err_), "");  // truncated
  struct stat st;
  ASSERT_EQ(stat(out_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Runner, SplitsArgumentsWithoutAShell) {
  struct Case { const char* args; const char* received; };
  const Case cases[] = {
      {"raw 0x0A 0x44", "<raw><0x0A><0x44>"},
      {"a \"b c\" d", "<a><b c><d>"},
      {"  a    b  ", "<a><b>"},
      {"a\tb", "<a\tb>"},                  // only the blank separates
      {"\"\" x", "<><x>"},                 // an empty quoted argument
      {"\"ab\"cd", "<ab><cd>"},            // the closing quote ends the argument
      {"\"open to the end", "<open to the end>"},
      {"$HOME;`id`|*>x", "<$HOME;`id`|*>x>"},  // no shell syntax takes effect
      {"", ""},
  };
  const std::string program = Script("args", kPrintArguments);
  for (const Case& c : cases) {
    int exitCode = -1;
    EXPECT_EQ(Exec(c.args, program, &exitCode), kExecOk) << c.args;
    EXPECT_EQ(ReadText(out_), c.received) << c.args;
  }
}

TEST_F(Runner, CommandLineLimitsAreNeverCut) {
  const std::string program = Script("args", kPrintArguments);
  auto words = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += i == 0 ? "w" : " w";
    return text;
  };
  auto expectedWords = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "<w>";
    return text;
  };
  // The program counts as the first argument; the line as "program args".
  const std::string longest(kCommandLineMaxChars - program.size() - 1, 'x');
  struct Case { std::string args; int result; std::string received; };
  const Case cases[] = {
      {words(63), kExecOk, expectedWords(63)},
      {words(64), kExecStartFailed, ""},
      {longest, kExecOk, "<" + longest + ">"},
      {longest + "y", kExecStartFailed, ""},
  };
  for (const Case& c : cases) {
    WriteText(out_, "stale");
    int exitCode = -1;
    EXPECT_EQ(Exec(c.args.c_str(), program, &exitCode), c.result) << c.args.size();
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(ReadText(out_), c.received) << c.args.size();
  }
}

TEST_F(Runner, FailuresBeforeTheStart) {
  const std::string notExecutable = Script("plain", "exit 0\n", 0644);
  const std::string missingDir = dir_ / "no/such/dir/file";
  struct Case { const char* name; const char* args; const char* program; std::string out, err; int result; };
  const Case cases[] = {
      {"no argument text", nullptr, "/bin/echo", out_, err_, kExecNoArguments},
      {"output file", "x", "/bin/echo", missingDir, err_, kExecStdoutFailed},
      {"error file", "x", "/bin/echo", out_, missingDir, kExecStderrFailed},
      {"missing program", "x", "/no/such/program", out_, err_, kExecStartFailed},
      {"not executable", "x", notExecutable.c_str(), out_, err_, kExecStartFailed},
      {"no program", "x", nullptr, out_, err_, kExecStartFailed},
  };
  for (const Case& c : cases) {
    int exitCode = 99;
    EXPECT_EQ(ExecCommandArgs(c.args, c.program, c.out.c_str(), c.err.c_str(), &exitCode, 5), c.result) << c.name;
    EXPECT_EQ(exitCode, 0) << c.name;
  }
}

TEST_F(Runner, ExitCodeOnlyWhenTheProgramEndedNormally) {
  WriteText(dir_ / "garbage", "neither a script nor a binary\n", 0755);  // passes the executable test
  struct Case { const char* name; std::string program; int exitCode; };
  const Case cases[] = {
      {"exit 3", Script("three", "exit 3\n"), 3},
      {"killed by a signal", Script("killed", "kill -KILL $$\n"), 0},
      {"cannot be executed", dir_ / "garbage", kExecFailedExitStatus},
  };
  for (const Case& c : cases) {
    int exitCode = 99;
    EXPECT_EQ(Exec("x", c.program, &exitCode), kExecOk) << c.name;
    EXPECT_EQ(exitCode, c.exitCode) << c.name;
  }
}

TEST_F(Runner, TimeOutStopsTheProgramWithSigterm) {
  const auto start = std::chrono::steady_clock::now();
  int exitCode = 99;
  EXPECT_EQ(ExecWithin("30", "/bin/sleep", &exitCode, RunLimits{1, 20, 5}), kExecStopped);
  EXPECT_EQ(exitCode, 0);
  EXPECT_GE(SecondsSince(start), 1.0);
  EXPECT_LT(SecondsSince(start), 5.0);
}

// SIGTERM every half second through the grace period, then SIGKILL to the
// whole group: the script and the sleep it is waiting for.
TEST_F(Runner, IgnoredSigtermIsFollowedBySigkill) {
  const std::string program = Script("stubborn",
                                     "trap 'echo TERM >>\"$0.log\"' TERM\n"
                                     "sh -c 'trap \"\" TERM; echo $$ >\"$1\"; exec sleep 300' sh \"$0.grandchild\" &\n"
                                     "while :; do sleep 0.1; done\n");
  const auto start = std::chrono::steady_clock::now();
  int exitCode = 99;
  EXPECT_EQ(ExecWithin("", program, &exitCode, RunLimits{1, 2, 10}), kExecKilled);
  EXPECT_EQ(exitCode, 0);
  EXPECT_LT(SecondsSince(start), 8.0);
  EXPECT_GE(testenv::SplitLines(ReadText(program + ".log")).size(), 2u);
  const pid_t grandchild = ReadPid(program + ".grandchild");
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(testenv::WaitUntil([&] { return ProcessGone(grandchild); }, 5000));
}

// The script ends on SIGTERM, but a program it started ignores it: that one
// gets SIGKILL as soon as the script has ended.
TEST_F(Runner, NothingOfTheGroupOutlivesATimeOut) {
  const std::string program = Script("parent",
                                     "sh -c 'trap \"\" TERM; echo $$ >\"$1\"; exec sleep 300' sh \"$0.grandchild\" &\n"
                                     "wait\n");
  int exitCode = 99;
  EXPECT_EQ(ExecWithin("", program, &exitCode, RunLimits{1, 20, 5}), kExecStopped);
  const pid_t grandchild = ReadPid(program + ".grandchild");
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(testenv::WaitUntil([&] { return ProcessGone(grandchild); }, 5000));
}

// No test can hold a child that survives SIGKILL; a kill signal of 0 stands
// for one. The runner gives up and returns at once, and reaps the child in a
// later call once it has ended.
TEST_F(Runner, GivingUpDoesNotHoldTheCallerAndReapsLater) {
  const std::string program = Script("unkillable",
                                     "trap '' TERM\n"
                                     "echo $$ >\"$0.pid\"\n"
                                     "while :; do sleep 0.1; done\n");
  const auto start = std::chrono::steady_clock::now();
  int exitCode = 99;
  EXPECT_EQ(ExecWithin("", program, &exitCode, RunLimits{1, 1, 1, 0}), kExecNotEnded);
  EXPECT_EQ(exitCode, 0);
  EXPECT_LT(SecondsSince(start), 8.0);

  const pid_t child = ReadPid(program + ".pid");
  ASSERT_GT(child, 0);
  EXPECT_EQ(kill(child, 0), 0) << "still running after the give-up";
  kill(-child, SIGKILL);
  ASSERT_TRUE(testenv::WaitUntil([&] { return HasZombieState(child); }, 5000));

  EXPECT_EQ(Exec("", "/bin/true", &exitCode), kExecOk);
  errno = 0;
  EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD) << "the runner reaped it";
}

// /proc/self/fd as ls -l shows it: "N -> target" for every descriptor.
std::vector<std::pair<int, std::string>> ListedDescriptors(const std::string& listing) {
  std::vector<std::pair<int, std::string>> fds;
  for (const std::string& line : testenv::SplitLines(listing)) {
    const size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const size_t nameStart = line.rfind(' ', arrow - 1) + 1;
    fds.emplace_back(std::atoi(line.substr(nameStart, arrow - nameStart).c_str()), line.substr(arrow + 4));
  }
  return fds;
}

TEST_F(Runner, ChildGetsNoOtherDescriptorOfTheCaller) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);  // not close-on-exec
  const int planted[] = {dup2(ends[0], 60), dup2(ends[1], 61), open("/dev/null", O_RDONLY)};
  int exitCode = -1;
  EXPECT_EQ(Exec("-l /proc/self/fd/", "/bin/ls", &exitCode), kExecOk);
  for (int fd : planted) close(fd);
  close(ends[0]);
  close(ends[1]);

  const auto fds = ListedDescriptors(ReadText(out_));
  ASSERT_GE(fds.size(), 3u) << ReadText(out_);
  for (const auto& fd : fds) {
    switch (fd.first) {
      case 0: EXPECT_EQ(fd.second.rfind("pipe:", 0), 0u) << fd.second; break;
      case 1: EXPECT_EQ(fd.second, out_); break;
      case 2: EXPECT_EQ(fd.second, err_); break;
      default:  // only ls's own handle on the directory it lists
        EXPECT_EQ(fd.second.rfind("/proc/", 0), 0u) << fd.first << " -> " << fd.second;
        EXPECT_EQ(fd.second.substr(fd.second.size() - 3), "/fd") << fd.first << " -> " << fd.second;
    }
  }
}

TEST_F(Runner, ChildRunsInItsOwnSessionWithDefaultSignals) {
  struct sigaction ignore = {}, previous;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTERM, &ignore, &previous);
  sigset_t blockInt, previousMask;
  sigemptyset(&blockInt);
  sigaddset(&blockInt, SIGINT);
  sigprocmask(SIG_BLOCK, &blockInt, &previousMask);

  int exitCode = -1;
  EXPECT_EQ(Exec("-E ^Sig(Blk|Ign) /proc/self/status", "/bin/grep", &exitCode), kExecOk);
  const std::string signals = ReadText(out_);
  EXPECT_EQ(Exec("/proc/self/stat", "/bin/cat", &exitCode), kExecOk);
  const std::string stat = ReadText(out_);
  sigprocmask(SIG_SETMASK, &previousMask, nullptr);
  sigaction(SIGTERM, &previous, nullptr);

  EXPECT_EQ(signals, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
  // pid (comm) state ppid pgrp session ...
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0;
  fields >> state >> ppid >> pgrp >> session;
  const long pid = std::atol(stat.c_str());
  EXPECT_EQ(pgrp, pid);
  EXPECT_EQ(session, pid);
}

TEST_F(Runner, SpawnRefusals) {
  const std::string notExecutable = Script("plain", "exit 0\n", 0644);
  std::string tooMany = "/bin/true";
  for (int i = 0; i < kCommandLineMaxArgs; ++i) tooMany += " w";
  const std::string tooLong = "/bin/true " + std::string(kCommandLineMaxChars, 'x');
  struct Case { const char* name; const char* line; int error; };
  const Case cases[] = {
      {"none", nullptr, EINVAL},
      {"empty", "", EINVAL},
      {"blanks only", "   ", EINVAL},
      {"65 arguments", tooMany.c_str(), EINVAL},
      {"too long", tooLong.c_str(), EINVAL},
      {"missing", "/no/such/program x", ENOENT},
      {"not executable", notExecutable.c_str(), EACCES},
      {"no search along PATH", "true", ENOENT},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(SpawnProcess(c.line, -1, -1, -1), nullptr) << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
  }
}

// An executable file that exec refuses (no "#!" line, not a binary) ends the
// child with 255, or with the status the caller chose.
TEST_F(Runner, ExecFailureEndsWithTheChosenStatus) {
  const std::string unrunnable = dir_ / "unrunnable";
  WriteText(unrunnable, std::string("\x7f" "ELF", 4) + std::string(60, '\0'), 0755);
  const char* const argv[] = {unrunnable.c_str(), nullptr};
  for (const int status : {kExecFailedExitStatus, 243}) {
    ChildProcess* child = status == kExecFailedExitStatus ? SpawnProcessArgv(argv, -1, -1, -1)
                                                          : SpawnProcessArgv(argv, -1, -1, -1, status);
    ASSERT_NE(child, nullptr);
    int exitCode = -1;
    EXPECT_EQ(WaitProcess(child, &exitCode, 10, 1), kWaitEnded);
    EXPECT_EQ(exitCode, status);
    FreeProcess(child);
  }
}

// A name without a slash is found along PATH (the first executable file of
// that name; an empty entry is the working directory); the environment
// additions replace what the caller has of the same name.
TEST_F(Runner, SpawnFoundSearchesPathAndAddsToTheEnvironment) {
  MakeDirs(dir_ / "first");
  MakeDirs(dir_ / "second");
  WriteText(dir_ / "first/tool", "#!/bin/sh\necho not executable\n", 0644);
  WriteText(dir_ / "second/tool", "#!/bin/sh\nprintf '%s|%s|%s|%s' \"$0\" \"$1\" \"$AGENT_A\" \"$AGENT_B\"\n", 0755);
  const std::string savedPath = getenv("PATH");
  setenv("PATH", ((dir_ / "first") + "::" + (dir_ / "second")).c_str(), 1);
  setenv("AGENT_A", "caller", 1);
  setenv("AGENT_B", "kept", 1);
  const int output = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const char* const argv[] = {"tool", "a b", nullptr};
  const char* const env[] = {"AGENT_A=added value", nullptr};
  ChildProcess* child = SpawnProcessFound(argv, env, -1, output, -1);
  const char* const missing[] = {"no-such-tool", nullptr};
  errno = 0;
  EXPECT_EQ(SpawnProcessFound(missing, nullptr, -1, -1, -1), nullptr);
  EXPECT_EQ(errno, ENOENT);
  setenv("PATH", savedPath.c_str(), 1);
  close(output);
  ASSERT_NE(child, nullptr);
  FreeProcess(child);
  EXPECT_EQ(ReadText(out_), (dir_ / "second/tool") + "|a b|added value|kept");
}

// A stop request (set by a signal handler) ends the time-out at once: the
// child gets SIGTERM at the next poll, long before its time-out.
TEST_F(Runner, StopRequestStopsTheChildAtOnce) {
  ChildProcess* child = SpawnProcess("/bin/sleep 30", -1, -1, -1);
  ASSERT_NE(child, nullptr);
  volatile sig_atomic_t stop = 1;
  RunLimits limits{60, 20};
  limits.pollMsec = 50;
  limits.stopRequest = &stop;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitProcessWithin(child, nullptr, limits), kWaitStopped);
  EXPECT_LT(SecondsSince(start), 5.0);
  FreeProcess(child);
}

// After a stop request, a child that ignores SIGTERM gets SIGKILL once the
// stop's own grace period has passed, not the time-out's.
TEST_F(Runner, StopRequestHasItsOwnGracePeriod) {
  ChildProcess* child = SpawnProcess("/bin/sh -c \"trap '' TERM; sleep 30\"", -1, -1, -1);
  ASSERT_NE(child, nullptr);
  usleep(200 * 1000);  // the trap is set
  volatile sig_atomic_t stop = 1;
  RunLimits limits{60, 600};
  limits.pollMsec = 50;
  limits.stopRequest = &stop;
  limits.stopGraceSec = 1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitProcessWithin(child, nullptr, limits), kWaitKilled);
  EXPECT_LT(SecondsSince(start), 5.0);
  FreeProcess(child);
}

TEST_F(Runner, PollNeverBlocksAndKeepsTheEnd) {
  ChildProcess* child = SpawnProcess("/bin/sh -c \"sleep 0.5; exit 7\"", -1, -1, -1);
  ASSERT_NE(child, nullptr);
  int exitCode = -1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PollProcess(child, &exitCode), 0);
  EXPECT_LT(SecondsSince(start), 0.3);
  EXPECT_EQ(exitCode, -1);
  EXPECT_TRUE(testenv::WaitUntil([&] { return PollProcess(child, &exitCode) == 1; }, 10000));
  EXPECT_EQ(exitCode, 7);
  exitCode = -1;
  EXPECT_EQ(PollProcess(child, &exitCode), 1);
  EXPECT_EQ(exitCode, 7);
  EXPECT_TRUE(child->reaped);
  EXPECT_EQ(WaitProcess(child, &exitCode, 1, 1), kWaitEnded);
  FreeProcess(child);
}

TEST_F(Runner, FreeWaitsForARunningChild) {
  ChildProcess* child = SpawnProcess("/bin/sleep 0.5", -1, -1, -1);
  ASSERT_NE(child, nullptr);
  const auto start = std::chrono::steady_clock::now();
  FreeProcess(child);
  EXPECT_GE(SecondsSince(start), 0.4);
}

// ---- Captured runs -------------------------------------------------------

struct Captured {
  int result;
  CapturedRun run;
  std::string out;
  double seconds;
};

Captured Capture(const std::string& program, size_t size, const CaptureLimits& limits) {
  const char* const argv[] = {program.c_str(), nullptr};
  std::vector<char> out(size, 'X');
  Captured c;
  const auto start = std::chrono::steady_clock::now();
  c.result = RunCaptured(argv, out.data(), out.size(), limits, &c.run);
  c.seconds = SecondsSince(start);
  c.out = out.data();
  return c;
}

// Output and error arrive through one pipe, in the order written; only the
// head is kept, but the whole output is read so the child never blocks.
TEST_F(Runner, CapturedOutputKeepsItsHead) {
  const std::string both = Script("both", "printf 'one ' ; printf 'two ' >&2; printf three; exit 3\n");
  const std::string flood = Script("flood", "head -c 200000 /dev/zero | tr '\\0' y; echo done >&2\n");
  struct Case { std::string program; size_t size; std::string out; int exitCode; };
  const Case cases[] = {
      {both, 64, "one two three", 3},
      {both, 8, "one two", 3},
      {flood, 6, "yyyyy", 0},
  };
  for (const Case& c : cases) {
    const Captured got = Capture(c.program, c.size, CaptureLimits{20000});
    EXPECT_EQ(got.result, kCaptureRan) << c.out;
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.run.outputBytes, c.out.size());
    EXPECT_TRUE(got.run.outputEnded) << c.out;
    EXPECT_EQ(got.run.waited, kWaitEnded) << c.out;
    EXPECT_TRUE(WIFEXITED(got.run.status) && WEXITSTATUS(got.run.status) == c.exitCode) << c.out;
    EXPECT_LT(got.seconds, 10.0) << c.out;
  }
}

TEST_F(Runner, CapturedRunThatCannotStart) {
  const Captured got = Capture("/no/such/program", 8, CaptureLimits{1000});
  EXPECT_EQ(got.result, kCaptureNotStarted);
  EXPECT_EQ(got.run.error, ENOENT);
  EXPECT_EQ(got.out, "");
}

// A child that runs on past the deadline, whether it still holds its output
// or has closed it, has its whole group killed at the deadline: itself and
// the program it started.
TEST_F(Runner, CapturedRunEndsAtTheDeadlineWithItsGroup) {
  struct Case { const char* name; const char* closing; bool outputEnded; };
  const Case cases[] = {{"holds its output", "", false}, {"closed its output", "exec >&- 2>&-\n", true}};
  for (const Case& c : cases) {
    const std::string program =
        Script("hang", std::string("echo started\n") + c.closing +
                           "sh -c 'trap \"\" TERM; echo $$ >\"$1\"; exec sleep 300' sh \"$0.grandchild\" >/dev/null &\n"
                           "while :; do sleep 0.1; done\n");
    std::remove((program + ".grandchild").c_str());
    const Captured got = Capture(program, 64, CaptureLimits{1000});
    EXPECT_EQ(got.result, kCaptureRan) << c.name;
    EXPECT_EQ(got.out, "started\n") << c.name;
    EXPECT_EQ(got.run.outputEnded, c.outputEnded) << c.name;
    EXPECT_EQ(got.run.waited, kWaitKilled) << c.name;
    EXPECT_TRUE(WIFSIGNALED(got.run.status) && WTERMSIG(got.run.status) == SIGKILL) << c.name;
    EXPECT_GE(got.seconds, 0.9) << c.name;
    EXPECT_LT(got.seconds, 5.0) << c.name;
    const pid_t grandchild = ReadPid(program + ".grandchild");
    ASSERT_GT(grandchild, 0) << c.name;
    EXPECT_TRUE(testenv::WaitUntil([&] { return ProcessGone(grandchild); }, 5000)) << c.name;
  }
}

volatile sig_atomic_t gCaptureStop = 0;
bool CaptureStopRequested() { return gCaptureStop != 0; }

// A stop request that arrives during the run brings its end to within the
// stop grace, long before the time-out: a child that ends within the grace
// still ends on its own, one that does not is killed when the grace is over.
TEST_F(Runner, StopRequestEndsACapturedRunWithinItsGrace) {
  struct Case { const char* name; std::string body; int waited; };
  const Case cases[] = {
      {"holds its output", "sleep 300 & wait\n", kWaitKilled},
      {"closed its output", "exec >&- 2>&-\nsleep 300 & wait\n", kWaitKilled},
      {"ends within the grace", "sleep 0.8\n", kWaitEnded},
  };
  struct sigaction setStop = {}, previous;
  setStop.sa_handler = [](int) { gCaptureStop = 1; };  // no SA_RESTART: waits are interrupted
  sigaction(SIGALRM, &setStop, &previous);
  for (const Case& c : cases) {
    const std::string program = Script("run", c.body);
    gCaptureStop = 0;
    struct itimerval timer = {};
    timer.it_value.tv_usec = 300000;
    setitimer(ITIMER_REAL, &timer, nullptr);
    CaptureLimits limits{60000};
    limits.stopRequested = CaptureStopRequested;
    limits.stopGraceMsec = 1000;
    const Captured got = Capture(program, 16, limits);
    EXPECT_EQ(got.result, kCaptureRan) << c.name;
    EXPECT_EQ(got.run.waited, c.waited) << c.name;
    if (c.waited == kWaitKilled) {
      EXPECT_GE(got.seconds, 1.2) << c.name;  // the request came at 0.3 s
    }
    EXPECT_LT(got.seconds, 3.0) << c.name;
  }
  sigaction(SIGALRM, &previous, nullptr);
}

volatile sig_atomic_t gAlarms = 0;
void CountAlarm(int) { gAlarms = gAlarms + 1; }

TEST(WaitMsec, ASignalDoesNotShortenTheSleep) {
  struct sigaction count = {}, previous;
  count.sa_handler = CountAlarm;  // no SA_RESTART: the sleep is interrupted
  sigaction(SIGALRM, &count, &previous);
  struct itimerval timer = {};
  timer.it_value.tv_usec = 100000;
  setitimer(ITIMER_REAL, &timer, nullptr);

  const auto start = std::chrono::steady_clock::now();
  WaitMsec(400);
  const double slept = SecondsSince(start);
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(gAlarms, 1);
  EXPECT_GE(slept, 0.4);
  EXPECT_LT(slept, 2.0);

  const auto again = std::chrono::steady_clock::now();
  WaitMsec(0);
  WaitMsec(-5);
  EXPECT_LT(SecondsSince(again), 0.05);
}

}  // namespace
