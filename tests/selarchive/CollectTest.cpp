// The collection cycle against the stand-in tool: the starting point, new
// entries archived once, a SEL cleared behind the daemon's back, the erase
// rules and requests, partial fetches, the erase deferred when entries
// arrive during the cycle, the older state layout, and failure codes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "EvlarchFixture.h"
#include "collect.h"
#include "daemon.h"
#include "selfile.h"

namespace {

using evltest::EvlarchTest;
using evltest::Upper;

class CollectTest : public EvlarchTest {
 protected:
  // A SEL of n entries in space bytes, the daemon initialised on it.
  void StartWith(unsigned n, unsigned space = 16000) {
    sel.space = space;
    sel.Add(n);
    sel.Save();
    ASSERT_EQ(initialize(&dev), 0);
  }
  void AddEntries(unsigned n) {
    sel.Load();
    sel.Add(n);
    sel.Save();
  }
  // The stand-in's entries first..last (1-based positions), upper-case.
  std::vector<std::string> Entries(size_t first, size_t last) {
    sel.Load();
    std::vector<std::string> out;
    for (size_t i = first; i <= last; ++i) {
      if (i > sel.entries.size()) {
        ADD_FAILURE() << "the SEL holds " << sel.entries.size() << " entries";
        break;
      }
      out.push_back(Upper(sel.entries[i - 1]));
    }
    return out;
  }
  std::vector<std::string> Archive() { return evltest::ArchiveRecords(Work("ipmi_sel.log")); }
  DeviceInfo Saved() {
    DeviceInfo saved;
    std::memset(&saved, 0, sizeof saved);
    const std::string image = testenv::ReadText(Work("Evlarch.inf"));
    EXPECT_EQ(image.size(), 48u);
    if (image.size() == 48) decodeDeviceInfo(reinterpret_cast<const uint8_t*>(image.data()), &saved);
    return saved;
  }
  static std::string Hex(const uint8_t* bytes) {
    char text[33];
    for (int i = 0; i < 16; ++i) snprintf(text + 2 * i, 3, "%02X", bytes[i]);
    return text;
  }
  void ResetCalls() {
    sel.Load();
    sel.calls = "0 0 0 0 0";
    sel.Save();
  }

  DeviceInfo dev{};
};

TEST_F(CollectTest, FirstCycleSetsTheStartingPointWithoutArchiving) {
  StartWith(100, 4000);  // 40 % full
  sel.ClearCommands();
  ASSERT_EQ(getNewSel(&dev), 0);
  EXPECT_TRUE(Archive().empty());
  EXPECT_EQ(testenv::ReadText(Work("ipmi_sel.log")), "0000\r\n");
  const DeviceInfo saved = Saved();
  EXPECT_EQ(saved.count, 100);
  EXPECT_EQ(saved.lastRecordId, 100);
  EXPECT_EQ(Hex(saved.lastRecord), Entries(100, 100)[0]);
  EXPECT_EQ(Hex(saved.firstRecord), Entries(1, 1)[0]);
  EXPECT_EQ(dev.count, 100);
  const std::vector<std::string> expected = {"raw 0x0a 0x42", "raw 0x0a 0x40",
                                             "raw 0x0a 0x43 0x01 0x00 0x00 0x00 0x00 0xff",
                                             "raw 0x0a 0x43 0x01 0x00 0xff 0xff 0x00 0xff"};
  EXPECT_EQ(sel.Commands(), expected);
  EXPECT_EQ(LogWith("SEL information acquisition success, 0, (").size(), 1u);
  EXPECT_EQ(LogWith("entryCount=100,freeSpace=2400,addTime=1064").size(), 1u);
}

// Entries present at the first cycle count as covered, but a SEL already
// due for erasing is archived whole first: otherwise they would be lost.
TEST_F(CollectTest, FirstCycleOnAFullSelArchivesEverythingBeforeErasing) {
  StartWith(10, 170);  // 160 of 170 bytes: 94 %
  const std::vector<std::string> present = Entries(1, 10);
  ASSERT_EQ(getNewSel(&dev), 0);
  EXPECT_EQ(Archive(), present);
  EXPECT_EQ(sel.CommandsOf("0x47").size(), 1u);
  sel.Load();
  EXPECT_TRUE(sel.entries.empty());
  EXPECT_EQ(Saved().count, 10);
  EXPECT_EQ(Hex(Saved().firstRecord), present[0]);
  EXPECT_EQ(Hex(Saved().lastRecord), present[9]);

  AddEntries(2);  // after the erase: the next cycle archives both, once
  ASSERT_EQ(getNewSel(&dev), 0);
  const std::vector<std::string> after = Entries(1, 2);
  std::vector<std::string> expected = present;
  expected.insert(expected.end(), after.begin(), after.end());
  EXPECT_EQ(Archive(), expected);
}

TEST_F(CollectTest, NewEntriesAreArchivedOnceInOrder) {
  StartWith(5);
  ASSERT_EQ(getNewSel(&dev), 0);
  AddEntries(3);
  sel.ClearCommands();
  ASSERT_EQ(getNewSel(&dev), 0);
  EXPECT_EQ(Archive(), Entries(6, 8));
  // First entry, last archived entry (for its next ID), then 6, 7, 8.
  // The second cycle holds the second reservation.
  const std::vector<std::string> reads = {"0x43 0x02 0x00 0x00 0x00 0x00 0xff", "0x43 0x02 0x00 0x05 0x00 0x00 0xff",
                                          "0x43 0x02 0x00 0x06 0x00 0x00 0xff", "0x43 0x02 0x00 0x07 0x00 0x00 0xff",
                                          "0x43 0x02 0x00 0x08 0x00 0x00 0xff"};
  EXPECT_EQ(sel.CommandsOf("0x43"), reads);
  EXPECT_EQ(LogWith("selMaxCount=3").size(), 1u);
  EXPECT_EQ(LogWith("count=3,saveSelCount=3").size(), 1u);
  EXPECT_EQ(Saved().count, 8);
  EXPECT_EQ(Saved().lastRecordId, 8);

  ASSERT_EQ(getNewSel(&dev), 0);  // nothing new
  EXPECT_EQ(Archive(), Entries(6, 8));
  AddEntries(1);
  ASSERT_EQ(getNewSel(&dev), 0);
  EXPECT_EQ(Archive(), Entries(6, 9));
}

TEST_F(CollectTest, SelClearedByAnotherToolIsFetchedFromItsFirstEntry) {
  StartWith(5);
  ASSERT_EQ(getNewSel(&dev), 0);
  sel.Load();
  sel.entries.clear();
  sel.Add(2);  // IDs 6 and 7
  sel.Save();
  sel.ClearCommands();
  ASSERT_EQ(getNewSel(&dev), 0);
  EXPECT_EQ(Archive(), Entries(1, 2));
  const auto reads = sel.CommandsOf("0x43");
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[1], "0x43 0x02 0x00 0x00 0x00 0x00 0xff");  // fetch starts at 0000h
  EXPECT_EQ(Saved().count, 2);
  EXPECT_EQ(Hex(Saved().firstRecord), Entries(1, 1)[0]);
}

// Each case starts from a SEL whose entries are all archived (its first
// cycle in a roomy SEL), then sets the SEL's space and adds entries.
TEST_F(CollectTest, EraseRules) {
  struct Case {
    unsigned entries, added, space;
    bool erased;
    const char* ratioDetail;
  } cases[] = {
      {450, 0, 8640, true, "use 83%(7200*100/8640) SEL fields. erase it with 80%."},
      {500, 1, 64000, true, "use 12%(8016*100/64000) SEL fields. erase it with 80%."},
      {500, 0, 10000, false, nullptr},  // exactly 80 %
      {500, 0, 16000, false, nullptr},
      {0, 0, 0, false, nullptr},  // no SEL space at all
  };
  for (const Case& c : cases) {
    const unsigned total = c.entries + c.added;
    unlink(Work("Evlarch.inf").c_str());
    sel = evltest::FakeSel(sel.dir);
    StartWith(c.entries, c.space == 0 ? 0 : 64000);
    ASSERT_EQ(getNewSel(&dev), 0) << total;
    sel.Load();
    sel.space = c.space;
    sel.Add(c.added);
    sel.Save();
    sel.ClearCommands();
    ClearLog();
    ASSERT_EQ(getNewSel(&dev), 0) << total;
    EXPECT_EQ(sel.CommandsOf("0x47").size(), c.erased ? 1u : 0u) << total;
    EXPECT_EQ(LogWith("An SEL area activity ratio").size(), c.erased ? 1u : 0u) << total;
    if (c.ratioDetail != nullptr) {
      EXPECT_EQ(LogWith(c.ratioDetail).size(), 1u) << total;
      EXPECT_EQ(LogWith("use " + std::to_string(total) + " SEL records. erase it with 500 records.").size(), 1u);
    }
  }
}

TEST_F(CollectTest, ClearSelIsPolledUntilComplete) {
  StartWith(10, 170);  // 94 % full
  ASSERT_EQ(getNewSel(&dev), 0);
  EXPECT_EQ(sel.CommandsOf("0x47"), std::vector<std::string>{"0x47 0x01 0x00 0x43 0x4c 0x52 0xaa"});

  unlink(Work("Evlarch.inf").c_str());
  AddEntries(10);
  ASSERT_EQ(initialize(&dev), 0);
  sel.ClearCommands();
  sel.SetFaults("47 0 inprogress\n");
  ASSERT_EQ(getNewSel(&dev), 0);  // left to the BMC after six requests
  const auto clears = sel.CommandsOf("0x47");
  ASSERT_EQ(clears.size(), 6u);
  EXPECT_EQ(clears[0], "0x47 0x02 0x00 0x43 0x4c 0x52 0xaa");
  for (size_t i = 1; i < 6; ++i) EXPECT_EQ(clears[i], "0x47 0x02 0x00 0x43 0x4c 0x52 0x00");
}

TEST_F(CollectTest, FailedEntryReadKeepsWhatWasFetched) {
  StartWith(2, 200);
  ASSERT_EQ(getNewSel(&dev), 0);
  AddEntries(10);  // 12 entries: 96 % full
  const auto all = Entries(3, 12);
  ResetCalls();
  // Reads: first entry, last archived entry, then new entries 1, 2, 3, 4.
  sel.SetFaults("43 6 exit1\n");
  ASSERT_EQ(getNewSel(&dev), 0);
  EXPECT_EQ(Archive(), Entries(3, 5));
  EXPECT_EQ(Saved().count, 12 - 7);
  EXPECT_EQ(Saved().lastRecordId, 5);
  EXPECT_TRUE(sel.CommandsOf("0x47").empty());  // no erase after a partial fetch

  sel.SetFaults("");
  ASSERT_EQ(getNewSel(&dev), 0);
  EXPECT_EQ(Archive(), all);
  EXPECT_EQ(sel.CommandsOf("0x47").size(), 1u);
}

TEST_F(CollectTest, EntriesArrivingDuringTheCycleDeferTheErase) {
  StartWith(2, 200);
  ASSERT_EQ(getNewSel(&dev), 0);
  AddEntries(10);
  ResetCalls();
  sel.SetFaults("43 3 add\n");  // an event arrives while the first new entry is read
  ASSERT_EQ(getNewSel(&dev), 0);
  EXPECT_EQ(Archive(), Entries(3, 12));
  EXPECT_TRUE(sel.CommandsOf("0x47").empty());
  EXPECT_EQ(LogLike("erase deferred., 0, (_), entryCount=12->13").size(), 1u);

  const auto all = Entries(3, 13);
  sel.SetFaults("");
  ASSERT_EQ(getNewSel(&dev), 0);
  EXPECT_EQ(Archive(), all);  // the newcomer, once
  EXPECT_EQ(sel.CommandsOf("0x47").size(), 1u);
  sel.Load();
  EXPECT_TRUE(sel.entries.empty());
}

TEST_F(CollectTest, OlderStateLayoutGoesOnFromTheStoredLastRecord) {
  for (bool lastStillThere : {true, false}) {
    sel = evltest::FakeSel(sel.dir);
    sel.Add(7);
    sel.Save();
    testenv::WriteText(Work("ipmi_sel.log"), "0000\r\n");
    DeviceInfo old;
    std::memset(&old, 0, sizeof old);
    old.count = 5;
    old.lastRecordId = 5;
    const std::string last = lastStillThere ? sel.entries[4] : std::string(32, '0');
    for (int i = 0; i < 16; ++i) old.lastRecord[i] = static_cast<uint8_t>(std::stoul(last.substr(2 * i, 2), nullptr, 16));
    uint8_t image[48];
    encodeDeviceInfo(old, image);
    testenv::WriteText(Work("Evlarch.inf"), std::string(reinterpret_cast<char*>(image), 32));
    ASSERT_EQ(initialize(&dev), 0);
    ASSERT_EQ(getNewSel(&dev), 0);
    EXPECT_EQ(Archive(), lastStillThere ? Entries(6, 7) : Entries(1, 7)) << lastStillThere;
    EXPECT_EQ(Hex(Saved().firstRecord), Entries(1, 1)[0]);
  }
}

TEST_F(CollectTest, FailuresPassTheirCodesAndKeepTheRecord) {
  StartWith(3);
  ASSERT_EQ(getNewSel(&dev), 0);
  AddEntries(2);
  const DeviceInfo before = dev;
  const std::pair<const char*, int> cases[] = {{"42 0 exit1\n", 598}, {"40 0 garbage\n", 580},
                                               {"43 0 few\n", 623}};
  for (const auto& c : cases) {
    sel.SetFaults(c.first);
    EXPECT_EQ(getNewSel(&dev), c.second) << c.first;
    EXPECT_EQ(std::memcmp(&dev, &before, sizeof dev), 0) << c.first;
  }
  sel.SetFaults("");
  unlink(Work("ipmi_sel.log").c_str());
  EXPECT_EQ(getNewSel(&dev), 834);
  EXPECT_EQ(std::memcmp(&dev, &before, sizeof dev), 0);
  EXPECT_EQ(Saved().count, 3);
  ASSERT_EQ(checkSelFile(), 0);
  ASSERT_EQ(getNewSel(&dev), 0);
  EXPECT_EQ(Archive(), Entries(4, 5));
}

// The one window for duplicates: the archive was written, the progress not.
TEST_F(CollectTest, UnsavedProgressArchivesAgain) {
  StartWith(3);
  ASSERT_EQ(getNewSel(&dev), 0);
  AddEntries(2);
  testenv::MakeDirs(Work("Evlarch.inf.tmp"));
  EXPECT_EQ(getNewSel(&dev), 796);
  EXPECT_EQ(Archive(), Entries(4, 5));
  rmdir(Work("Evlarch.inf.tmp").c_str());
  ASSERT_EQ(getNewSel(&dev), 0);
  const std::vector<std::string> once = Entries(4, 5);
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(Archive(), twice);
}

TEST_F(CollectTest, WithoutReserveSupportNoReservationIsTaken) {
  sel.reserve = 0;
  StartWith(10, 170);  // 94 % full
  EXPECT_EQ(dev.reserveSupported, 0);
  gReservationId = 9;
  ASSERT_EQ(getNewSel(&dev), 0);
  EXPECT_TRUE(sel.CommandsOf("0x42").empty());
  EXPECT_EQ(sel.CommandsOf("0x47"), std::vector<std::string>{"0x47 0x00 0x00 0x43 0x4c 0x52 0xaa"});
}

TEST_F(CollectTest, StopDuringTheFetchKeepsNothing) {
  StartWith(3);
  ASSERT_EQ(getNewSel(&dev), 0);
  AddEntries(4);
  const DeviceInfo before = dev;
  gProcessStatus = 1;
  // The stop arrives while the second new entry is read.
  struct sigaction stop = {};
  stop.sa_handler = [](int) { gProcessStatus = 0; };
  sigaction(SIGUSR1, &stop, nullptr);
  ResetCalls();
  sel.SetFaults("43 4 signalparent\n");
  EXPECT_EQ(getNewSel(&dev), 1134);
  signal(SIGUSR1, SIG_DFL);
  EXPECT_EQ(std::memcmp(&dev, &before, sizeof dev), 0);
  EXPECT_TRUE(Archive().empty());
  EXPECT_EQ(Saved().count, 3);
}

}  // namespace
