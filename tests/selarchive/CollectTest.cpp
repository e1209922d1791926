// The collection cycle against the stand-in tool: the starting point, new
// entries archived once, a SEL cleared behind the daemon's back, entries
// deleted or dropped from outside, reused record IDs, an unusable state file,
// Reserve SEL refused, the erase rules and requests, events arriving during
// a cycle or just before its erase, partial fetches, the older state layout,
// failure codes, a full disk, a lost archive and a deleted last archived
// entry.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "EvlarchFixture.h"
#include "collect.h"
#include "daemon.h"
#include "figures.h"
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
  // Changes the stand-in's SEL as another tool (or the BMC itself) would.
  template <typename Change>
  void ChangeSel(Change change) {
    sel.Load();
    change(sel);
    sel.Save();
  }
  bool SelEmpty() {
    sel.Load();
    return sel.entries.empty();
  }
  static std::vector<std::string> Records(const std::vector<unsigned>& ids, unsigned salt = 0) {
    std::vector<std::string> out;
    for (unsigned id : ids) out.push_back(Upper(evltest::RecordHex(id, salt)));
    return out;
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

// At the default output level a pass that archived or erased something
// leaves one line that says so, with the SEL's use; a quiet pass none.
TEST_F(CollectTest, PassesThatArchiveOrEraseSayItAtTheDefaultLevel) {
  gOutputLevel = evlarch::kStartOutputLevel;
  StartWith(5, 4000);
  ASSERT_EQ(getNewSel(&dev), 0);  // the starting point only
  ASSERT_EQ(getNewSel(&dev), 0);  // nothing new
  EXPECT_TRUE(Log().empty());
  AddEntries(3);
  ASSERT_EQ(getNewSel(&dev), 0);
  EXPECT_EQ(LogWith("SEL entries archived."), std::vector<std::string>{
                       ", INFO , getNewSel(): SEL entries archived., 0, (0), archived=3, SEL use 3% (8 entries)"});
  ClearLog();
  AddEntries(242);  // 250 entries of 16 bytes fill the 4000
  ASSERT_EQ(getNewSel(&dev), 0);
  EXPECT_EQ(LogWith("SEL entries archived,"), std::vector<std::string>{", INFO , getNewSel(): SEL entries archived, SEL erased., 0, (0), "
                                            "archived=242, SEL use 100% (250 entries)"});
  // Besides the archived entries' own lines, nothing.
  EXPECT_EQ(Log().size(), LogWith("SEL event: ").size() + 2);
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
  // After the erase the next cycle reads the SEL from its first entry.
  EXPECT_EQ(Saved().lastRecordId, 0);
  EXPECT_EQ(Hex(Saved().lastRecord), std::string(32, '0'));
  EXPECT_EQ(Hex(Saved().firstRecord), present[0]);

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
  // The last archived entry (still the same bytes, and its next ID), then
  // 6, 7, 8. The second cycle holds the second reservation.
  const std::vector<std::string> reads = {"0x43 0x02 0x00 0x05 0x00 0x00 0xff", "0x43 0x02 0x00 0x06 0x00 0x00 0xff",
                                          "0x43 0x02 0x00 0x07 0x00 0x00 0xff", "0x43 0x02 0x00 0x08 0x00 0x00 0xff"};
  EXPECT_EQ(sel.CommandsOf("0x43"), reads);
  EXPECT_EQ(LogWith("selMaxCount=8").size(), 1u);  // the SEL's entry count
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

// The SEL is known by content, not by count: whatever another tool or the BMC
// does to the SEL between two cycles, every entry that a cycle saw is
// archived exactly once, and no erase removes an unarchived entry.

// A middle entry deleted from outside: the cycles go on after the last
// archived entry, and the erase follows the archiving of entry 10.
TEST_F(CollectTest, MiddleEntryDeletedFromOutsideLosesNothing) {
  StartWith(3, 160);
  ASSERT_EQ(getNewSel(&dev), 0);
  AddEntries(3);  // 4-6
  ASSERT_EQ(getNewSel(&dev), 0);
  ChangeSel([](evltest::FakeSel& s) {
    s.DeleteAt(4);  // entry 5
    s.Add(2);       // 7, 8
  });
  ASSERT_EQ(getNewSel(&dev), 0);
  AddEntries(2);  // 9 entries: 90 %
  ASSERT_EQ(getNewSel(&dev), 0);
  EXPECT_EQ(Archive(), Records({4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(sel.CommandsOf("0x47").size(), 1u);
  EXPECT_TRUE(SelEmpty());
}

// The oldest entries dropped (by another tool, or by a BMC that makes room
// for new events): nothing is archived again.
TEST_F(CollectTest, OldestEntryDroppedArchivesNothingTwice) {
  StartWith(3);
  ASSERT_EQ(getNewSel(&dev), 0);
  AddEntries(3);  // 4-6
  ASSERT_EQ(getNewSel(&dev), 0);
  ChangeSel([](evltest::FakeSel& s) {
    s.DeleteAt(0);
    s.Add(1);  // 7
  });
  ASSERT_EQ(getNewSel(&dev), 0);
  ChangeSel([](evltest::FakeSel& s) {  // a full SEL that drops its oldest entry
    s.space = static_cast<unsigned>(s.entries.size()) * 16;
    s.dropOldest = 1;
    s.Add(2);  // 8, 9
  });
  ASSERT_EQ(getNewSel(&dev), 0);
  EXPECT_EQ(Archive(), Records({4, 5, 6, 7, 8, 9}));
}

// An entry arrives while the very first cycle reads the SEL: it is covered
// with the others, and the later cycles archive and erase as usual.
TEST_F(CollectTest, EntryArrivingDuringTheFirstCycleKeepsTheEraseWorking) {
  StartWith(3, 160);
  ResetCalls();
  sel.SetFaults("43 2 add\n");  // before the read of the last entry
  ASSERT_EQ(getNewSel(&dev), 0);
  sel.SetFaults("");
  EXPECT_EQ(Saved().lastRecordId, 4);
  AddEntries(1);  // 5
  ASSERT_EQ(getNewSel(&dev), 0);
  AddEntries(4);  // 6-9: 90 %
  ASSERT_EQ(getNewSel(&dev), 0);
  EXPECT_EQ(Archive(), Records({5, 6, 7, 8, 9}));
  EXPECT_EQ(sel.CommandsOf("0x47").size(), 1u);
  EXPECT_TRUE(SelEmpty());
}

// A SEL cleared from outside by a BMC that numbers again from 1, with a new
// first entry alike to the old one: the new entries below the old last ID
// are archived too.
TEST_F(CollectTest, RecordIdsReusedAfterAClearAreArchived) {
  StartWith(3);
  ASSERT_EQ(getNewSel(&dev), 0);
  AddEntries(2);  // 4, 5
  ASSERT_EQ(getNewSel(&dev), 0);
  ChangeSel([](evltest::FakeSel& s) {
    s.reuseIds = 1;
    s.ClearAll();
    s.Add(1);  // 1 again, alike to the old entry 1
    s.salt = 7;
    s.Add(5);  // 2-6, new events
  });
  ASSERT_EQ(getNewSel(&dev), 0);
  std::vector<std::string> expected = Records({4, 5});
  expected.push_back(Upper(evltest::RecordHex(1)));
  for (const std::string& e : Records({2, 3, 4, 5, 6}, 7)) expected.push_back(e);
  EXPECT_EQ(Archive(), expected);
}

// A BMC without a clock, its SEL cleared from outside and numbered again
// from 1: entries repeat archived ones byte for byte (events 0 below), so no
// entry marks where archiving stopped; each new entry unlike every archived
// one (event 1) is archived once, also when a repeat stands at the last
// archived record ID or before it.
struct RenumberedCase {
  const char* name;
  std::vector<unsigned> before, after;  // the event of each entry from ID 1
  std::vector<unsigned> newIds;         // the entries of after to be archived
};
void PrintTo(const RenumberedCase& c, std::ostream* os) { *os << c.name; }

class NoClockRenumbered : public CollectTest, public testing::WithParamInterface<RenumberedCase> {
 protected:
  void AddUnstamped(const std::vector<unsigned>& events) {
    ChangeSel([&](evltest::FakeSel& s) {
      for (unsigned event : events) {
        s.salt = event;
        s.Add(1);
      }
    });
  }
  static std::string Unstamped(unsigned id, const std::vector<unsigned>& events) {
    return Upper(evltest::UnstampedRecordHex(id, events[id - 1]));
  }
};

TEST_P(NoClockRenumbered, LosesNoNewEntry) {
  const RenumberedCase& c = GetParam();
  sel.noClock = sel.reuseIds = 1;
  StartWith(0);
  ASSERT_EQ(getNewSel(&dev), 0);  // the starting point: an empty SEL
  AddUnstamped(c.before);
  ASSERT_EQ(getNewSel(&dev), 0);
  std::vector<std::string> expected;
  for (unsigned id = 1; id <= c.before.size(); ++id) expected.push_back(Unstamped(id, c.before));
  ASSERT_EQ(Archive(), expected);
  ChangeSel([](evltest::FakeSel& s) { s.ClearAll(); });
  AddUnstamped(c.after);
  ASSERT_EQ(getNewSel(&dev), 0);
  for (unsigned id : c.newIds) expected.push_back(Unstamped(id, c.after));
  EXPECT_EQ(Archive(), expected);
  ASSERT_EQ(getNewSel(&dev), 0);
  EXPECT_EQ(Archive(), expected) << "the next pass archives nothing twice";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoClockRenumbered,
    testing::Values(RenumberedCase{"RepeatAtTheLastArchivedId", {0, 0}, {1, 0}, {1}},
                    RenumberedCase{"RepeatBeforeTheLastArchivedId", {0, 0, 0}, {1, 0, 1}, {1, 3}},
                    RenumberedCase{"RepeatsAtTheFirstAndLastArchivedIds", {0, 0, 0}, {0, 1, 0, 1}, {2, 4}}),
    [](const testing::TestParamInfo<RenumberedCase>& info) { return std::string(info.param.name); });

// A BMC whose chain of record IDs goes back once (to the entry itself, to
// 0000h, or to the first entry): the walk reads no ID twice, says where it
// stopped, archives each entry once and erases nothing; the next pass goes
// on from there.
struct ChainCase {
  const char* mode;
  std::vector<unsigned> afterFault, afterNextPass;
};
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.mode; }

class ChainGoesBack : public CollectTest, public testing::WithParamInterface<ChainCase> {};

TEST_P(ChainGoesBack, IsWalkedOnce) {
  StartWith(3, 128);  // 8 entries fill it: due for erasing
  ASSERT_EQ(getNewSel(&dev), 0);
  AddEntries(4);  // 4-7
  ResetCalls();
  // Reads: the last archived entry (3), then 4 and 5, whose next ID goes back.
  sel.SetFaults(std::string("43 3 ") + GetParam().mode + "\n");
  ASSERT_EQ(getNewSel(&dev), 0);
  sel.SetFaults("");
  EXPECT_EQ(Archive(), Records(GetParam().afterFault));
  EXPECT_LE(sel.CommandsOf("0x43").size(), 12u);
  EXPECT_EQ(LogWith("The SEL's chain of record IDs goes back; the walk ends here.").size(), 1u);
  EXPECT_TRUE(sel.CommandsOf("0x47").empty()) << "no erase after a walk that went back";
  ASSERT_EQ(getNewSel(&dev), 0);
  EXPECT_EQ(Archive(), Records(GetParam().afterNextPass));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ChainGoesBack,
    testing::Values(ChainCase{"nextself", {4, 5}, {4, 5, 6, 7}}, ChainCase{"nextzero", {4, 5}, {4, 5, 6, 7}},
                    // 1-3, covered at the start, are read now: archived once
                    ChainCase{"nextfirst", {4, 5, 1, 2, 3}, {4, 5, 1, 2, 3, 6, 7}}),
    [](const testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.mode); });

// A device information file of a size the daemon never writes: the archive's
// newest record says where archiving stopped, and the entries that arrived
// while the daemon was down are archived.
TEST_F(CollectTest, UnusableStateFileResumesAfterTheArchivesNewestRecord) {
  StartWith(3);
  ASSERT_EQ(getNewSel(&dev), 0);
  AddEntries(2);  // 4, 5
  ASSERT_EQ(getNewSel(&dev), 0);
  unsigned id = 6;
  for (off_t size : {0, 1, 47}) {
    AddEntries(2);
    ASSERT_EQ(truncate(Work("Evlarch.inf").c_str(), size), 0);
    ASSERT_EQ(initialize(&dev), 0) << size;
    ASSERT_EQ(getNewSel(&dev), 0) << size;
    id += 2;
    std::vector<std::string> expected;
    for (unsigned i = 4; i < id; ++i) expected.push_back(Records({i})[0]);
    EXPECT_EQ(Archive(), expected) << size;
  }
}

// Reserve SEL advertised but answered with C1h: the daemon reads and erases
// with reservation 0, and says so once.
// A directory in place of the device information file: every pass goes on
// after the archive's newest record and archives what is new, though the
// progress can't be saved; once the directory is gone, it is saved again.
TEST_F(CollectTest, DirectoryInPlaceOfTheStateFileStopsNoArchiving) {
  StartWith(3);
  ASSERT_EQ(getNewSel(&dev), 0);
  AddEntries(2);  // 4, 5
  ASSERT_EQ(getNewSel(&dev), 0);
  ASSERT_EQ(unlink(Work("Evlarch.inf").c_str()), 0);
  testenv::MakeDirs(Work("Evlarch.inf"));
  for (unsigned id = 6; id <= 8; id += 2) {
    AddEntries(2);
    ASSERT_EQ(initialize(&dev), 0) << id;
    getNewSel(&dev);  // archives, then fails to save the progress
    EXPECT_EQ(Archive(), Records(id == 6 ? std::vector<unsigned>{4, 5, 6, 7} : std::vector<unsigned>{4, 5, 6, 7, 8, 9}))
        << id;
  }
  ASSERT_EQ(rmdir(Work("Evlarch.inf").c_str()), 0);
  AddEntries(1);  // 10
  ASSERT_EQ(getNewSel(&dev), 0);
  EXPECT_EQ(Archive(), Records({4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(Saved().lastRecordId, 10);
}

TEST_F(CollectTest, ReserveSelAnsweredWithC1hReadsWithReservationZero) {
  sel.reserve = 2;
  StartWith(10, 170);  // 94 % full
  EXPECT_EQ(dev.reserveSupported, 1);
  ASSERT_EQ(getNewSel(&dev), 0);
  EXPECT_EQ(Archive(), Records({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(sel.CommandsOf("0x47"), std::vector<std::string>{"0x47 0x00 0x00 0x43 0x4c 0x52 0xaa"});
  AddEntries(1);
  ASSERT_EQ(getNewSel(&dev), 0);
  EXPECT_EQ(Archive().size(), 11u);
  EXPECT_EQ(LogWith("Reserve SEL is not supported; reading with reservation 0.").size(), 1u);
}

// About one event per cycle, arriving while the cycle reads: the erase still
// happens, after the newcomer is archived, long before the SEL is full.
TEST_F(CollectTest, EventsArrivingDuringEveryCycleDoNotPutTheEraseOff) {
  StartWith(2, 400);  // room for 25 entries; erased above 20
  ASSERT_EQ(getNewSel(&dev), 0);
  AddEntries(16);  // 18 entries: 72 %
  ASSERT_EQ(getNewSel(&dev), 0);
  for (int cycle = 0; cycle < 8; ++cycle) {
    AddEntries(1);
    ResetCalls();
    sel.SetFaults("43 2 add\n");  // an event arrives while the new entry is read
    ASSERT_EQ(getNewSel(&dev), 0) << cycle;
    sel.Load();
    EXPECT_LT(sel.entries.size() * 16, sel.space) << "the SEL is full after cycle " << cycle;
  }
  sel.SetFaults("");
  ASSERT_EQ(getNewSel(&dev), 0);
  EXPECT_EQ(sel.CommandsOf("0x47").size(), 1u);
  // Every entry after the two covered ones, once and in order (the events
  // that arrived during a read have the stand-in's own bytes: compare IDs).
  sel.Load();
  const std::vector<std::string> archive = Archive();
  ASSERT_EQ(archive.size(), sel.nextId - 3);
  for (unsigned i = 0; i < archive.size(); ++i) EXPECT_EQ(archive[i].substr(0, 4), Records({i + 3})[0].substr(0, 4));
}

// An event that arrives after the cycle's last read, just before the erase
// takes its reservation, is archived before the erase.
TEST_F(CollectTest, EventArrivingBeforeTheEraseIsArchivedFirst) {
  StartWith(2, 200);
  ASSERT_EQ(getNewSel(&dev), 0);
  AddEntries(9);  // 11 entries: 88 %
  ResetCalls();
  sel.SetFaults("42 2 add\n");  // the erase's reservation
  ASSERT_EQ(getNewSel(&dev), 0);
  const std::vector<std::string> archive = Archive();
  ASSERT_EQ(archive.size(), 10u);
  EXPECT_EQ(archive[9].substr(0, 4), "0C00");  // ID 12, the late event
  EXPECT_EQ(sel.CommandsOf("0x47").size(), 1u);
  EXPECT_TRUE(SelEmpty());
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
  // The erase holds a reservation of its own, taken after the archiving.
  EXPECT_EQ(sel.CommandsOf("0x47"), std::vector<std::string>{"0x47 0x02 0x00 0x43 0x4c 0x52 0xaa"});

  unlink(Work("Evlarch.inf").c_str());
  AddEntries(10);
  ASSERT_EQ(initialize(&dev), 0);
  sel.ClearCommands();
  sel.SetFaults("47 0 inprogress\n");
  ASSERT_EQ(getNewSel(&dev), 0);  // left to the BMC after six requests
  const auto clears = sel.CommandsOf("0x47");
  ASSERT_EQ(clears.size(), 6u);
  EXPECT_EQ(clears[0], "0x47 0x04 0x00 0x43 0x4c 0x52 0xaa");
  for (size_t i = 1; i < 6; ++i) EXPECT_EQ(clears[i], "0x47 0x04 0x00 0x43 0x4c 0x52 0x00");
}

// The BMC's overflow flag is told once as it appears and is a figure while
// it stands; after the erase that clears it, a new overflow is told again.
TEST_F(CollectTest, OverflowIsToldOnceEachTimeItAppears) {
  gFigures = EvlarchFigures();
  StartWith(4, 200);
  ASSERT_EQ(getNewSel(&dev), 0);  // 4 of 12 entries: kept
  ChangeSel([](evltest::FakeSel& s) {
    s.space = 64;  // now full: the fifth entry is refused
    s.Add(1);
  });
  sel.SetFaults("47 0 exit1\n");  // and can't be erased
  const std::string told = ", WARNI, getNewSel(): events were dropped by the BMC, 0, (0), "
                           "SEL overflow flag set: 4 entries, 0 bytes free";
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_EQ(getNewSel(&dev), 0);
    EXPECT_TRUE(gFigures.selOverflow);
  }
  EXPECT_EQ(LogWith("events were dropped"), std::vector<std::string>{told});
  EXPECT_NE(evlarchMetricsText(gFigures, gInterval).find("\nvelmora_evlarch_sel_overflow 1\n"), std::string::npos);
  sel.SetFaults("");
  ASSERT_EQ(getNewSel(&dev), 0);  // erased: the flag goes
  ASSERT_EQ(getNewSel(&dev), 0);
  EXPECT_FALSE(gFigures.selOverflow);
  ChangeSel([](evltest::FakeSel& s) { s.Add(5); });
  ASSERT_EQ(getNewSel(&dev), 0);
  EXPECT_EQ(LogWith("events were dropped").size(), 2u);
}

// An erase that fails leaves the pass intact and is tried at every pass; the
// warning stands once while the SEL stays above its limits, and again when
// it crosses them anew.
TEST_F(CollectTest, FailingEraseWarnsOncePerCrossing) {
  StartWith(10, 170);  // 94 % full
  sel.SetFaults("47 0 exit1\n");
  for (int pass = 0; pass < 3; ++pass) ASSERT_EQ(getNewSel(&dev), 0) << pass;
  EXPECT_EQ(sel.CommandsOf("0x47").size(), 3u);
  EXPECT_EQ(Archive().size(), 10u);
  const auto warned = LogLike(", WARNI, getNewSel(): SEL stays above its erase limits: erasing failed., 647, (_), ");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("Node busy"), std::string::npos) << warned[0];  // the tool's words
  EXPECT_EQ(LogWith("SEL erase failed again.").size(), 2u);
  // Below the limits again (cleared from outside), then above: told anew.
  ChangeSel([](evltest::FakeSel& s) { s.ClearAll(); });
  ASSERT_EQ(getNewSel(&dev), 0);
  AddEntries(10);
  ASSERT_EQ(getNewSel(&dev), 0);
  EXPECT_EQ(LogWith("erasing failed.").size(), 2u);
}

TEST_F(CollectTest, FailedEntryReadKeepsWhatWasFetched) {
  StartWith(2, 200);
  ASSERT_EQ(getNewSel(&dev), 0);
  AddEntries(10);  // 12 entries: 96 % full
  const auto all = Entries(3, 12);
  ResetCalls();
  // Reads: last archived entry, then new entries 1, 2, 3, 4.
  sel.SetFaults("43 5 exit1\n");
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
  ASSERT_EQ(getNewSel(&dev), 0);
  EXPECT_EQ(Archive(), Entries(4, 5));
}

// Once the archive holds the records, a failing save of the progress never
// makes a later cycle write them again: the record in memory goes on, and
// every cycle tries the save until it succeeds.
TEST_F(CollectTest, ProgressThatCannotBeSavedIsKeptAndSavedLater) {
  StartWith(3);
  ASSERT_EQ(getNewSel(&dev), 0);
  AddEntries(2);
  testenv::MakeDirs(Work("Evlarch.inf.tmp"));  // the replacement cannot be made
  EXPECT_EQ(getNewSel(&dev), 796);
  EXPECT_EQ(getNewSel(&dev), 796);
  EXPECT_EQ(Archive(), Entries(4, 5));
  AddEntries(1);
  EXPECT_EQ(getNewSel(&dev), 796);
  EXPECT_EQ(Archive(), Entries(4, 6));
  EXPECT_EQ(Saved().count, 3);
  rmdir(Work("Evlarch.inf.tmp").c_str());
  ASSERT_EQ(getNewSel(&dev), 0);
  EXPECT_EQ(Archive(), Entries(4, 6));
  EXPECT_EQ(Saved().count, 6);
  EXPECT_EQ(Saved().lastRecordId, 6);
}

// The working directory on a small file system of its own (a private mount
// namespace of the test process), which FillDisk fills up.
class FullDiskTest : public CollectTest {
 protected:
  void SetUp() override {
    CollectTest::SetUp();
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      GTEST_SKIP() << "no mount namespace of its own: " << std::strerror(errno);
    }
    ASSERT_EQ(mount("tmpfs", Work("").c_str(), "tmpfs", 0, "size=512k"), 0) << std::strerror(errno);
    mounted = true;
    ASSERT_EQ(chdir(Work("").c_str()), 0);
  }
  void TearDown() override {
    if (chdir(dir.path().c_str()) == 0 && mounted) umount2(Work("").c_str(), MNT_DETACH);
    CollectTest::TearDown();
  }
  // Fills the file system; removing Work("filler") makes room again.
  void FillDisk() {
    const int filler = open(Work("filler").c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string block(4096, 'f');
    while (write(filler, block.data(), block.size()) > 0) {
    }
    close(filler);
  }

  bool mounted = false;
};

// A full file system under a full ring archive: the lines are written in
// place, but the progress cannot be saved. The failing cycles that follow
// write no record twice and overwrite no older slot; once there is room
// again, the progress is saved and archiving goes on.
TEST_F(FullDiskTest, WritesNoRecordTwice) {
  std::string ring = "0000\r\n";
  char line[40];
  for (unsigned slot = 0; slot <= 0x27FF; ++slot) {
    snprintf(line, sizeof line, "%4.4X:%s\r\n", slot, std::string(32, 'E').c_str());
    ring += line;
  }
  testenv::WriteText(Work("ipmi_sel.log"), ring);
  StartWith(3);
  ASSERT_EQ(getNewSel(&dev), 0);
  AddEntries(5);
  FillDisk();
  for (int cycle = 0; cycle < 10; ++cycle) EXPECT_NE(getNewSel(&dev), 0);
  const std::string text = testenv::ReadText(Work("ipmi_sel.log"));
  ASSERT_EQ(text.size(), ring.size());
  EXPECT_EQ(text.substr(0, 6), "0005\r\n");
  std::vector<std::string> slots;
  for (unsigned slot = 0; slot < 5; ++slot) slots.push_back(text.substr(6 + 39 * slot + 5, 32));
  EXPECT_EQ(slots, Entries(4, 8));
  int overwritten = 0;
  for (size_t at = 6 + 39 * 5; at < ring.size(); at += 39) overwritten += text.compare(at, 39, ring, at, 39) != 0;
  EXPECT_EQ(overwritten, 0) << "slots of older history overwritten";
  EXPECT_EQ(Saved().count, 3);

  unlink(Work("filler").c_str());
  ASSERT_EQ(getNewSel(&dev), 0);
  EXPECT_EQ(Saved().count, 8);
  AddEntries(2);
  ASSERT_EQ(getNewSel(&dev), 0);
  const std::string after = testenv::ReadText(Work("ipmi_sel.log"));
  EXPECT_EQ(after.substr(0, 6), "0007\r\n");
  EXPECT_EQ(after.substr(6 + 39 * 5 + 5, 32), Entries(9, 9)[0]);
  EXPECT_TRUE(after.compare(6 + 39 * 7, std::string::npos, ring, 6 + 39 * 7, std::string::npos) == 0);
}

// A full file system in the archive's first lap: the write of a batch fails
// part-way, after the header already counts some of its lines. Once there is
// room again, the next cycle writes only the records that did not make it.
TEST_F(FullDiskTest, WriteCutShortIsNotRepeated) {
  StartWith(3);
  ASSERT_EQ(getNewSel(&dev), 0);
  AddEntries(120);  // 120 lines of 39 bytes: more than the archive's first page holds
  FillDisk();
  EXPECT_NE(getNewSel(&dev), 0);
  const std::vector<std::string> cut = Archive();
  ASSERT_GT(cut.size(), 0u);
  ASSERT_LT(cut.size(), 120u);
  EXPECT_NE(getNewSel(&dev), 0);  // still full

  unlink(Work("filler").c_str());
  ASSERT_EQ(getNewSel(&dev), 0);
  EXPECT_EQ(Archive(), Entries(4, 123));
  EXPECT_EQ(Saved().count, 123);
}

// An archive deleted, emptied or cut inside its header behind the daemon's
// back is made again and refilled from the SEL's first entry.
TEST_F(CollectTest, LostArchiveIsMadeAgainAndFilledFromTheFirstEntry) {
  StartWith(3);
  ASSERT_EQ(getNewSel(&dev), 0);
  AddEntries(2);
  ASSERT_EQ(getNewSel(&dev), 0);
  const std::pair<const char*, off_t> cases[] = {{"deleted", -1}, {"emptied", 0}, {"cut in its header", 3}};
  size_t total = 5;
  for (const auto& c : cases) {
    const std::string path = Work("ipmi_sel.log");
    if (c.second < 0) unlink(path.c_str());
    else ASSERT_EQ(truncate(path.c_str(), c.second), 0);
    AddEntries(1);
    ++total;
    EXPECT_EQ(getNewSel(&dev), 976) << c.first;  // cannot be read back
    EXPECT_EQ(testenv::ReadText(path), "0000\r\n") << c.first;
    EXPECT_EQ(Saved().count, 0) << c.first;  // a restart refills it too
    ASSERT_EQ(getNewSel(&dev), 0) << c.first;
    EXPECT_EQ(Archive(), Entries(1, total)) << c.first;
    EXPECT_EQ(Saved().count, total) << c.first;
  }
}

// The last archived entry was deleted on its own: the cycle reads the SEL
// from its first entry and archives what follows the newest archived entry.
// Entries that the first cycle took as covered stay unarchived.
TEST_F(CollectTest, DeletedLastArchivedEntryResumesAfterTheNewestArchivedOne) {
  StartWith(3);
  ASSERT_EQ(getNewSel(&dev), 0);
  AddEntries(2);
  ASSERT_EQ(getNewSel(&dev), 0);
  const std::vector<std::string> archived = Entries(4, 5);
  sel.Load();
  sel.entries.pop_back();  // entry 5, the last archived one
  sel.Add(2);
  sel.Save();
  EXPECT_EQ(getNewSel(&dev), 0);
  std::vector<std::string> expected = archived;
  for (const std::string& e : Entries(5, 6)) expected.push_back(e);  // IDs 6 and 7
  EXPECT_EQ(Archive(), expected);
  EXPECT_EQ(Saved().count, 6);
  EXPECT_EQ(Saved().lastRecordId, 7);
  EXPECT_EQ(LogWith("The last archived SEL entry cannot be read.").size(), 1u);
  AddEntries(1);  // and the cycles go on as before
  ASSERT_EQ(getNewSel(&dev), 0);
  expected.push_back(Entries(7, 7)[0]);
  EXPECT_EQ(Archive(), expected);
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
