// Drawvell run for real in a sandbox against the simulated host: a host log
// with lines of several thousand characters copied byte for byte to a file
// and to standard output, and what each failure prints and leaves on disk;
// a Drawvell stopped by a signal while the transfer hangs takes esxcli with
// it.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "Sandbox.h"
#include "SimulatedHost.h"

namespace {

using testenv::RunResult;
using testenv::Sandbox;
using testenv::SimulatedHost;

const char kHostLog[] = "/var/log/vmkernel.log";
const char kCopy[] = "/var/opt/velmora/Quorvand/temp/vmkernel.log";
const char kUsage[] = "Usage: Drawvell -i <input file path> [-o <output file path>]\n";

std::vector<std::string> Drawvell(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {testenv::ProgramPath("Drawvell")};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// A kernel log with short lines, lines of several thousand characters and
// lines without a time stamp.
std::string KernelLog() {
  std::string log;
  for (int i = 0; i < 200; ++i) {
    log += "2024-03-01T10:00:" + std::to_string(10 + i % 50) + ".123Z cpu" + std::to_string(i % 8) + ":3" +
           std::to_string(1000 + i) + ")ScsiDeviceIO: " + std::string(static_cast<size_t>(i % 7 == 0 ? 4000 + i : i), 'a' + i % 26) +
           "\n";
    if (i % 50 == 0) log += "\tcontinuation without stamp\n";
  }
  return log;
}

class DrawvellSystem : public testing::Test {
 protected:
  DrawvellSystem() : host(box.root() + "/host") {
    host.Attach(box);
    box.MakeDir("/var/opt/velmora/Quorvand/temp");
  }
  Sandbox box;
  SimulatedHost host;
};

TEST_F(DrawvellSystem, CopiesHostLogByteForByte) {
  const std::string log = KernelLog();
  host.WriteHostFile(kHostLog, log);
  RunResult r = box.Run(Drawvell({"-i", kHostLog, "-o", kCopy}));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(box.ReadFile(kCopy) == log) << "copy differs";

  r = box.Run(Drawvell({"-i", kHostLog}));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == log) << "standard output differs";
}

TEST_F(DrawvellSystem, UsageRunsNothing) {
  RunResult r = box.Run(Drawvell({"-i", kHostLog, "-i", kHostLog}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kUsage);
  EXPECT_TRUE(host.EsxcliCalls().empty());
}

TEST_F(DrawvellSystem, ConnectionQueryFailureCreatesNoOutput) {
  host.RemoveConnection();
  RunResult r = box.Run(Drawvell({"-i", kHostLog, "-o", kCopy}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error: Ferrilan (Get failed. No connection data.)\n");
  EXPECT_FALSE(box.Exists(kCopy));
  EXPECT_TRUE(host.EsxcliCalls().empty());
}

TEST_F(DrawvellSystem, HostErrorLeavesEmptyOutputFile) {
  RunResult r = box.Run(Drawvell({"-i", "/var/log/none.log", "-o", kCopy}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error: esxcli getsyslog com (Error: Unable to read file: /var/log/none.log\n)\n");
  EXPECT_TRUE(box.Exists(kCopy));
  EXPECT_EQ(box.ReadFile(kCopy), "");
}

// A file-size limit makes the copy fail part way: the run fails and takes
// the partial copy away.
TEST_F(DrawvellSystem, WriteFailureRemovesPartialCopy) {
  host.WriteHostFile(kHostLog, KernelLog());
  RunResult r = box.Run({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 8 && exec \"$0\" \"$@\"",
                         testenv::ProgramPath("Drawvell"), "-i", kHostLog, "-o", kCopy});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error: failed to write the output.\n");
  EXPECT_FALSE(box.Exists(kCopy));
}

// The daemon stops its copier script with SIGTERM, an operator with SIGINT:
// esxcli, in a session of its own, must not be left running, and the
// partial copy goes. Drawvell ends by that signal.
class DrawvellStopped : public DrawvellSystem, public testing::WithParamInterface<int> {};

TEST_P(DrawvellStopped, EndsHungEsxcliAndRemovesPartialCopy) {
  host.WriteHostFile(kHostLog, KernelLog());
  host.StallGetsyslogAfter(5000);
  testenv::Process drawvell = box.Start(Drawvell({"-i", kHostLog, "-o", kCopy}));
  ASSERT_TRUE(testenv::WaitUntil([&] { return host.GetsyslogStalled(); }, 30000));
  const pid_t esxcli = host.LastEsxcliPid();
  drawvell.Signal(GetParam());
  ASSERT_TRUE(testenv::WaitUntil([&] { return !drawvell.Running(); }, 15000));
  EXPECT_TRUE(testenv::WaitUntil([&] { return testenv::ProcessGone(esxcli); }, 3000)) << "esxcli left running";
  RunResult r = drawvell.Wait();
  EXPECT_EQ(r.signal, GetParam());
  EXPECT_FALSE(box.Exists(kCopy));
  if (!testenv::ProcessGone(esxcli)) kill(esxcli, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Signals, DrawvellStopped, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "Sigterm" : "Sigint");
                         });

}  // namespace
