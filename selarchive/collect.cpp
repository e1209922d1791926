// Evlarch: the collection cycle and its erase policy.
//
// The cycle works on a copy of the device information record and hands it
// back once the archive holds the fetched records, so a failed cycle is
// repeated from the same point and no record is archived twice. When the
// device information file cannot be saved then (a full disk), the record in
// memory stays ahead of the file and every later cycle tries the save again.
// An archive write that failed part-way (a full disk in the first lap) is
// completed by the next cycle, which leaves out what the archive holds.
// An archive deleted or emptied behind the daemon's back is made again and
// filled from the SEL's first entry. When the last archived entry is gone
// from the SEL, the cycle reads from the first entry and archives what
// follows the newest entry the archive holds. A cleared SEL is detected by its first entry's bytes. The first
// cycle takes the entries present as covered, unless the SEL is already due
// for erasing: then they are archived before the erase. Before an
// erase the SEL information is read again: entries that arrived during the
// cycle would otherwise be erased unarchived, so the erase then waits for
// the next cycle.
#include "collect.h"

#include <cstring>
#include <memory>
#include <new>

#include "diag.h"
#include "settings.h"
#include "toolcall.h"

namespace {

// Figures of one Get SEL Info reply.
struct SelFigures {
  unsigned entries;  // E
  unsigned freeBytes;  // F
  uint32_t addTime;  // A
  unsigned used() const { return entries * evlarch::kSelEntryUseBytes; }  // U
  unsigned total() const { return freeBytes + used(); }                    // T
};

using RecordBuffer = std::unique_ptr<uint8_t[][evlarch::kSelRecordBytes]>;

uint16_t recordIdOf(const uint8_t* record) { return static_cast<uint16_t>(record[0] | record[1] << 8); }

int readSelFigures(SelFigures* sel) {
  uint8_t info[evlarch::kResponseBytes];
  if (getSelInfo(info) != 0) return kErrGetSelInfo;
  sel->entries = static_cast<unsigned>(info[1] | info[2] << 8);
  sel->freeBytes = static_cast<unsigned>(info[3] | info[4] << 8);
  sel->addTime = static_cast<uint32_t>(info[5]) | static_cast<uint32_t>(info[6]) << 8 |
                 static_cast<uint32_t>(info[7]) << 16 | static_cast<uint32_t>(info[8]) << 24;
  return 0;
}

int takeReservation(const DeviceInfo& work) {
  if (work.reserveSupported != 1) {
    gReservationId = 0;
    return 0;
  }
  return reserveSel(&gReservationId) == 0 ? 0 : kErrReserveSel;
}

// Saves dev as the device information file; a failure leaves dev marked as
// ahead of the file. 0 or the code of saveSelInfo.
int saveState(DeviceInfo* dev) {
  const int rc = saveSelInfo(dev);
  dev->stateUnsaved = rc != 0;
  return rc;
}

// A save that failed before is tried first in every cycle. 0 when nothing
// was pending or it is saved now.
int savePendingState(DeviceInfo* dev) { return dev->stateUnsaved ? saveState(dev) : 0; }

// The very first cycle: the entries present now count as covered.
int setStartingPoint(DeviceInfo* work, const SelFigures& sel) {
  if (sel.entries > 0) {
    uint16_t next = 0;
    if (getSelEntry(evlarch::kFirstRecordId, work->firstRecord, &next) != 0) return kErrGetSelEntry;
    if (getSelEntry(evlarch::kNoRecordId, work->lastRecord, &next) != 0) return kErrGetSelEntry;
    work->lastRecordId = recordIdOf(work->lastRecord);
  } else {
    std::memset(work->lastRecord, 0x00, sizeof work->lastRecord);
    std::memset(work->firstRecord, 0xFF, sizeof work->firstRecord);
    work->lastRecordId = 0;
  }
  work->count = static_cast<uint16_t>(sel.entries);
  work->addTime = sel.addTime;
  return saveState(work);
}

// The very first cycle on a SEL already due for erasing: its entries would
// be erased unarchived, so all of them are fetched from the first one.
int startFromFirstEntry(DeviceInfo* work, const SelFigures& sel, unsigned* wanted) {
  uint16_t next = 0;
  if (getSelEntry(evlarch::kFirstRecordId, work->firstRecord, &next) != 0) return kErrGetSelEntry;
  *wanted = sel.entries;
  work->count = static_cast<uint16_t>(sel.entries);
  work->lastRecordId = evlarch::kFirstRecordId;
  work->addTime = sel.addTime;
  return 0;
}

// A record of the older layout has no first entry: take the SEL's, and keep
// the count only if the stored last record still reads the same.
int adoptFirstRecord(DeviceInfo* work, const SelFigures& sel, const uint8_t* first) {
  std::memcpy(work->firstRecord, first, evlarch::kSelRecordBytes);
  if (work->count > sel.entries) {
    work->count = 0;
    return 0;
  }
  uint8_t record[evlarch::kSelRecordBytes];
  uint16_t next = 0;
  if (getSelEntry(work->lastRecordId, record, &next) != 0) return kErrGetSelEntry;
  if (std::memcmp(record, work->lastRecord, sizeof record) != 0) work->count = 0;
  return 0;
}

// What a cycle fetches: wanted entries, from work->lastRecordId on.
struct FetchPlan {
  unsigned wanted = 0;
  bool skipArchived = false;  // the fetch may repeat entries of the archive
};

// The last archived entry cannot be read (it was deleted on its own, or the
// read failed): every entry is read from the first, and only those after the
// newest one that the archive holds are archived.
void planFromFirstEntry(DeviceInfo* work, const SelFigures& sel, FetchPlan* plan) {
  DP(LV_WARNI, "getNewSel()", "The last archived SEL entry cannot be read.", kErrGetSelEntry,
     "recordId=%u; reading again from the first entry", static_cast<unsigned>(work->lastRecordId));
  plan->wanted = sel.entries;
  plan->skipArchived = true;
  work->count = static_cast<uint16_t>(sel.entries);
  work->lastRecordId = evlarch::kFirstRecordId;
  work->addTime = sel.addTime;
}

// Decides which entries are new (*plan) and where the fetch starts
// (work->lastRecordId).
int findNewEntries(DeviceInfo* work, const SelFigures& sel, FetchPlan* plan) {
  *plan = FetchPlan{};
  if (sel.entries == 0) return 0;
  uint8_t first[evlarch::kSelRecordBytes];
  uint16_t next = 0;
  if (getSelEntry(evlarch::kFirstRecordId, first, &next) != 0) return kErrGetSelEntry;
  if (recordIdOf(work->firstRecord) == evlarch::kNoRecordId && adoptFirstRecord(work, sel, first) != 0) {
    planFromFirstEntry(work, sel, plan);
    return 0;
  }
  uint16_t start = evlarch::kFirstRecordId;
  if (std::memcmp(work->firstRecord, first, sizeof first) != 0) {
    plan->wanted = sel.entries;  // cleared, or lost its oldest entries
    std::memcpy(work->firstRecord, first, sizeof first);
  } else if (work->count >= sel.entries) {
    return 0;
  } else {
    plan->wanted = sel.entries - work->count;
    uint8_t last[evlarch::kSelRecordBytes];
    if (work->count != 0 && getSelEntry(work->lastRecordId, last, &start) != 0) {
      planFromFirstEntry(work, sel, plan);
      return 0;
    }
  }
  work->count = static_cast<uint16_t>(sel.entries);
  work->lastRecordId = start;
  work->addTime = sel.addTime;
  return 0;
}

bool shouldErase(const SelFigures& sel) {
  if (sel.total() == 0 || gProcessStatus != 1) return false;
  return sel.used() * 100 / sel.total() > gMaxSelSpace || sel.entries > gMaxClearRecords;
}

// Sends Clear SEL until it reports completion, at most gSelClearCount + 1
// times; an erasure still running after that is left to the BMC.
int eraseSel() {
  for (int request = 0; request <= gSelClearCount && gProcessStatus == 1; ++request) {
    uint8_t progress = 0;
    if (clearSel(request == 0 ? evlarch::kClearStart : evlarch::kClearStatus, &progress) != 0) return kErrClearSel;
    if (progress != 0) return 0;
    waitTicks(gCommandWait / evlarch::kTickMs);
  }
  return 0;
}

int eraseIfFull(const SelFigures& sel) {
  if (!shouldErase(sel)) return 0;
  DP(LV_INFO, "getNewSel()", "An SEL area activity ratio", 0, "use %d%%(%d*100/%d) SEL fields. erase it with %d%%.",
     static_cast<int>(sel.used() * 100 / sel.total()), static_cast<int>(sel.used()), static_cast<int>(sel.total()),
     static_cast<int>(gMaxSelSpace));
  DP(LV_INFO, "getNewSel()", "An SEL area activity records", 0, "use %u SEL records. erase it with %u records.",
     sel.entries, gMaxClearRecords);
  SelFigures now{};
  if (readSelFigures(&now) != 0) return kErrGetSelInfo;
  if (now.entries > sel.entries) {
    DP(LV_INFO, "getNewSel()", "SEL entries were added during the cycle; erase deferred.", 0, "entryCount=%u->%u",
       sel.entries, now.entries);
    return 0;
  }
  return eraseSel();
}

// Whether saveSel, failing with code, may have written some of its records
// (a full disk in the archive's first lap fails part-way through).
bool archiveWriteBegan(int code) {
  return code == kErrSelSeekSlot || code == kErrSelWriteLine || code == kErrSelSeekHeaderAgain ||
         code == kErrSelWriteHeader;
}

// saveSel failed with code. When the archive was deleted or emptied, a new
// one is made and the record is set to archive every entry from the first in
// the next attempt. Returns code.
int remakeLostArchive(DeviceInfo* dev, int code) {
  if ((code != kErrSelOpen && code != kErrSelReadHeader) || remakeSelFile() != 0) return code;
  DP(LV_WARNI, "getNewSel()", "A sel file was lost and made again.", code, "%s", "archiving from the first entry");
  dev->count = 0;
  saveState(dev);
  return code;
}

// Fetches the planned entries and archives them. *fetched is M; 0 or a code.
int fetchAndArchive(DeviceInfo* work, DeviceInfo* dev, const FetchPlan& plan, unsigned* fetched) {
  RecordBuffer buffer(new (std::nothrow) uint8_t[plan.wanted][evlarch::kSelRecordBytes]);
  if (!buffer) return kErrNoFetchBuffer;
  const int rc = getSystemEventLog(work, plan.wanted, fetched, buffer.get());
  if (*fetched == 0) return rc;
  if (gProcessStatus == 0) return kErrStopDuringFetch;
  // Reading from the first entry, where the archive ends is known only
  // from a complete read.
  if (plan.skipArchived && *fetched < plan.wanted) return rc != 0 ? rc : kErrGetSelEntry;
  size_t skipped = 0;
  if ((plan.skipArchived || work->archiveUncertain) && !archivedPrefixLength(buffer.get(), *fetched, &skipped)) {
    return kErrSelReadArchive;
  }
  const int saved = skipped == *fetched ? 0 : saveSel(buffer.get() + skipped, *fetched - skipped);
  if (saved != 0) {
    if (archiveWriteBegan(saved)) dev->archiveUncertain = true;
    return remakeLostArchive(dev, saved);
  }
  // The archive holds these records now: whatever happens to the save, they
  // are never written again.
  *dev = *work;
  dev->archiveUncertain = false;
  return saveState(dev);
}

// One cycle on the caller's record: see getNewSel.
int runCycle(DeviceInfo* dev) {
  DeviceInfo work = *dev;
  if (takeReservation(work) != 0) return kErrReserveSel;
  SelFigures sel{};
  if (readSelFigures(&sel) != 0) return kErrGetSelInfo;
  DP(LV_INFO, "getNewSel()", "SEL information acquisition success", 0, "entryCount=%d,freeSpace=%d,addTime=%x",
     static_cast<int>(sel.entries), static_cast<int>(sel.freeBytes), sel.addTime);
  FetchPlan plan;
  unsigned fetched = 0;
  const bool firstCycle = work.lastRecordId == evlarch::kNoRecordId;
  if (firstCycle && !shouldErase(sel)) {
    const int rc = setStartingPoint(&work, sel);
    if (rc == 0) *dev = work;
    return rc;
  }
  int rc = firstCycle ? startFromFirstEntry(&work, sel, &plan.wanted) : findNewEntries(&work, sel, &plan);
  if (rc != 0) return rc;
  if (plan.wanted > 0) {
    rc = fetchAndArchive(&work, dev, plan, &fetched);
    if (fetched == 0 || rc != 0) return rc;
  }
  return fetched == plan.wanted ? eraseIfFull(sel) : 0;
}

}  // namespace

int getSystemEventLog(DeviceInfo* dev, unsigned wanted, unsigned* fetched,
                      uint8_t (*buffer)[evlarch::kSelRecordBytes]) {
  uint16_t next = dev->lastRecordId;
  DP(LV_INFO, "getSystemEventLog()", "get SEL for a designated record", 0, "selMaxCount=%d", static_cast<int>(wanted));
  const unsigned limit = wanted < dev->count ? wanted : dev->count;
  dev->count = static_cast<uint16_t>(dev->count - limit);
  unsigned m = 0;
  int rc = 0;
  while (next != evlarch::kNoRecordId && gProcessStatus == 1 && m < limit) {
    rc = getSelEntry(next, buffer[m], &next);
    if (rc != 0) break;
    dev->count = static_cast<uint16_t>(dev->count + 1);
    dev->lastRecordId = recordIdOf(buffer[m]);
    std::memcpy(dev->lastRecord, buffer[m], evlarch::kSelRecordBytes);
    ++m;
  }
  if (m > 0) rc = 0;
  *fetched = m;
  DP(LV_INFO, "getSystemEventLog()", "get SEL for a designated record", 0, "count=%d,saveSelCount=%d",
     static_cast<int>(m), static_cast<int>(m));
  return rc;
}

int getNewSel(DeviceInfo* dev) {
  const int pending = savePendingState(dev);
  const int rc = runCycle(dev);
  return rc != 0 ? rc : pending;
}

