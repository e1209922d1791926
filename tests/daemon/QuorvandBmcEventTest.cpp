// The whole road of a stop event, with real programs only: Quorvand stops at
// its disk-space gate and writes event 241 through the real Pentrix, the
// stand-in esxcli of the simulated host, the real ipmitool and ipmi_sim;
// Evlarch, running in the same sandbox, archives the record, and the
// archived bytes are the record the daemon sent. With KRVO=1 the BMC
// refuses the Platform Event Message: the request reaches the host, is
// tried four times 10 seconds apart, and ends in the final failure report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DaemonProcess.h"
#include "FakeSel.h"
#include "QuorvandScenario.h"
#include "Sandbox.h"
#include "SimulatedBmc.h"
#include "SimulatedHost.h"

namespace {

using quorvandtest::TraceSteps;

constexpr char kNotEnough[] = "Stopped the log monitor. Because not enough avaliable disk space.";
constexpr int kArchiveWaitMs = 60000;  // several 5-second cycles of Evlarch, with slack

class BmcEventRoad : public testing::Test {
 protected:
  BmcEventRoad() : bmc(bmcDir.path()), host(box.root() + "/host") {
    host.Attach(box);
    host.ConnectBmc(bmc);
    box.MakeDir("/var/opt/velmora");
    box.WriteFile("/opt/velmora/tools/tesrin/Pentrix", testenv::ReadText(testenv::ProgramPath("Pentrix")), 0755);
    box.FakeDiskSpace(1 << 20, 9);  // 9 MB free against the default minimum of 10
  }

  testenv::RunResult RunQuorvand() {
    testenv::RunResult r = box.Run({testenv::ProgramPath("Quorvand")}, 180000);
    EXPECT_EQ(r.status, quorvandtest::kExitFailed);  // stopped at the disk-space gate
    return r;
  }

  std::vector<std::string> SyslogTexts() const {
    std::vector<std::string> texts;
    for (const auto& entry : box.Syslog()) texts.push_back(entry.text);
    return texts;
  }
  bool Logged(const std::string& prefix) const {
    for (const std::string& text : SyslogTexts()) {
      if (text.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  testenv::TempDir bmcDir;
  testenv::SimulatedBmc bmc;
  testenv::Sandbox box;
  testenv::SimulatedHost host;
};

TEST_F(BmcEventRoad, StopEventIsArchivedByEvlarchAsSent) {
  ASSERT_TRUE(bmc.ok());
  const std::string work = box.root() + "/work";
  testenv::MakeDirs(work);
  bmc.WriteIpmitoolWrapper(box.root() + "/ipmitool-wrapper");
  testenv::WriteText(work + "/Evlarch.conf",
                     "Evlarch\n\tToolPath " + box.root() + "/ipmitool-wrapper\n\tInterval 5\n\tCommandWait 500\n");
  evltest::DaemonProcess evlarch(box, work);
  ASSERT_TRUE(evlarch.Start());
  ASSERT_TRUE(testenv::WaitUntil([&] { return testenv::PathExists(work + "/Evlarch.inf"); }, kArchiveWaitMs));

  RunQuorvand();
  const auto steps = TraceSteps(box.ReadFile(quorvandtest::kTrace));
  EXPECT_NE(std::find(steps.begin(), steps.end(), std::string(kNotEnough) + "(9)"), steps.end());
  EXPECT_TRUE(Logged(std::string("[ERROR] ") + kNotEnough));
  EXPECT_TRUE(Logged(std::string("[INFO] SEL was written in BMC., Date:")));

  ASSERT_TRUE(testenv::WaitUntil([&] { return !evltest::ArchiveRecords(work + "/ipmi_sel.log").empty(); },
                                 kArchiveWaitMs));
  const std::vector<std::string> archived = evltest::ArchiveRecords(work + "/ipmi_sel.log");
  ASSERT_EQ(archived.size(), 1u);
  const std::string& record = archived[0];  // 16 bytes in hexadecimal
  // The BMC assigns the record ID (bytes 1-2) and, for a time-stamped record
  // type, the time stamp (bytes 4-7); every other byte is the daemon's.
  EXPECT_EQ(record.substr(4, 2), "D3");
  EXPECT_EQ(record.substr(14), "6A0122F0FFF1FFFFFF");
  evltest::ExpectStopsWith(evlarch, SIGTERM, 0);
}

// The one test that shows the real pacing of the retries (about 30 seconds;
// AGENT_SKIP_SLOW_TESTS=1 skips it): four requests reach the BMC, 10 seconds
// apart.
TEST_F(BmcEventRoad, PlatformEventRefusedByTheBmcIsRetriedAndReported) {
  const char* skip = std::getenv("AGENT_SKIP_SLOW_TESTS");
  if (skip != nullptr && std::string(skip) == "1") GTEST_SKIP() << "AGENT_SKIP_SLOW_TESTS=1";
  ASSERT_TRUE(bmc.ok());
  box.WriteFile("/opt/velmora/tesrin/DaltrexData/ast_setup.conf", "[COMMON]\nKRVO=1\n");
  // The host's way to the BMC notes the time of each request first.
  const std::string toBmc = host.dir() + "/bmc-ipmitool";
  std::rename(toBmc.c_str(), (toBmc + ".real").c_str());
  testenv::WriteText(toBmc, "#!/bin/sh\ndate +%s.%N >> \"$0.times\"\nexec \"$0.real\" \"$@\"\n", 0755);
  RunQuorvand();

  std::vector<double> times;
  for (const std::string& line : testenv::SplitLines(testenv::ReadText(toBmc + ".times"))) {
    if (!line.empty()) times.push_back(std::atof(line.c_str()));
  }
  ASSERT_EQ(times.size(), 4u);
  for (size_t i = 1; i < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - 1], 10.0) << i;
    EXPECT_LT(times[i] - times[i - 1], 15.0) << i;
  }

  const char request[] = "raw 0x04 0x02 0x4D 0x04 0xD0 0xF0 0x7E 0xA2 0x20 0xF1";
  int ipmiCalls = 0;
  for (const auto& call : host.EsxcliCalls()) {
    bool isIpmi = false;
    for (const std::string& arg : call.args) isIpmi = isIpmi || arg == "command";
    if (!isIpmi) continue;
    ++ipmiCalls;
    const std::vector<std::string> expected = {"--netfn=4", "--cmd=2", "--data=4d:04:d0:f0:7e:a2:20:f1"};
    for (const std::string& arg : expected) {
      EXPECT_NE(std::find(call.args.begin(), call.args.end(), arg), call.args.end()) << arg;
    }
  }
  EXPECT_EQ(ipmiCalls, 4);
  EXPECT_TRUE(Logged(std::string("[INFO] strSEL=") + request));
  EXPECT_TRUE(Logged("[WARN] RETRY:retry over!!"));
  EXPECT_TRUE(Logged("[WARN] Failed in the SEL output.(ErrorCode:0, DetailCode:"));
  EXPECT_EQ(evltest::ArchiveRecords(box.root() + "/work/ipmi_sel.log").size(), 0u);
}

}  // namespace
