// Pentrix run for real in a sandbox against the simulated host: failures of
// the connection query and of the command line end the run before esxcli,
// and the SEL event record reaches the simulated BMC (ipmi_sim) through the
// stand-in esxcli, with the session saved, reused and renewed. A Pentrix
// stopped by a signal while esxcli hangs takes esxcli with it.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "Sandbox.h"
#include "SimulatedBmc.h"
#include "SimulatedHost.h"

namespace {

using testenv::RunResult;
using testenv::Sandbox;
using testenv::SimulatedHost;

const char kSessionFile[] = "/opt/velmora/tools/tesrin/SessionFile";
// The SEL record of the log monitor's stop event (241).
const std::vector<std::string> kEvent241 = {"raw",  "0x0A", "0x44", "0xFF", "0xFF", "0xD3", "0xFF",
                                            "0xFF", "0xFF", "0xFF", "0x6A", "0x01", "0x22", "0xF0",
                                            "0xFF", "0xF1", "0xFF", "0xFF", "0xFF"};

std::vector<std::string> Pentrix(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {testenv::ProgramPath("Pentrix")};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

class PentrixSystem : public testing::Test {
 protected:
  PentrixSystem() : host(box.root() + "/host") { host.Attach(box); }
  Sandbox box;
  SimulatedHost host;
};

struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  std::string message;
};
// Test names show the case name, not its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class PentrixRefusals : public PentrixSystem, public testing::WithParamInterface<FailureCase> {};

TEST_P(PentrixRefusals, PrintsMessageExitsOneWithoutEsxcli) {
  if (std::string(GetParam().name) == "ConnectionDataMissing") host.RemoveConnection();
  host.AnswerIpmi("00\n");
  RunResult r = box.Run(Pentrix(GetParam().args));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, GetParam().message);
  EXPECT_TRUE(host.EsxcliCalls().empty());
  EXPECT_FALSE(box.Exists(kSessionFile));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PentrixRefusals,
    testing::Values(FailureCase{"Usage", {"raw", "6"}, "RAW Commands:  raw <netfn> <cmd> [data]\n"},
                    FailureCase{"OutOfRange", {"raw", "6", "1", "ff", "100"}, "Error: Out of range. 100\n"},
                    FailureCase{"NonHex", {"raw", "6", "1", "%s%n"}, "Error: Non-hexadecimal character. %s%n\n"},
                    FailureCase{"ConnectionDataMissing",
                                {"raw", "6", "1"},
                                "Error: Ferrilan (Get failed. No connection data.)\n"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(PentrixSystem, MissingConnectionToolCannotBeStarted) {
  std::remove(box.Host("/opt/velmora/tools/tesrin/Ferrilan").c_str());
  RunResult r = box.Run(Pentrix({"raw", "6", "1"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error: failed to execute a command to get server information.\n");
}

TEST_F(PentrixSystem, HostErrorCodeIsUnableToSend) {
  host.AnswerIpmi("d4\n");
  RunResult r = box.Run(Pentrix({"raw", "0x0a", "0x40"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Unable to send RAW command (channel=0x0 netfn=0xa lun=0x0 cmd=0x40 rsp=0xd4): Insufficient privilege "
            "level\n");
}

TEST_F(PentrixSystem, PasswordNeverOnEsxcliCommandLine) {
  host.AnswerIpmi("00, 01\n");
  RunResult r = box.Run(Pentrix({"raw", "6", "1"}));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, " 01\n");
  auto calls = host.EsxcliCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].passwordFrom, "environment");
  for (const std::string& arg : calls[0].args) EXPECT_EQ(arg.find("pa ss"), std::string::npos) << arg;
}

// The agent's runner stops a hung Pentrix with SIGTERM (an operator with
// SIGINT) sent to Pentrix alone: esxcli, in a session of its own, must not
// be left running. Pentrix ends by that signal.
class PentrixStopped : public PentrixSystem, public testing::WithParamInterface<int> {};

TEST_P(PentrixStopped, EndsHungEsxcliToo) {
  testenv::TempDir bin;
  const std::string pidFile = bin / "esxcli.pid";
  testenv::WriteText(bin / "esxcli", "#!/bin/sh\necho $$ >'" + pidFile + "'\nexec sleep 600\n", 0755);
  box.SetEnv("PATH", testenv::PathWith(bin.path()));
  testenv::Process pentrix = box.Start(Pentrix({"raw", "6", "1"}));
  pid_t esxcli = 0;
  ASSERT_TRUE(testenv::WaitUntil([&] { return (esxcli = std::atoi(testenv::ReadText(pidFile).c_str())) > 0; }, 30000));
  pentrix.Signal(GetParam());
  // Well before esxcli's own deadline.
  ASSERT_TRUE(testenv::WaitUntil([&] { return !pentrix.Running(); }, 15000));
  EXPECT_TRUE(testenv::WaitUntil([&] { return testenv::ProcessGone(esxcli); }, 3000)) << "esxcli left running";
  RunResult r = pentrix.Wait();
  EXPECT_EQ(r.signal, GetParam());
  if (!testenv::ProcessGone(esxcli)) kill(esxcli, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Signals, PentrixStopped, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "Sigterm" : "Sigint");
                         });

// The stop event's record goes to the BMC and is read back from its SEL;
// a refused request, a renewed session and a second record follow.
TEST(PentrixEndToEnd, WritesSelRecordToSimulatedBmc) {
  Sandbox box;
  SimulatedHost host(box.root() + "/host");
  host.Attach(box);
  testenv::SimulatedBmc bmc(box.root() + "/bmc");
  ASSERT_TRUE(bmc.ok());
  host.ConnectBmc(bmc);

  RunResult r = box.Run(Pentrix(kEvent241), 60000);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, " 01 00\n");  // the new record's ID
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(box.Exists(kSessionFile));

  auto entry = bmc.Ipmitool({"raw", "0x0a", "0x43", "0x00", "0x00", "0x01", "0x00", "0x00", "0xff"});
  ASSERT_EQ(entry.status, 0) << entry.err;
  std::string bytes;
  for (char c : entry.out) {
    if (c != '\n') bytes += c;
  }
  // Next record ID (none), then the record: its ID, type D3, the time
  // stamp the BMC put in, and the OEM data as sent.
  ASSERT_EQ(bytes.size(), 18u * 3) << bytes;
  EXPECT_EQ(bytes.substr(0, 15), " ff ff 01 00 d3") << bytes;
  EXPECT_EQ(bytes.substr(27), " 6a 01 22 f0 ff f1 ff ff ff") << bytes;

  r = box.Run(Pentrix({"raw", "0x0a", "0x99"}), 60000);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Unable to send RAW command (channel=0x0 netfn=0xa lun=0x0 cmd=0x99 rsp=0xc1): Invalid command\n");

  host.AnswerRuntimeErrors(1);
  r = box.Run(Pentrix(kEvent241), 60000);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, " 02 00\n");
  auto calls = host.EsxcliCalls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].args[0], std::string("--savesessionfile=") + kSessionFile);
  EXPECT_EQ(calls[1].args[0], std::string("--sessionfile=") + kSessionFile);
  EXPECT_EQ(calls[2].args[0], std::string("--sessionfile=") + kSessionFile);
  EXPECT_EQ(calls[3].args[0], std::string("--savesessionfile=") + kSessionFile);
}

}  // namespace
