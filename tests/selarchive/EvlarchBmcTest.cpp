// Evlarch against the real ipmitool and a simulated BMC (ipmi_sim) on
// loopback: entries added over several cycles are archived once each and in
// order; a SEL cleared behind the daemon's back is archived again from its
// first entry; a SEL grown past 500 entries is archived and erased; a SEL
// that overflowed is told once and counted until its erase clears the flag.
#include <string>
#include <vector>

#include "DaemonProcess.h"
#include "FakeSel.h"
#include "Sandbox.h"
#include "SimulatedBmc.h"

namespace {

using evltest::DaemonProcess;
using evltest::ExpectStopsWith;
using testenv::Sandbox;
using testenv::SimulatedBmc;

constexpr int kCycleWaitMs = 30000;  // a few 5-second cycles, with slack

class BmcSetup {
 public:
  explicit BmcSetup(int selEntries = SimulatedBmc::kDefaultSelEntries) : bmc(bmcDir.path(), selEntries) {
    testenv::MakeDirs(work);
    testenv::MakeDirs(metrics);
    bmc.WriteIpmitoolWrapper(box.root() + "/ipmitool-wrapper");
    testenv::WriteText(work + "/Evlarch.conf", "Evlarch\n\tToolPath " + box.root() +
                                                   "/ipmitool-wrapper\n\tInterval 5\n\tCommandWait 500\n"
                                                   "\tMetricsDir " + metrics + "\n");
  }

  // Adds n entries with Add SEL Entry and returns them as the BMC stores
  // them (read back with Get SEL Entry), upper-case hex.
  std::vector<std::string> AddEntries(int n, int salt) {
    std::vector<std::string> added;
    for (int i = 0; i < n; ++i) {
      auto r = bmc.Ipmitool({"raw", "0x0a", "0x44", "0xff", "0xff", "0x02", "0", "0", "0", "0", "0x20", "0x00", "0x04",
                             "0x01", "0x02", "0x6f", std::to_string(salt), std::to_string(i), "0x42"});
      EXPECT_EQ(r.status, 0) << r.err;
      unsigned lo = 0, hi = 0;
      if (sscanf(r.out.c_str(), "%x %x", &lo, &hi) != 2) continue;
      auto e = bmc.Ipmitool({"raw", "0x0a", "0x43", "0", "0", std::to_string(lo), std::to_string(hi), "0", "0xff"});
      std::string hex;
      unsigned byte = 0;
      int pos = 0, used = 0, index = 0;
      while (sscanf(e.out.c_str() + pos, "%x%n", &byte, &used) == 1) {
        pos += used;
        char two[3];
        snprintf(two, sizeof two, "%02X", byte);
        if (index++ >= 2) hex += two;  // after the next record ID
      }
      added.push_back(hex);
    }
    return added;
  }
  // Fills the SEL with n entries in one ipmitool session.
  void Fill(int n) {
    std::string lines;
    for (int i = 0; i < n; ++i) lines += "raw 0x0a 0x44 0xff 0xff 0x02 0 0 0 0 0x20 0 4 1 2 0x6f 1 2 3\n";
    testenv::WriteText(bmcDir / "fill.txt", lines);
    auto r = bmc.Ipmitool({"exec", bmcDir / "fill.txt"}, 60000);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  unsigned EntryCount() const {
    auto r = bmc.Ipmitool({"raw", "0x0a", "0x40"});
    unsigned v[3] = {};
    sscanf(r.out.c_str(), "%x %x %x", &v[0], &v[1], &v[2]);
    return v[1] | v[2] << 8;
  }
  std::vector<std::string> Archive() const { return evltest::ArchiveRecords(work + "/ipmi_sel.log"); }
  bool WaitForState() const {
    return testenv::WaitUntil([&] { return testenv::PathExists(work + "/Evlarch.inf"); }, kCycleWaitMs);
  }
  bool WaitForArchive(size_t lines) const {
    return testenv::WaitUntil([&] { return Archive().size() >= lines; }, kCycleWaitMs);
  }

  testenv::TempDir bmcDir;
  SimulatedBmc bmc;
  Sandbox box;
  std::string work = box.root() + "/work";
  std::string metrics = box.root() + "/metrics";
};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(EvlarchBmc, EntriesAddedOverSeveralCyclesAreArchivedOnceInOrder) {
  BmcSetup s;
  ASSERT_TRUE(s.bmc.ok());
  s.AddEntries(2, 1);  // present at the first cycle: covered, not archived
  DaemonProcess daemon(s.box, s.work);
  ASSERT_TRUE(daemon.Start());
  ASSERT_TRUE(s.WaitForState());
  const auto first = s.AddEntries(3, 2);
  ASSERT_TRUE(s.WaitForArchive(3));
  const auto second = s.AddEntries(2, 3);
  ASSERT_TRUE(s.WaitForArchive(5));
  EXPECT_EQ(s.Archive(), Join(first, second));
  ExpectStopsWith(daemon, SIGTERM, 0);
  EXPECT_EQ(s.Archive(), Join(first, second));
}

TEST(EvlarchBmc, SelClearedBehindTheDaemonsBackIsArchivedFromItsFirstEntry) {
  BmcSetup s;
  ASSERT_TRUE(s.bmc.ok());
  const auto before = s.AddEntries(2, 1);
  DaemonProcess daemon(s.box, s.work);
  ASSERT_TRUE(daemon.Start());
  ASSERT_TRUE(s.WaitForState());
  auto cleared = s.bmc.Ipmitool({"sel", "clear"});
  ASSERT_EQ(cleared.status, 0) << cleared.err;
  ASSERT_TRUE(testenv::WaitUntil([&] { return s.EntryCount() == 0; }, 5000));
  const auto after = s.AddEntries(2, 2);
  ASSERT_TRUE(s.WaitForArchive(2));
  EXPECT_EQ(s.Archive(), after);
  ExpectStopsWith(daemon, SIGTERM, 0);
}

TEST(EvlarchBmc, SelGrownPast500EntriesIsArchivedAndErased) {
  BmcSetup s;
  ASSERT_TRUE(s.bmc.ok());
  s.Fill(495);
  DaemonProcess daemon(s.box, s.work);
  ASSERT_TRUE(daemon.Start());
  ASSERT_TRUE(s.WaitForState());
  EXPECT_EQ(s.EntryCount(), 495u);  // 495 entries, 49 %: kept
  const auto added = s.AddEntries(6, 2);
  ASSERT_TRUE(s.WaitForArchive(6));
  ASSERT_TRUE(testenv::WaitUntil([&] { return s.EntryCount() == 0; }, kCycleWaitMs));
  EXPECT_EQ(s.Archive(), added);
  ExpectStopsWith(daemon, SIGTERM, 0);
}

// ipmi_sim sets its overflow flag when a full SEL refuses an entry, and
// clears it with the SEL. The daemon tells it once, counts it while it
// stands, and tells it again when it comes back.
TEST(EvlarchBmc, OverflowIsToldOnceAndCountedUntilTheErase) {
  BmcSetup s(4);
  ASSERT_TRUE(s.bmc.ok());
  const auto overflow = [&] {
    s.Fill(4);
    auto refused = s.bmc.Ipmitool({"raw", "0x0a", "0x44", "0xff", "0xff", "0x02", "0", "0", "0", "0", "0x20", "0",
                                   "4", "1", "2", "0x6f", "1", "2", "3"});
    EXPECT_NE(refused.status, 0);
  };
  const auto figure = [&] {
    const std::string text = testenv::ReadText(s.metrics + "/velmora_evlarch.prom");
    const size_t at = text.find("\nvelmora_evlarch_sel_overflow ");
    return at == std::string::npos ? std::string() : text.substr(at + 30, 1);
  };
  const auto told = [&] {
    size_t n = 0;
    for (const auto& e : s.box.Syslog()) n += e.text.find("events were dropped by the BMC") != std::string::npos;
    return n;
  };
  overflow();
  DaemonProcess daemon(s.box, s.work);
  ASSERT_TRUE(daemon.Start());
  // The first pass reads the flag, archives the full SEL and erases it; the
  // next one finds the flag gone.
  ASSERT_TRUE(testenv::WaitUntil([&] { return figure() == "1"; }, kCycleWaitMs));
  ASSERT_TRUE(testenv::WaitUntil([&] { return figure() == "0"; }, kCycleWaitMs));
  EXPECT_EQ(told(), 1u);
  overflow();
  ASSERT_TRUE(testenv::WaitUntil([&] { return told() == 2; }, kCycleWaitMs));
  ASSERT_TRUE(s.WaitForArchive(8));
  ExpectStopsWith(daemon, SIGTERM, 0);
  EXPECT_EQ(told(), 2u);
}

}  // namespace
