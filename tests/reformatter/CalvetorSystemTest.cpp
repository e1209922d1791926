// Calvetor run for real: default paths relative to the working directory,
// the command line as the log-watch daemon builds it, option diagnostics on
// standard error, and the exit status 255 with its message on standard output,
// also when the output's close fails.
#include <gtest/gtest.h>

#include <string>

#include "Sandbox.h"

namespace {

using testenv::ReadText;
using testenv::RunResult;
using testenv::TempDir;
using testenv::WriteText;

const char kLine[] = "2012-03-05T10:20:30.123Z cpu1:4096)text\n";

// Runs Calvetor with args in dir as the working directory.
RunResult RunIn(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", dir.path(),
                                   testenv::ProgramPath("Calvetor")};
  argv.insert(argv.end(), args.begin(), args.end());
  return testenv::RunCommand(argv, dir.path());
}

TEST(CalvetorProgram, DefaultPaths) {
  TempDir dir;
  WriteText(dir / "vmkernel.log", kLine);
  const RunResult r = RunIn(dir, {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadText(dir / "out.log"), "Mar  5 10:20:30 esxi5 vmkernel: cpu1:4096)text\n");
}

TEST(CalvetorProgram, MissingDefaultInput) {
  TempDir dir;
  const RunResult r = RunIn(dir, {});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "File open error = ./vmkernel.log (Reason:No such file or directory)\n");
  EXPECT_FALSE(testenv::PathExists(dir / "out.log"));
}

TEST(CalvetorProgram, DaemonCommandLineWithIgnoredOptions) {
  TempDir dir;
  WriteText(dir / "vmkernel.0.log", kLine);
  const RunResult r = RunIn(dir, {"-i" + (dir / "vmkernel.0.log"), "-o" + (dir / "reform"), "-x", "-t", "7",
                                  "-cnone", "stray"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("invalid option -- 'x'"), std::string::npos) << r.err;
  EXPECT_EQ(ReadText(dir / "reform"), "2012-03-05T10:20:30.123Z esxi5 vmkernel: cpu1:4096)text\n");
}

TEST(CalvetorProgram, MissingOptionValueIsNamedAndIgnored) {
  TempDir dir;
  WriteText(dir / "vmkernel.log", kLine);
  const RunResult r = RunIn(dir, {"-c"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("option requires an argument -- 'c'"), std::string::npos) << r.err;
  EXPECT_EQ(ReadText(dir / "out.log"), "Mar  5 10:20:30 esxi5 vmkernel: cpu1:4096)text\n");
}

TEST(CalvetorProgram, WriteFailureExits255) {
  TempDir dir;
  WriteText(dir / "vmkernel.log", kLine);
  const RunResult r = RunIn(dir, {"-o", "/dev/full"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "File write error (Reason:No space left on device)\n");
}

// Calvetor under strace, its close calls listed in log; with failAt > 0 the
// failAt-th of them fails with EIO.
RunResult RunTracingCloses(const TempDir& dir, const std::string& log, int failAt) {
  // The leak checker of a sanitizer build refuses to run under ptrace.
  std::vector<std::string> argv = {"env", "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0", "strace", "-f",
                                   "-qq", "-o", log, "-e", "trace=close"};
  if (failAt > 0) argv.insert(argv.end(), {"-e", "inject=close:error=EIO:when=" + std::to_string(failAt)});
  argv.insert(argv.end(), {testenv::ProgramPath("Calvetor"), "-i" + (dir / "vmkernel.log"), "-o" + (dir / "out")});
  return testenv::RunCommand(argv, dir.path());
}

// A write error that shows only when the output is closed (a network file
// system's delayed error): strace fails the output's close, the last but
// one close of a run (the input's comes last).
TEST(CalvetorProgram, CloseFailureExits255) {
  TempDir dir;
  WriteText(dir / "vmkernel.log", kLine);
  const RunResult traced = RunTracingCloses(dir, dir / "closes", 0);
  const int closes = static_cast<int>(testenv::SplitLines(ReadText(dir / "closes")).size());
  if (traced.status != 0 || closes < 2) {
    GTEST_SKIP() << "strace cannot trace Calvetor here (strace missing or ptrace not permitted): " << traced.err;
  }
  const RunResult r = RunTracingCloses(dir, dir / "closes", closes - 1);
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_EQ(r.out, "File write error (Reason:Input/output error)\n");
}

}  // namespace
