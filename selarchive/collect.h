// Evlarch: the collection cycle. Finds the SEL entries that are new since the
// last cycle, fetches them one by one, appends them to the archive, saves the
// progress and erases the SEL when it is too full.
#ifndef EVLARCH_COLLECT_H
#define EVLARCH_COLLECT_H

#include <cstddef>
#include <cstdint>

#include "selfile.h"

enum : int {
  kErrNoFetchBuffer = 1125,
  kErrStopDuringFetch = 1134,
};

// One cycle on the caller's record, which changes once the archive holds the
// fetched records (or the starting point was saved). A device information
// file that could not be saved is saved first in every later cycle. 0, or the
// code of the first failing step: 598, 580, 623, 647, a code of saveSel or
// saveSelInfo, 1125 or 1134. An archive that saveSel found missing or
// emptied (834, 843) is made again, and the next cycle archives every entry
// from the first; a last archived entry that cannot be read makes the cycle
// read from the first entry and archive what follows the newest entry that
// the archive holds.
int getNewSel(DeviceInfo* dev);

// Fetches up to wanted entries starting at dev->lastRecordId into buffer,
// updating count, lastRecordId and lastRecord per entry. *fetched is the
// number read; 0 when at least one was read or nothing failed, else 623.
int getSystemEventLog(DeviceInfo* dev, unsigned wanted, unsigned* fetched,
                      uint8_t (*buffer)[evlarch::kSelRecordBytes]);

#endif
