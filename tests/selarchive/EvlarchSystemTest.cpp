// Evlarch run for real: background start, start and stop lines, signals,
// retries, a cycle that archives new entries (with the stand-in tool), and
// the kill -9 scenario: the daemon killed at random moments while its SEL
// grows, restarted each time, must archive every entry at least once.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DaemonProcess.h"
#include "FakeSel.h"
#include "Sandbox.h"

namespace {

using evltest::DaemonProcess;
using evltest::ExpectStopsWith;
using evltest::FakeSel;
using testenv::Sandbox;

// A sandbox with a working directory for the daemon and a stand-in SEL.
struct StandInSetup {
  StandInSetup() : sel(box.root() + "/sel") {
    testenv::MakeDirs(work);
    testenv::MakeDirs(sel.dir);
    box.SetEnv("FAKE_IPMI_DIR", sel.dir);
  }
  void WritePreferences(const std::string& extraTags) const {
    testenv::WriteText(work + "/Evlarch.conf", "Evlarch\n\tToolPath " + testenv::ProgramPath("fake_ipmitool") +
                                                   "\n\tInterval 5\n\tCommandWait 500\n" + extraTags);
  }
  std::vector<std::string> Log() const {
    std::vector<std::string> texts;
    for (const auto& e : box.Syslog()) texts.push_back(e.text);
    return texts;
  }
  bool Logged(const std::string& part) const {
    for (const std::string& t : Log()) {
      if (t.find(part) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> Archive() const { return evltest::ArchiveRecords(work + "/ipmi_sel.log"); }

  Sandbox box;
  std::string work = box.root() + "/work";
  FakeSel sel;
};

bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

TEST(EvlarchSystem, RunsInTheBackgroundArchivesAndStops) {
  StandInSetup s;
  s.WritePreferences("\tOutputLevel 5\n");
  s.sel.Add(3);
  s.sel.Save();
  DaemonProcess daemon(s.box, s.work);
  ASSERT_TRUE(daemon.Start());
  ASSERT_TRUE(testenv::WaitUntil([&] { return testenv::PathExists(s.work + "/Evlarch.inf"); }, 20000));
  EXPECT_TRUE(s.Archive().empty());

  s.sel.Load();
  s.sel.Add(2);
  s.sel.Save();
  for (int signo : {SIGPIPE, SIGALRM, SIGHUP}) daemon.Signal(signo);  // SIGHUP also ends the pause
  ASSERT_TRUE(testenv::WaitUntil([&] { return s.Archive().size() == 2; }, 20000));
  EXPECT_EQ(s.Archive(), (std::vector<std::string>{evltest::Upper(s.sel.entries[3]), evltest::Upper(s.sel.entries[4])}));
  EXPECT_TRUE(daemon.Running());
  ExpectStopsWith(daemon, SIGTERM, 0);

  const auto entries = s.box.Syslog();
  ASSERT_GE(entries.size(), 3u);
  const std::string version = "Version 01-03-01 (";
  EXPECT_TRUE(StartsWith(entries.front().text, ", START, main(): Start of Evlarch., 0, (0), " + version))
      << entries.front().text;
  EXPECT_NE(entries.front().text.find(")  4"), std::string::npos) << entries.front().text;
  EXPECT_TRUE(StartsWith(entries.back().text, ", STOP , main(): Stop  of Evlarch., 0, (")) << entries.back().text;
  EXPECT_NE(entries.back().text.find(")  5"), std::string::npos) << entries.back().text;
  EXPECT_NE(entries.front().pid, entries.back().pid);  // the start line comes from the starting process
  EXPECT_EQ(entries.back().pid, entries[1].pid);
  struct stat st;
  ASSERT_EQ(stat((s.work + "/ipmi_sel.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A second Evlarch in the same directory is refused before it detaches, on
// its standard error and in the system log; the first runs on undisturbed.
// The first may have been started with standard input closed, so that its
// lock file could get descriptor 0, which going into the background closes.
TEST(EvlarchSystem, SecondInstanceInTheSameDirectoryIsRefused) {
  for (const char* startedWith : {"", "exec 0<&-; "}) {
  SCOPED_TRACE(startedWith);
  StandInSetup s;
  s.WritePreferences("");
  s.sel.Save();
  DaemonProcess first(s.box, s.work, startedWith);
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(testenv::WaitUntil([&] { return testenv::PathExists(s.work + "/Evlarch.inf"); }, 20000));
  const auto second = s.box.Run({"/bin/sh", "-c", "cd \"$1\" && exec \"$2\"", "sh", s.work,
                                 testenv::ProgramPath("Evlarch")});
  EXPECT_EQ(second.status, 1300 % 256);
  // The lock names the background process, the one to signal.
  const std::string holder = std::to_string(first.pid());
  EXPECT_EQ(testenv::ReadText(s.work + "/Evlarch.lock"), holder + "\n");
  EXPECT_EQ(second.err, "Evlarch: another Evlarch runs in this directory (PID " + holder + " holds Evlarch.lock)\n");
  EXPECT_TRUE(s.Logged(", ERROR, main(): Evlarch already runs in this directory., 1300, ("));
  EXPECT_TRUE(s.Logged(", STOP , main(): Stop  of Evlarch., 1300, ("));
  int instances = 0;
  for (const evltest::Child& c : evltest::Processes(false)) {
    char link[4096];
    const ssize_t n = readlink(("/proc/" + std::to_string(c.pid) + "/cwd").c_str(), link, sizeof link - 1);
    if (c.state != 'Z' && n > 0 && std::string(link, static_cast<size_t>(n)) == s.work &&
        c.cmdline.find("/Evlarch") != std::string::npos) {
      ++instances;
    }
  }
  EXPECT_EQ(instances, 1);
  EXPECT_TRUE(first.Running());
  ExpectStopsWith(first, SIGTERM, 0);
  }
}

TEST(EvlarchSystem, VersionOptionOnly) {
  StandInSetup s;
  auto r = s.box.Run({testenv::ProgramPath("Evlarch"), "-v"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Evlarch Version 01-03-01\n");
  EXPECT_TRUE(s.box.Syslog().empty());
}

TEST(EvlarchSystem, IgnoredTermStaysIgnoredAndFilesKeepTheirMask) {
  StandInSetup s;
  s.WritePreferences("");
  s.sel.Save();
  DaemonProcess daemon(s.box, s.work, "trap '' TERM; umask 0; ");
  ASSERT_TRUE(daemon.Start());
  ASSERT_TRUE(testenv::WaitUntil([&] { return testenv::PathExists(s.work + "/Evlarch.inf"); }, 20000));
  EXPECT_FALSE(daemon.Stop(SIGTERM, 1500));  // still running
  ExpectStopsWith(daemon, SIGINT, 0);
  struct stat st;
  ASSERT_EQ(stat((s.work + "/Evlarch.inf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(EvlarchSystem, FailingToolIsRetriedAndTheStopLineCarriesItsCode) {
  StandInSetup s;
  s.WritePreferences("\tCommandRetry 2\n\tOutputLevel 5\n");
  s.sel.Save();
  s.sel.SetFaults("40 0 exit1\n");
  DaemonProcess daemon(s.box, s.work);
  ASSERT_TRUE(daemon.Start());
  ASSERT_TRUE(testenv::WaitUntil([&] { return s.Logged("retry over."); }, 20000));
  ExpectStopsWith(daemon, SIGTERM, 0);  // a requested stop is a success
  EXPECT_TRUE(s.Logged(", INFO , main(): retry., 580, ("));
  EXPECT_TRUE(s.Logged("tried initialize function: 1/2 times."));
  EXPECT_TRUE(s.Logged("tried initialize function: 2/2 times."));
  EXPECT_TRUE(StartsWith(s.Log().back(), ", STOP , main(): Stop  of Evlarch., 580, ("));
  // Each failed pass names the tool's own first line, once, after its end.
  const std::vector<std::string> log = s.Log();
  size_t over = 0, causes = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].find("retry over.") == std::string::npos) continue;
    ++over;
    const std::string cause = "Unable to send RAW command (channel=0x0 netfn=0xa lun=0x0 cmd=0x40 rsp=0xc0): Node busy";
    if (i + 1 < log.size() && StartsWith(log[i + 1], ", WARNI, main(): tool error., 580, (") &&
        log[i + 1].size() > cause.size() && log[i + 1].compare(log[i + 1].size() - cause.size(), cause.size(), cause) == 0) {
      ++causes;
    }
  }
  EXPECT_EQ(causes, over);
  const auto isCause = [](const std::string& t) { return t.find("tool error.") != std::string::npos; };
  EXPECT_EQ(static_cast<size_t>(std::count_if(log.begin(), log.end(), isCause)), over);
}

// A stop during a tool run that would last until its time-out (60 s) ends
// the daemon within a couple of seconds, with status 0; the tool is gone.
TEST(EvlarchSystem, StopDuringAToolRunEndsTheDaemonAtOnce) {
  StandInSetup s;
  s.WritePreferences("");
  s.sel.Save();
  s.sel.SetFaults("40 0 hang\n");
  DaemonProcess daemon(s.box, s.work);
  ASSERT_TRUE(daemon.Start());
  ASSERT_TRUE(testenv::WaitUntil([&] { return testenv::PathExists(s.sel.dir + "/commands.log"); }, 20000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(daemon.Stop(SIGTERM, 5000)) << "still running 5 s after SIGTERM";
  if (daemon.exitStatus() != DaemonProcess::kUnknownStatus) {
    EXPECT_EQ(daemon.exitStatus(), 0);
  }
  // No stand-in tool of this test's SEL is left running.
  const std::string mark = "FAKE_IPMI_DIR=" + s.sel.dir;
  for (const evltest::Child& c : evltest::Processes(false)) {
    if (c.state == 'Z' || c.cmdline.find("fake_ipmitool") == std::string::npos) continue;
    const std::string environ = testenv::ReadText("/proc/" + std::to_string(c.pid) + "/environ");
    EXPECT_EQ(environ.find(mark + '\0'), std::string::npos) << "tool " << c.pid << " outlived the daemon";
  }
}

// The daemon is killed with SIGKILL at random moments while entries keep
// arriving, and restarted each time. At the end every entry is in the
// archive; an entry appears twice only when a kill fell between the archive
// write and the state save, which shows as the archive going back once.
TEST(EvlarchSystem, KillNineAtRandomMomentsLosesNothing) {
  constexpr int kMaxKills = 25;
  constexpr auto kTimeBudget = std::chrono::seconds(40);
  StandInSetup s;
  s.WritePreferences("\tInterval 60\n");
  s.sel.space = 64000;  // never erased in this test
  s.sel.Save();
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> killAfterMs(0, 700), addPauseMs(0, 40);
  const auto begin = std::chrono::steady_clock::now();
  auto addEntry = [&] {
    testenv::RunCommand({"/usr/bin/env", "FAKE_IPMI_DIR=" + s.sel.dir, testenv::ProgramPath("fake_ipmitool"), "raw",
                         "0x0a", "0x44", "0", "0", "2", "0", "0", "0", "0", "0x20", "0", "4", "1", "2", "0x6f", "1",
                         "2", "3"},
                        s.box.root());
  };
  {
    // The first cycle takes the SEL as it stands as covered: set that
    // starting point on the empty SEL before the entries begin to arrive.
    DaemonProcess first(s.box, s.work);
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(testenv::WaitUntil([&] { return testenv::PathExists(s.work + "/Evlarch.inf"); }, 20000));
  }
  int kills = 0;
  while (kills < kMaxKills && std::chrono::steady_clock::now() - begin < kTimeBudget) {
    DaemonProcess daemon(s.box, s.work);
    ASSERT_TRUE(daemon.Start());
    const auto killAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(killAfterMs(random));
    while (std::chrono::steady_clock::now() < killAt) {
      addEntry();
      std::this_thread::sleep_for(std::chrono::milliseconds(addPauseMs(random)));
    }
    daemon.Kill();
    evltest::ReapOrphans();
    ++kills;
  }
  // A last, undisturbed run archives what is left.
  s.sel.Load();
  const size_t total = s.sel.entries.size();
  DaemonProcess last(s.box, s.work);
  ASSERT_TRUE(last.Start());
  auto archivedLast = [&] {
    const auto a = s.Archive();
    return !a.empty() && a.back() == evltest::Upper(s.sel.entries.back());
  };
  ASSERT_TRUE(testenv::WaitUntil(archivedLast, 60000));
  ExpectStopsWith(last, SIGTERM, 0);

  std::map<std::string, int> seen;
  const auto archive = s.Archive();
  int rewinds = 0;
  for (size_t i = 0; i < archive.size(); ++i) {
    seen[archive[i]]++;
    if (i > 0 && archive[i].substr(2, 2) + archive[i].substr(0, 2) <= archive[i - 1].substr(2, 2) + archive[i - 1].substr(0, 2)) ++rewinds;
  }
  int losses = 0, duplicates = 0;
  for (const std::string& e : s.sel.entries) {
    const int n = seen[evltest::Upper(e)];
    if (n == 0) ++losses;
    if (n > 1) duplicates += n - 1;
  }
  EXPECT_EQ(losses, 0);
  EXPECT_EQ(seen.size(), total);  // nothing but SEL entries in the archive
  EXPECT_LE(rewinds, kills);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  printf("kill -9 figures: seed %u, entries %zu, kills %d, archived lines %zu, duplicates %d, rewinds %d, "
         "losses %d, %.1f s\n",
         seed, total, kills, archive.size(), duplicates, rewinds, losses, seconds);
  RecordProperty("entries", static_cast<int>(total));
  RecordProperty("kills", kills);
  RecordProperty("duplicates", duplicates);
  RecordProperty("losses", losses);
}

}  // namespace
