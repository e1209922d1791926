// Evlarch: the collection cycle. Finds the SEL entries that are new since the
// last cycle, fetches them one by one, appends them to the archive, saves the
// progress and erases the SEL when it is too full.
#ifndef EVLARCH_COLLECT_H
#define EVLARCH_COLLECT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "selfile.h"

enum : int {
  kErrNoFetchBuffer = 1125,
  kErrStopDuringFetch = 1134,
};

using Record = std::array<uint8_t, evlarch::kSelRecordBytes>;
using RecordList = std::vector<Record>;
static_assert(sizeof(Record) == evlarch::kSelRecordBytes, "records lie back to back");
// The records as the archive's array of 16-byte records.
inline const uint8_t (*asRecordArray(const RecordList& records))[evlarch::kSelRecordBytes] {
  return reinterpret_cast<const uint8_t(*)[evlarch::kSelRecordBytes]>(records.data());
}

// One cycle on the caller's record, which changes once the archive holds the
// records read (or the starting point was saved). A device information file
// that could not be saved is saved first in every later cycle. 0, or the
// code of the first failing step: 598, 580, 623, a code of saveSel or
// saveSelInfo, 976 (the archive cannot be read back), 1125, 1134. The cycle reads
// the SEL from the last archived entry, or from the first entry when the SEL
// no longer holds it byte for byte or it has no time stamp, to its end, and
// archives the entries unlike every archived one. An archive that saveSel found missing or
// emptied (834, 843) is made again, and the next cycle archives every entry
// from the first. The SEL is erased only when due, after a complete read
// with everything archived and a second read under a fresh reservation that
// found nothing new. An erase that fails without an entry arriving ends
// nothing: it is warned of once per crossing of the erase limits and tried
// at every pass. The BMC's overflow flag is warned of once as it appears.
// Every entry archived is logged (eventlog.h).
int getNewSel(DeviceInfo* dev);

// Reads the chain of record IDs from start up to FFFFh (at most
// kMaxEntriesPerCycle entries) into records; entries (the SEL's entry count)
// is only logged. The chain is not trusted: a next record ID of 0000h, or an
// ID asked for or an entry read already in this walk, ends the walk there
// with one warning naming the ID (*wentBack); each entry is read once.
// *reachedEnd when the chain's end was reached, or where it went back. 0
// when at least one entry was read or nothing failed, else 623 (or 1125 when
// no memory is left for the records: what was read is kept).
int getSystemEventLog(uint16_t start, unsigned entries, RecordList* records, bool* reachedEnd, bool* wentBack);

#endif
