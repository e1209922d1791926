// Evlarch: the collection cycle and its erase policy.
//
// The SEL is known by content, not by count. A cycle walks the chain of
// record IDs from the last archived entry, when the SEL still holds it byte
// for byte, or else from the first entry, up to its end (FFFFh), and appends
// to the archive every entry read that the archive does not hold yet: the
// archive itself is read back, so that nothing is written twice after a
// clear or a deletion from outside, a restart or a failed save of the
// progress. The chain is not trusted: a walk reads no record ID twice and
// stops, with a warning, where the chain goes back. An entry without a time
// stamp (a BMC without a clock) may be repeated byte for byte by a new entry
// after a clear that numbers the record IDs again: such an entry marks no
// place in the SEL, and a walk from it reads the SEL from its first entry.
// The cycle works on a copy of the device information record and hands it
// back once the archive holds the records. When the device
// information file cannot be saved then (a full disk), the record in memory
// stays ahead of the file and every later cycle tries the save again. An
// archive deleted or emptied behind the daemon's back is made again and
// filled from the SEL's first entry. The first cycle takes the entries
// present as covered, unless the SEL is already due for erasing: then they
// are archived before the erase. An erase follows only a walk that reached
// the SEL's end with every entry archived, and a second walk under a fresh
// reservation that found nothing new: an entry that arrives after that
// cancels the reservation, and the BMC refuses the erase. An erase that the
// BMC refuses with nothing arriving leaves the pass intact: one warning per
// crossing of the erase limits, a new try at every pass. The SEL's overflow
// flag (the BMC dropped events) is warned of once as it appears.
#include "collect.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "diag.h"
#include "eventlog.h"
#include "figures.h"
#include "settings.h"
#include "toolcall.h"

namespace {

// Figures of one Get SEL Info reply.
struct SelFigures {
  unsigned entries;  // E
  unsigned freeBytes;  // F
  uint32_t addTime;  // A
  bool overflow;     // the BMC dropped events for want of space
  unsigned used() const { return entries * evlarch::kSelEntryUseBytes; }  // U
  unsigned total() const { return freeBytes + used(); }                    // T
};

uint16_t recordIdOf(const uint8_t* record) { return static_cast<uint16_t>(record[0] | record[1] << 8); }

// Appends record; false when no memory is left for it.
bool appendRecord(RecordList* records, const Record& record) {
  try {
    records->push_back(record);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

int readSelFigures(SelFigures* sel) {
  uint8_t info[evlarch::kResponseBytes];
  if (getSelInfo(info) != 0) return kErrGetSelInfo;
  sel->entries = static_cast<unsigned>(info[1] | info[2] << 8);
  sel->freeBytes = static_cast<unsigned>(info[3] | info[4] << 8);
  sel->addTime = static_cast<uint32_t>(info[5]) | static_cast<uint32_t>(info[6]) << 8 |
                 static_cast<uint32_t>(info[7]) << 16 | static_cast<uint32_t>(info[8]) << 24;
  sel->overflow = (info[evlarch::kSelInfoSupportByte] & evlarch::kSelOverflowBit) != 0;
  gFigures.selEntries = sel->entries;
  gFigures.selFreeBytes = sel->freeBytes;
  gFigures.selSizeBytes = sel->total();
  return 0;
}

// Takes a new reservation into gReservationId (0 without reserve support).
// A BMC that advertises Reserve SEL but refuses it as an invalid command
// (C1h) is read and erased with reservation 0 from then on, as full-record
// reads allow: dev forgets the support, and the log says so once.
int takeReservation(DeviceInfo* dev) {
  if (dev->reserveSupported != 1) {
    gReservationId = 0;
    return 0;
  }
  uint8_t completion = 0;
  if (reserveSel(&gReservationId, &completion) == 0) return 0;
  if (completion != evlarch::kCompletionInvalidCommand) return kErrReserveSel;
  DP(LV_WARNI, "getNewSel()", "Reserve SEL is not supported; reading with reservation 0.", kErrReserveSel,
     "completion code %02Xh", completion);
  dev->reserveSupported = 0;
  gReservationId = 0;
  return 0;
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

// The next cycle reads the SEL from its first entry and archives what the
// archive does not hold (no entry reads as 16 bytes of 00h).
void forgetLastArchived(DeviceInfo* dev) {
  dev->count = 0;
  dev->lastRecordId = evlarch::kFirstRecordId;
  std::memset(dev->lastRecord, 0x00, sizeof dev->lastRecord);
}

// Whether dev names a last archived entry to go on from.
bool hasLastArchived(const DeviceInfo& dev) {
  static const uint8_t kNone[evlarch::kSelRecordBytes] = {};
  if (dev.lastRecordId == evlarch::kNoRecordId) return false;  // a first cycle due for erasing
  return dev.lastRecordId != evlarch::kFirstRecordId || std::memcmp(dev.lastRecord, kNone, sizeof kNone) != 0;
}

// Where the walk starts (*start): after the last archived entry while the
// SEL holds it byte for byte; otherwise (*fromFirst) at the first entry. An
// entry without a time stamp may stand there again after a clear, in a SEL
// of new entries: from such an entry the SEL is read from its first entry.
void findWalkStart(const DeviceInfo& work, uint16_t* start, bool* fromFirst) {
  *fromFirst = true;
  *start = evlarch::kFirstRecordId;
  if (!hasLastArchived(work) || !hasTimeStamp(work.lastRecord)) return;
  uint8_t last[evlarch::kSelRecordBytes];
  uint16_t next = evlarch::kNoRecordId;
  if (getSelEntry(work.lastRecordId, last, &next) != 0) {
    DP(LV_WARNI, "getNewSel()", "The last archived SEL entry cannot be read.", kErrGetSelEntry,
       "recordId=%u; reading again from the first entry", static_cast<unsigned>(work.lastRecordId));
    return;
  }
  if (std::memcmp(last, work.lastRecord, sizeof last) != 0) {
    DP(LV_INFO, "getNewSel()", "The last archived SEL entry is no longer in the SEL.", 0,
       "recordId=%u; reading again from the first entry", static_cast<unsigned>(work.lastRecordId));
    return;
  }
  *fromFirst = false;
  *start = next;
}

// A record of the older layout has no first entry: take the SEL's. The
// field is informational; a failed read leaves it for the next cycle.
void recordFirstEntryIfNone(DeviceInfo* work) {
  if (recordIdOf(work->firstRecord) != evlarch::kNoRecordId) return;
  uint8_t first[evlarch::kSelRecordBytes];
  uint16_t next = 0;
  if (getSelEntry(evlarch::kFirstRecordId, first, &next) == 0) std::memcpy(work->firstRecord, first, sizeof first);
}

// What one walk did.
struct WalkResult {
  bool complete = false;  // it reached the SEL's end, and all it read is archived
  size_t archived = 0;    // records it appended to the archive
};

// The archive could not be read back or written (code). When it was deleted
// or emptied, a new one is made and the record set to archive every entry
// from the first in the next attempt. Returns code.
int remakeLostArchive(DeviceInfo* dev, int code) {
  const bool lostAsFile = code == kErrSelOpen || code == kErrSelReadHeader || code == kErrSelReadArchive;
  if (!lostAsFile || remakeSelFile() != 0) return code;
  DP(LV_WARNI, "getNewSel()", "A sel file was lost and made again.", code, "%s", "archiving from the first entry");
  forgetLastArchived(dev);
  saveState(dev);
  return code;
}

// Appends, in their order, the records that the archive does not hold yet:
// each unlike every archived one. Along an unbroken chain, what precedes the
// newest archived record that has a time stamp was archived or counted as
// seen before it; from a chain that went back, no order is known
// (unarchivedRecords). *archived is how many. 0 or a code.
int archiveUnarchived(const RecordList& records, bool wentBack, DeviceInfo* dev, size_t* archived) {
  std::vector<size_t> fresh;
  if (!unarchivedRecords(asRecordArray(records), records.size(), !wentBack, &fresh)) {
    return remakeLostArchive(dev, kErrSelReadArchive);
  }
  *archived = fresh.size();
  if (*archived == 0) return 0;
  RecordList toSave;
  for (size_t i : fresh) {
    if (!appendRecord(&toSave, records[i])) return kErrNoFetchBuffer;
  }
  const int rc = saveSel(asRecordArray(toSave), toSave.size());
  if (rc != 0) return remakeLostArchive(dev, rc);
  gFigures.entriesArchived += *archived;
  for (size_t i = 0; i < toSave.size(); ++i) logArchivedEntry(asRecordArray(toSave)[i]);
  return 0;
}

// One walk: reads the SEL from where archiving stopped to its end and
// archives what is new. 0 or a code.
int archiveNewEntries(DeviceInfo* dev, const SelFigures& sel, WalkResult* result) {
  *result = WalkResult{};
  DeviceInfo work = *dev;
  recordFirstEntryIfNone(&work);
  uint16_t start = evlarch::kFirstRecordId;
  bool fromFirst = true;
  findWalkStart(work, &start, &fromFirst);
  RecordList records;
  bool reachedEnd = false, wentBack = false;
  const int rc = getSystemEventLog(start, sel.entries, &records, &reachedEnd, &wentBack);
  // Past a chain that went back may stand entries the walk could not reach:
  // no erase after such a walk.
  if (records.empty()) {
    result->complete = rc == 0 && reachedEnd && !wentBack;
    return rc;
  }
  if (gProcessStatus == 0) return kErrStopDuringFetch;
  // Read from the first entry, where the archive ends is known only from a
  // complete read.
  if (fromFirst && !reachedEnd) return rc != 0 ? rc : kErrGetSelEntry;
  const int saved = archiveUnarchived(records, wentBack, dev, &result->archived);
  if (saved != 0) return saved;
  // The archive holds these records now: whatever happens to the save, they
  // are never written again.
  if (fromFirst) std::memcpy(work.firstRecord, records.front().data(), evlarch::kSelRecordBytes);
  std::memcpy(work.lastRecord, records.back().data(), evlarch::kSelRecordBytes);
  work.lastRecordId = recordIdOf(work.lastRecord);
  work.count = static_cast<uint16_t>(fromFirst ? records.size() : work.count + records.size());
  work.addTime = sel.addTime;
  *dev = work;
  result->complete = reachedEnd && !wentBack;
  return saveState(dev);
}

// What one pass did, for its progress line.
struct PassTally {
  size_t archived = 0;
  bool erased = false;
  SelFigures sel{};
};

void reportPass(const PassTally& tally) {
  if (tally.archived == 0 && !tally.erased) return;
  const unsigned total = tally.sel.total();
  DPProgress("getNewSel()", tally.erased ? "SEL entries archived, SEL erased." : "SEL entries archived.", 0,
             "archived=%u, SEL use %u%% (%u entries)", static_cast<unsigned>(tally.archived),
             total == 0 ? 0u : tally.sel.used() * 100 / total, tally.sel.entries);
}

// The overflow flag, once as it appears: the BMC refused events while the
// SEL was full. It goes when the SEL is erased; a later overflow is told
// again.
void reportOverflow(const SelFigures& sel) {
  if (sel.overflow && !gFigures.selOverflow) {
    errno = 0;  // no system error to tell
    DP(LV_WARNI, "getNewSel()", "events were dropped by the BMC", 0, "SEL overflow flag set: %u entries, %u bytes free",
       sel.entries, sel.freeBytes);
  }
  gFigures.selOverflow = sel.overflow;
}

// Set once an erase failed while the SEL is above its limits; cleared when
// the SEL is found below them or erased, so that each crossing warns once.
bool gEraseFailureTold = false;

// An erase that failed leaves the SEL full and is tried again at the next
// pass; the warning stands once per crossing of the limits, not per pass.
// why: the tool's words on the failed Clear SEL.
void reportEraseFailure(int code, const std::string& why) {
  if (gEraseFailureTold) {
    DP(LV_INFO, "getNewSel()", "SEL erase failed again.", code, "%s", why.c_str());
    return;
  }
  gEraseFailureTold = true;
  errno = 0;  // the tool's words tell the cause
  DP(LV_WARNI, "getNewSel()", "SEL stays above its erase limits: erasing failed.", code, "%s", why.c_str());
}

bool shouldErase(const SelFigures& sel) {
  if (sel.total() == 0 || gProcessStatus != 1) return false;
  return sel.used() * 100 / sel.total() > gMaxSelSpace || sel.entries > gMaxClearRecords;
}

void logEraseReason(const SelFigures& sel) {
  DP(LV_INFO, "getNewSel()", "An SEL area activity ratio", 0, "use %d%%(%d*100/%d) SEL fields. erase it with %d%%.",
     static_cast<int>(sel.used() * 100 / sel.total()), static_cast<int>(sel.used()), static_cast<int>(sel.total()),
     static_cast<int>(gMaxSelSpace));
  DP(LV_INFO, "getNewSel()", "An SEL area activity records", 0, "use %u SEL records. erase it with %u records.",
     sel.entries, gMaxClearRecords);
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

// Erases the SEL, whose entries are all archived; the next cycle then reads
// the SEL from its first entry. 0, 647 (Clear SEL failed) or a code.
int eraseArchivedSel(DeviceInfo* dev, PassTally* tally) {
  if (gProcessStatus != 1) return 0;
  const int rc = eraseSel();
  if (rc != 0) return rc;
  gEraseFailureTold = false;
  ++gFigures.erases;
  tally->erased = true;
  forgetLastArchived(dev);
  return saveState(dev);
}

// The SEL is due for erasing and every entry the cycle read is archived.
// Under a fresh reservation the SEL is walked again from the last archived
// entry: when nothing new turned up, it is erased; entries that arrived are
// archived first, and the SEL walked again. An entry that arrives during the
// erase cancels the reservation and fails it: the next walk archives it and
// the erase is tried again. An erase that fails with nothing arriving fails
// by itself: the pass goes on (reportEraseFailure), the next pass tries
// again. 0 or a code.
int eraseWhenAllArchived(DeviceInfo* dev, const SelFigures& sel, PassTally* tally) {
  logEraseReason(sel);
  int eraseFailure = 0;
  std::string why;
  for (int recheck = 0; recheck < evlarch::kEraseRechecks; ++recheck) {
    if (takeReservation(dev) != 0) return kErrReserveSel;
    WalkResult walk;
    const int rc = archiveNewEntries(dev, sel, &walk);
    tally->archived += walk.archived;
    if (rc != 0 || !walk.complete) return rc;
    if (walk.archived > 0) {
      eraseFailure = 0;
      continue;
    }
    if (eraseFailure != 0) break;
    eraseFailure = eraseArchivedSel(dev, tally);
    if (eraseFailure != kErrClearSel) return eraseFailure;
    why = lastToolFailure();
  }
  if (eraseFailure != 0) {
    if (gProcessStatus == 1) reportEraseFailure(eraseFailure, why);
    return 0;
  }
  DP(LV_INFO, "getNewSel()", "SEL entries keep arriving; erase deferred.", 0, "rechecks=%d", evlarch::kEraseRechecks);
  return 0;
}

// One cycle on the caller's record: see getNewSel.
int runCycle(DeviceInfo* dev, PassTally* tally) {
  if (takeReservation(dev) != 0) return kErrReserveSel;
  SelFigures& sel = tally->sel;
  if (readSelFigures(&sel) != 0) return kErrGetSelInfo;
  DP(LV_INFO, "getNewSel()", "SEL information acquisition success", 0, "entryCount=%d,freeSpace=%d,addTime=%x",
     static_cast<int>(sel.entries), static_cast<int>(sel.freeBytes), sel.addTime);
  reportOverflow(sel);
  if (!shouldErase(sel) && gProcessStatus == 1) gEraseFailureTold = false;
  if (dev->lastRecordId == evlarch::kNoRecordId && !shouldErase(sel)) {
    DeviceInfo work = *dev;
    const int rc = setStartingPoint(&work, sel);
    if (rc == 0) *dev = work;
    return rc;
  }
  if (sel.entries == 0) return 0;  // nothing to read, nothing to erase
  WalkResult walk;
  const int rc = archiveNewEntries(dev, sel, &walk);
  tally->archived += walk.archived;
  if (rc != 0 || !walk.complete || !shouldErase(sel)) return rc;
  return eraseWhenAllArchived(dev, sel, tally);
}

}  // namespace

int getSystemEventLog(uint16_t start, unsigned entries, std::vector<Record>* records, bool* reachedEnd,
                      bool* wentBack) {
  DP(LV_INFO, "getSystemEventLog()", "get SEL for a designated record", 0, "selMaxCount=%d", static_cast<int>(entries));
  uint16_t next = start;
  int rc = 0;
  *reachedEnd = *wentBack = false;
  std::vector<bool> seen(evlarch::kNoRecordId + 1u, false);  // record IDs asked for or read in this walk
  while (next != evlarch::kNoRecordId && gProcessStatus == 1 && records->size() < evlarch::kMaxEntriesPerCycle) {
    const uint16_t requested = next;
    // 0000h names the first entry again; an ID already read goes back too.
    *wentBack = seen[requested] || (requested == evlarch::kFirstRecordId && !records->empty());
    Record record;
    if (!*wentBack) rc = getSelEntry(requested, record.data(), &next);
    if (rc != 0) break;
    *wentBack = *wentBack || seen[recordIdOf(record.data())];
    if (*wentBack) {
      DP(LV_WARNI, "getSystemEventLog()", "The SEL's chain of record IDs goes back; the walk ends here.", 0,
         "recordId=%04Xh", static_cast<unsigned>(requested));
      break;
    }
    seen[requested] = seen[recordIdOf(record.data())] = true;
    if (!appendRecord(records, record)) return kErrNoFetchBuffer;
  }
  *reachedEnd = rc == 0 && (next == evlarch::kNoRecordId || *wentBack);
  if (!records->empty()) rc = 0;
  DP(LV_INFO, "getSystemEventLog()", "get SEL for a designated record", 0, "count=%d,saveSelCount=%d",
     static_cast<int>(records->size()), static_cast<int>(records->size()));
  return rc;
}

int getNewSel(DeviceInfo* dev) {
  const int pending = savePendingState(dev);
  PassTally tally;
  beginEventLines();
  const int rc = runCycle(dev, &tally);
  endEventLines();
  reportPass(tally);
  return rc != 0 ? rc : pending;
}
