// The installed suite, as the Debian package lays it out: the package is
// extracted (dpkg -x) into a private root, whose /opt and /var/opt a sandbox
// puts in place; the programs run from there. The rsyslog receiver runs in a
// real rsyslogd with a private configuration that includes it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "DaemonProcess.h"
#include "Sandbox.h"
#include "SimulatedBmc.h"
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

// The rsyslog receiver as installed (the drop-in's include), in rsyslogd in
// private mount and network namespaces (port 514 of a loopback of its own,
// /var/log of the test):
// records of the configured host arrive over UDP and TCP in the traditional
// format; with another host configured, none do.
TEST(Package, SyslogReceiverTakesOnlyTheConfiguredHost) {
  Installed in;
  ASSERT_TRUE(in.ok);
  testenv::TempDir dir;
  testenv::WriteText(dir / "rsyslog.conf", "global(workDirectory=\"" + dir.path() + "\")\ninclude(file=\"" +
                                               in.Root("/usr/share/velmora-agent/rsyslog-receiver.conf") + "\")\n");
  const std::string script =
      "ip link set lo up && mount --bind \"$1\" /var/log || exit 1\n"
      "rsyslogd -n -f \"$1/rsyslog.conf\" -i \"$1/rsyslogd.pid\" & pid=$!\n"
      "for i in $(seq 100); do logger -n 127.0.0.1 -P 514 -T -t probe probe 2>/dev/null && break; sleep 0.1; done\n"
      "logger -n 127.0.0.1 -P 514 -d --rfc3164 -t hostd 'over udp'\n"
      "logger -n 127.0.0.1 -P 514 -T --rfc3164 -t hostd 'over tcp'\n"
      "for i in $(seq 100); do [ $(grep -c ' hostd: ' \"$2\" 2>/dev/null) = 2 ] && break; sleep 0.1; done\n"
      "sleep 1; kill $pid; wait $pid\n";
  const std::string forwarded = dir / "esxi5-syslog_for_tesrin.log";
  for (const char* host : {"127.0.0.2", "127.0.0.1"}) {
    unlink(forwarded.c_str());
    setenv("VELMORA_SYSLOG_HOST", host, 1);
    auto r = RunCommand({"unshare", "-m", "-n", "--propagation", "private", "/bin/sh", "-c", script, "sh",
                         dir.path(), forwarded},
                        dir.path(), 60000);
    unsetenv("VELMORA_SYSLOG_HOST");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = testenv::SplitLines(testenv::ReadText(forwarded));
    if (std::string(host) == "127.0.0.2") {
      EXPECT_TRUE(lines.empty()) << lines.front();
      continue;
    }
    ASSERT_EQ(lines.size(), 3u);  // the probe, then the two records
    EXPECT_NE(lines[1].find(" hostd: over udp"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(" hostd: over tcp"), std::string::npos) << lines[2];
    // "Dec 16 10:20:30 host tag: text"
    EXPECT_EQ(lines[1][3], ' ');
    EXPECT_EQ(lines[1][15], ' ');
  }
}

}  // namespace
