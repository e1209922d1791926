// The installed suite, as the Debian package lays it out: the package is
// extracted (dpkg -x) into a private root, whose /opt and /var/opt a sandbox
// puts in place; the programs run from there. The rsyslog receiver runs in a
// real rsyslogd with a private configuration that includes it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "DaemonProcess.h"
#include "Sandbox.h"
#include "SimulatedBmc.h"
#include "SimulatedHost.h"
#include "common/AgentPaths.h"

namespace {

using testenv::RunCommand;
using testenv::Sandbox;

constexpr char kConfDir[] = "/etc/opt/velmora/";

// The package extracted into root, and a sandbox with its /opt and
// /var/opt; the settings' links into /etc/opt/velmora are replaced by the
// files they name (the sandbox keeps the machine's /etc).
class Installed {
 public:
  Installed() {
    auto x = RunCommand({"dpkg", "-x", AGENT_TEST_PACKAGE, root.path()}, root.path());
    ok = x.status == 0;
    const std::string copy =
        "cp -a \"$1/opt/.\" \"$2\" && cp -a \"$1/var/opt/.\" \"$3\" && "
        "for link in $(find \"$2\" \"$3\" -type l); do "
        "  target=$(readlink \"$link\") && rm \"$link\" && cp \"$1$target\" \"$link\" || exit 1; done";
    auto c = RunCommand({"/bin/sh", "-c", copy, "sh", root.path(), box.Host("/opt"), box.Host("/var/opt")},
                        root.path());
    ok = ok && c.status == 0;
  }
  std::string Root(const std::string& path) const { return root.path() + path; }

  testenv::TempDir root;
  Sandbox box;
  bool ok = false;
};

mode_t Mode(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Every path the programs use stands where AgentPaths.h says: programs
// executable, settings as links to their conffiles, directories present.
TEST(Package, InstallsAtTheFixedPaths) {
  Installed in;
  ASSERT_TRUE(in.ok);
  for (const char* program : {AgentPaths::kQuorvand, AgentPaths::kQuorvandReformatter, AgentPaths::kQuorvandCopier,
                              AgentPaths::kQuorvandCopierScript, AgentPaths::kPentrix, AgentPaths::kEvlarch,
                              AgentPaths::kSetupconf, AgentPaths::kSelview}) {
    const mode_t mode = Mode(in.Root(program));
    EXPECT_TRUE(S_ISREG(mode) && (mode & 0111) == 0111) << program;
  }
  struct Conf {
    const char* path;
    std::string conffile;
  };
  const std::string etc = kConfDir;
  for (const Conf& c : {Conf{AgentPaths::kHddFreeSpaceConf, etc + "tesrin/DaltrexData/Hdd_free_space.conf"},
                        Conf{AgentPaths::kQuorvandInitialConf, etc + "tesrin/conf/mst/Quorvand.conf"},
                        Conf{AgentPaths::kEvlarchPreferences, etc + "evlarch/Evlarch.conf"}}) {
    char target[4096] = {};
    EXPECT_GT(readlink(in.Root(c.path).c_str(), target, sizeof target - 1), 0) << c.path;
    EXPECT_EQ(target, c.conffile);
    EXPECT_TRUE(S_ISREG(Mode(in.Root(c.conffile)))) << c.conffile;
  }
  const std::string selOut = AgentPaths::kSelAgentStdout;
  for (const std::string& dir : {std::string(AgentPaths::kVarRoot), std::string(AgentPaths::kEvlarchDataDir),
                                selOut.substr(0, selOut.rfind('/')), std::string(AgentPaths::kQuorvandDataDir)}) {
    EXPECT_TRUE(S_ISDIR(Mode(in.Root(dir)))) << dir;
  }
  // The sibling tools' copier script belongs to another product: its mere
  // presence changes how the daemon has the kernel log's stamps converted.
  EXPECT_EQ(Mode(in.Root(AgentPaths::kToolsCopierScript)), 0u);
}

TEST(Package, InstalledToolsRun) {
  Installed in;
  ASSERT_TRUE(in.ok);
  in.box.WriteFile("/var/opt/velmora/demo/vmkernel.log",
                   testenv::ReadText(testenv::SourcePath("tests/reformatter/data/vmkernel.log")));
  auto r = in.box.Run({AgentPaths::kQuorvandReformatter, "-i", "/var/opt/velmora/demo/vmkernel.log", "-o",
                       "/var/opt/velmora/demo/out", "-c", "date-traditional"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(in.box.ReadFile("/var/opt/velmora/demo/out"),
            testenv::ReadText(testenv::SourcePath("tests/reformatter/data/vmkernel.date-traditional.out")));

  std::string record(990, '\0');
  const std::string setup = "S01,IPADDR:10.1.2.3;ALIVE:YES";
  record.replace(340, setup.size(), setup);
  in.box.WriteFile("/var/opt/velmora/demo/setup.bin", record);
  r = in.box.Run({AgentPaths::kSetupconf, "/var/opt/velmora/demo/setup.bin", AgentPaths::kAstSetupConf,
                  "/var/opt/velmora/demo/permission.conf"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(in.box.ReadFile(AgentPaths::kAstSetupConf), "[LBI]\nCONN_TYPE=5\nIP_ADDRESS=10.1.2.3\nALIVE_CHECK=YES\n");
}

// The installed SEL daemon, in its data directory with the installed
// preferences (the tool path pointed at the simulated BMC), archives a new
// SEL entry.
TEST(Package, InstalledEvlarchArchivesTheSel) {
  Installed in;
  ASSERT_TRUE(in.ok);
  testenv::TempDir bmcDir;
  testenv::SimulatedBmc bmc(bmcDir.path());
  ASSERT_TRUE(bmc.ok());
  bmc.WriteIpmitoolWrapper(bmcDir / "ipmitool");
  const std::string dataDir = in.box.Host(AgentPaths::kEvlarchDataDir);
  const std::string prefs = dataDir + "Evlarch.conf";
  std::string text = testenv::ReadText(prefs);
  text.replace(text.find("/usr/bin/ipmitool"), 17, bmcDir / "ipmitool");
  text.replace(text.find("15"), 2, "5");
  testenv::WriteText(prefs, text);

  evltest::DaemonProcess daemon(in.box, dataDir.substr(0, dataDir.size() - 1), "", AgentPaths::kEvlarch);
  ASSERT_TRUE(daemon.Start());
  ASSERT_TRUE(testenv::WaitUntil([&] { return testenv::PathExists(dataDir + "Evlarch.inf"); }, 30000));
  auto add = bmc.Ipmitool({"raw", "0x0a", "0x44", "0xff", "0xff", "0x02", "0", "0", "0", "0", "0x20", "0x00", "0x04",
                           "0x01", "0x02", "0x6f", "1", "2", "0x42"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_TRUE(testenv::WaitUntil(
      [&] { return testenv::SplitLines(testenv::ReadText(dataDir + "ipmi_sel.log")).size() >= 2; }, 30000));
  EXPECT_TRUE(daemon.Stop());
}

// Runs the receiver as installed (the drop-in's include) in rsyslogd, in
// private mount and network namespaces (port 514 of a loopback of its own,
// /var/log a folder of the test), accepting the host VELMORA_SYSLOG_HOST.
// send is a shell script run once the receiver listens; the run ends once
// the forwarded file holds lines lines besides the probes. Returns those
// lines, in the order written (records over UDP and over TCP may pass each
// other).
std::vector<std::string> RunReceiver(const Installed& in, const char* host, const std::string& send, size_t lines) {
  testenv::TempDir dir;
  testenv::WriteText(dir / "rsyslog.conf", "global(workDirectory=\"" + dir.path() + "\")\ninclude(file=\"" +
                                               in.Root("/usr/share/velmora-agent/rsyslog-receiver.conf") + "\")\n");
  const std::string script =
      "ip link set lo up && mount --bind \"$1\" /var/log || exit 1\n"
      "rsyslogd -n -f \"$1/rsyslog.conf\" -i \"$1/rsyslogd.pid\" & pid=$!\n"
      "for i in $(seq 100); do logger -n 127.0.0.1 -P 514 -T -t probe receiver-probe 2>/dev/null && break; sleep 0.1; done\n" +
      send + "\nfor i in $(seq 100); do [ $(grep -vc receiver-probe \"$2\" 2>/dev/null) = " + std::to_string(lines) +
      " ] && break; sleep 0.1; done\nsleep 1; kill $pid; wait $pid\n";
  const std::string forwarded = dir / "esxi5-syslog_for_tesrin.log";
  setenv("VELMORA_SYSLOG_HOST", host, 1);
  auto r = RunCommand({"unshare", "-m", "-n", "--propagation", "private", "/bin/bash", "-c", script, "sh",
                       dir.path(), forwarded},
                      dir.path(), 60000);
  unsetenv("VELMORA_SYSLOG_HOST");
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> received;
  for (const std::string& line : testenv::SplitLines(testenv::ReadText(forwarded))) {
    if (line.find("receiver-probe") == std::string::npos) received.push_back(line);
  }
  return received;
}

// Records of the configured host arrive over UDP and TCP in the traditional
// format; with another host configured, none do.
TEST(Package, SyslogReceiverTakesOnlyTheConfiguredHost) {
  Installed in;
  ASSERT_TRUE(in.ok);
  const std::string send =
      "logger -n 127.0.0.1 -P 514 -d --rfc3164 -t hostd 'over udp'\n"
      "logger -n 127.0.0.1 -P 514 -T --rfc3164 -t hostd 'over tcp'\n";
  const auto none = RunReceiver(in, "127.0.0.2", send, 2);
  EXPECT_TRUE(none.empty()) << none.front();
  const auto lines = RunReceiver(in, "127.0.0.1", send, 2);
  ASSERT_EQ(lines.size(), 2u);
  const std::string both = lines[0] + "\n" + lines[1];  // in either order
  EXPECT_NE(both.find(" hostd: over udp"), std::string::npos) << both;
  EXPECT_NE(both.find(" hostd: over tcp"), std::string::npos) << both;
  // "Dec 16 10:20:30 host tag: text"
  EXPECT_EQ(lines[0][3], ' ');
  EXPECT_EQ(lines[0][15], ' ');
}

// The host's two logs as they really are: the kernel log with ISO stamps in
// UTC, the syslog sent as RFC 3164 messages with an ISO stamp, received by
// the installed receiver. The installed Quorvand, its shipped initial
// configuration and copier script unchanged, starts three times:
//   1. first start: nothing copied; a forwarded record arrives and is copied;
//   2. while it was stopped, both logs grew: the kernel records merge
//      between the forwarded ones (the kernel log's stamps converted to the
//      forwarded syslog's form);
//   3. likewise after the host rotated its kernel log.
// The output holds every record meant to be copied once, in time order.
TEST(Package, InstalledQuorvandMergesTheHostsKernelLogAfterRestarts) {
  Installed in;
  ASSERT_TRUE(in.ok);
  // Kernel records K0 to K3 at minutes 5, 30, 50, 52; forwarded F1 to F4 at
  // 10, 20, 40, 57.
  auto iso = [](int minute) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2026-03-05T10:%02d:30.123Z", minute);
    return std::string(stamp);
  };
  auto kernel = [&](int minute, const char* text) { return iso(minute) + " cpu0:2048)" + text + "\n"; };
  std::string send;
  const int forwardedMinutes[] = {10, 20, 40, 57};
  for (int i = 0; i < 4; ++i) {
    send += "printf '<166>" + iso(forwardedMinutes[i]) + " esxi5 Hostd: forwarded F" + std::to_string(i + 1) +
            "\\n' > /dev/" + (i % 2 ? "tcp" : "udp") + "/127.0.0.1/514; sleep 0.3\n";
  }
  std::vector<std::string> forwarded = RunReceiver(in, "127.0.0.1", send, 4);
  ASSERT_EQ(forwarded.size(), 4u);
  std::sort(forwarded.begin(), forwarded.end());  // by their stamps
  ASSERT_EQ(forwarded[0].substr(0, 16), "Mar  5 10:10:30 ") << "the receiver's traditional form";

  testenv::SimulatedHost host(in.box.root() + "/host");
  host.Attach(in.box);
  host.AnswerIpmi("00, 01, 00\n");  // the BMC takes the start's event
  in.box.FakeDiskSpace(4096, 1 << 20);
  const std::string kOutput = "/var/opt/velmora/Quorvand/log/vmsyslog_Nolvex";
  auto appendForwarded = [&](int index) {
    in.box.WriteFile(AgentPaths::kForwardedSyslog, in.box.ReadFile(AgentPaths::kForwardedSyslog) +
                                                       forwarded[index] + "\n");
  };
  auto run = [&](const std::function<void()>& whileMonitoring) {
    testenv::Process daemon = in.box.Start({AgentPaths::kQuorvand});
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return in.box.ReadFile(AgentPaths::kQuorvandTracePath).find("start:Regular monitoring.") !=
                     std::string::npos; },
        60000))
        << in.box.ReadFile(AgentPaths::kQuorvandTracePath);
    whileMonitoring();
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.Wait(30000).status, 0);
    in.box.WriteFile(AgentPaths::kQuorvandTracePath, "");
  };

  host.WriteHostFile(AgentPaths::kHostVmkernelLog, kernel(5, "K0"));
  appendForwarded(0);
  run([&] {
    appendForwarded(1);
    EXPECT_TRUE(testenv::WaitUntil([&] { return in.box.ReadFile(kOutput).find("F2") != std::string::npos; }, 30000));
  });
  host.WriteHostFile(AgentPaths::kHostVmkernelLog, kernel(5, "K0") + kernel(30, "K1") + kernel(50, "K2"));
  appendForwarded(2);
  run([] {});
  host.WriteHostFile(AgentPaths::kHostVmkernelRotatedLog, kernel(5, "K0") + kernel(30, "K1") + kernel(50, "K2"));
  host.WriteHostFile(AgentPaths::kHostVmkernelLog, kernel(52, "K3"));
  appendForwarded(3);
  run([] {});

  const std::vector<std::string> expected = {
      forwarded[1],
      "Mar  5 10:30:30 esxi5 vmkernel: cpu0:2048)K1",
      forwarded[2],
      "Mar  5 10:50:30 esxi5 vmkernel: cpu0:2048)K2",
      "Mar  5 10:52:30 esxi5 vmkernel: cpu0:2048)K3",
      forwarded[3],
  };
  EXPECT_EQ(testenv::SplitLines(in.box.ReadFile(kOutput)), expected);
  for (const auto& entry : in.box.Syslog()) {
    EXPECT_EQ(entry.text.find("Date and Time"), std::string::npos) << entry.text;
  }
}

}  // namespace
