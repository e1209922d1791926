// Evlarch: the two files of the daemon's working directory. The device
// information file "Evlarch.inf" (48 bytes, little-endian; 32-byte files of
// the older layout accepted) and the ring archive "ipmi_sel.log".
#ifndef EVLARCH_SELFILE_H
#define EVLARCH_SELFILE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "EvlarchLimits.h"

// The daemon's progress, kept in memory for the life of the process and
// stored as the device information file.
struct DeviceInfo {
  uint8_t reserved0[3];      // offsets 0-2, written as given, never loaded
  uint8_t reserveSupported;  // offset 3, set by the initialisation step
  uint16_t count;            // SEL entries covered, counted from the first
  uint16_t lastRecordId;     // FFFFh: no starting point yet
  uint32_t addTime;          // BMC's most recent addition time (informational)
  uint32_t reserved12;       // offsets 12-15, written as given, never loaded
  uint8_t lastRecord[evlarch::kSelRecordBytes];
  uint8_t firstRecord[evlarch::kSelRecordBytes];  // all FFh: none recorded
  // In memory only: the device information file lags behind this record
  // (its save failed after the archive took the records).
  bool stateUnsaved;
};

enum : int {
  kErrInfoSeekEnd = 741,
  kErrInfoTell = 747,
  kErrInfoSeekStart = 753,
  kErrInfoRead = 767,
  kErrInfoOpen = 796,
  kErrInfoWrite = 802,
  kErrSelCount = 830,
  kErrSelOpen = 834,
  kErrSelSeekHeader = 838,
  kErrSelReadHeader = 843,
  kErrSelSeekBack = 872,
  kErrSelSeekSlot = 899,
  kErrSelWriteLine = 905,
  kErrSelSeekHeaderAgain = 914,
  kErrSelWriteHeader = 919,
  kErrSelFileOpen = 962,
  kErrSelFileCreate = 967,
  kErrSelFileWrite = 971,
  kErrSelReadArchive = 976,  // the archive's records could not be read back
};

// The record's starting values: nothing covered, no starting point.
void setStartingValues(DeviceInfo* dev);
// The 48-byte file image of dev, and back (only the loaded fields).
void encodeDeviceInfo(const DeviceInfo& dev, uint8_t image[evlarch::kDeviceInfoBytes]);
void decodeDeviceInfo(const uint8_t image[evlarch::kDeviceInfoBytes], DeviceInfo* dev);

// Loads the device information file into dev; always 0. A missing file
// gives the starting values; one that can't be opened or read (a directory
// in its place, say), or is shorter than the daemon writes, gives the
// archive's newest record as the last archived entry (the starting values
// when the archive holds none), with one line naming the file.
int loadSelInfo(DeviceInfo* dev);
// Replaces the device information file atomically with dev (temporary file,
// flushed to the device, renamed over it). 0, 796 or 802.
int saveSelInfo(const DeviceInfo* dev);
// Creates the archive with the header "0000\r\n" when missing (written to
// "ipmi_sel.log.tmp", flushed to the device, then renamed into place, so the
// archive never exists without its header). 0, 962, 967 or 971.
int checkSelFile();
// Makes a new archive holding only its header when the archive is missing or
// shorter than a header (deleted or emptied behind the daemon's back). 0 when
// a new archive is in place; 962 when an existing archive was left as it is
// (it has a header, or it cannot be examined); 967 or 971 when making failed.
int remakeSelFile();
// Whether record carries a time stamp. One that has none (an OEM record of
// type E0h-FFh) or whose stamp is FFFFFFFFh (a BMC without a clock) may
// repeat an older entry byte for byte once a clear has numbered the record
// IDs again, so it tells no place in the SEL.
bool hasTimeStamp(const uint8_t record[evlarch::kSelRecordBytes]);
// The positions (*fresh, ascending) of the records (oldest first) that the
// archive does not hold yet: those whose 16 bytes stand in no slot of the
// archive (the slot to be written next excepted) nor earlier in records. Two
// entries alike in all 16 bytes count as one. With inOrder (records read
// along an unbroken chain), the records up to and including the newest
// archived one that carries a time stamp count as held as well: what
// precedes it was archived then, or counted as seen by the first pass. False,
// with the failure logged, when the archive cannot be read.
bool unarchivedRecords(const uint8_t (*records)[evlarch::kSelRecordBytes], size_t count, bool inOrder,
                       std::vector<size_t>* fresh);
// Appends records (oldest first) to the ring archive, rewriting the header
// after each line, and flushes it to the storage device. 0 or 830, 834,
// 838, 843, 872, 899, 905, 914, 919.
int saveSel(const uint8_t (*records)[evlarch::kSelRecordBytes], size_t count);

#endif
