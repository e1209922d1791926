// Evlarch: device information file and ring archive.
//
// The device information file is replaced with ReplaceFileSafely through
// "Evlarch.inf.tmp", so a crash leaves either the old or the new 48 bytes,
// never a short file; a new archive appears the same way, header included.
// The archive is a ring of 39-byte lines written in place; its header always
// counts complete lines only.
#include "selfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "SafeReplace.h"
#include "diag.h"
#include "settings.h"

namespace {

constexpr off_t kFirstRecordOffset = 32;

void putLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t getLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t getLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void resumeAfterNewestArchived(DeviceInfo* dev);

// Without a usable device information file: the starting values, then on
// after the archive's newest record, when it holds one.
void resumeWithoutState(DeviceInfo* dev) {
  setStartingValues(dev);
  resumeAfterNewestArchived(dev);
}

void reportLoadError(int code) {
  DP(LV_ERROR, "loadSelInfo()", "An error occurred during read in of device information file.", code, "%s",
     evlarch::kWorkFileName);
}

// The file's size, with the stream back at its start; 0 or a load code.
int fileSize(FILE* file, off_t* size) {
  if (fseekRetry(file, 0, SEEK_END) != 0) return kErrInfoSeekEnd;
  *size = ftellRetry(file);
  if (*size < 0) return kErrInfoTell;
  if (fseekRetry(file, 0, SEEK_SET) != 0) return kErrInfoSeekStart;
  return 0;
}

// Reads an open device information file into dev; 0 or a load code.
int readDeviceInfo(FILE* file, DeviceInfo* dev) {
  off_t size = 0;
  const int rc = fileSize(file, &size);
  if (rc != 0) return rc;
  const bool legacy = size == static_cast<off_t>(evlarch::kLegacyDeviceInfoBytes);
  if (!legacy && size < static_cast<off_t>(evlarch::kDeviceInfoBytes)) {
    // Never written by the daemon: not a usable starting point.
    DP(LV_WARNI, "loadSelInfo()", " failed in read in of device information file.", 0, "%s", evlarch::kWorkFileName);
    resumeWithoutState(dev);
    return 0;
  }
  uint8_t image[evlarch::kDeviceInfoBytes];
  std::memset(image, 0, sizeof image);
  if (legacy) std::memset(image + kFirstRecordOffset, 0xFF, evlarch::kSelRecordBytes);
  const size_t wanted = legacy ? evlarch::kLegacyDeviceInfoBytes : evlarch::kDeviceInfoBytes;
  if (freadRetry(image, 1, wanted, file) != static_cast<int64_t>(wanted)) return kErrInfoRead;
  decodeDeviceInfo(image, dev);
  return 0;
}

// Permission bits of a new file, less the file-creation mask (as fopen).
constexpr mode_t kNewFileMode = 0666;

// The temporary file of a replacement is opened and closed through the
// daemon's retrying wrappers, like every other stream of the daemon.
FILE* openTempRetry(const char* tempPath, mode_t) { return fopenRetry(tempPath, "wb"); }
const TempStreamCalls kRetryingTempCalls = {openTempRetry, fcloseRetry};

enum class Replaced { kDone, kOpenFailed, kWriteFailed };

// Replaces the file at path with size bytes of data through path + ".tmp".
// A failed flush of the directory after the rename is ignored: the new
// content is in place, and a caller told otherwise would archive the same
// records twice.
Replaced replaceWithBytes(const char* path, const void* data, size_t size) {
  char tempPath[evlarch::kPathBytes];
  snprintf(tempPath, sizeof tempPath, "%s%s", path, evlarch::kTempSuffix);
  bool opened = false;
  const int rc = ReplaceFileSafely(
      path, tempPath, kNewFileMode,
      [&](FILE* out) {
        opened = true;
        return fwriteRetry(data, 1, size, out) == static_cast<int64_t>(size);
      },
      kRetryingTempCalls);
  if (rc == 0 || rc == kReplacedNotSynced) return Replaced::kDone;
  return opened ? Replaced::kWriteFailed : Replaced::kOpenFailed;
}

void formatLine(char* line, unsigned slot, const uint8_t* record) {
  char text[evlarch::kArchiveLineBytes + 1];
  int used = snprintf(text, sizeof text, "%4.4X:", slot);
  for (size_t i = 0; i < evlarch::kSelRecordBytes; ++i) {
    used += snprintf(text + used, sizeof text - static_cast<size_t>(used), "%2.2X", record[i]);
  }
  snprintf(text + used, sizeof text - static_cast<size_t>(used), "\r\n");
  std::memcpy(line, text, evlarch::kArchiveLineBytes);
}

// The slot a header names next; 0 when it names none or one past the ring.
unsigned counterOf(const char* header) {
  unsigned counter = 0;
  if (sscanf(header, "%4X", &counter) != 1 || counter > gMaxSelRecord) return 0;
  return counter;
}

// Reads the write counter from the header; the stream ends at the start.
int readCounter(FILE* file, unsigned* counter) {
  if (fseekRetry(file, 0, SEEK_SET) != 0) {
    DP(LV_ERROR, "saveSel()", "A change (the top) of a file position failed.", kErrSelSeekHeader, "%s", "");
    return kErrSelSeekHeader;
  }
  char header[evlarch::kArchiveHeaderBytes + 1] = "";
  const int64_t got = freadRetry(header, 1, evlarch::kArchiveHeaderBytes, file);
  if (got != static_cast<int64_t>(evlarch::kArchiveHeaderBytes)) {
    DP(LV_ERROR, "saveSel()", "Failed in read in of a header.", static_cast<int>(got), "%s", "");
    return kErrSelReadHeader;
  }
  *counter = counterOf(header);
  if (fseekRetry(file, 0, SEEK_SET) != 0) {
    DP(LV_ERROR, "saveSel()", "A change (the top) of a file position failed.", kErrSelSeekBack, "%s", "");
    return kErrSelSeekBack;
  }
  return 0;
}

// Writes one record into the counter's slot, then the advanced counter into
// the header.
int writeRecord(FILE* file, unsigned* counter, const uint8_t* record) {
  char line[evlarch::kArchiveLineBytes];
  formatLine(line, *counter, record);
  const off_t offset = static_cast<off_t>(evlarch::kArchiveHeaderBytes) +
                       static_cast<off_t>(evlarch::kArchiveLineBytes) * static_cast<off_t>(*counter);
  if (fseekRetry(file, offset, SEEK_SET) != 0) {
    DP(LV_ERROR, "saveSel()", "Wrote in it, and were not able to move to a position.", kErrSelSeekSlot, "%s", "");
    return kErrSelSeekSlot;
  }
  int64_t put = fwriteRetry(line, 1, evlarch::kArchiveLineBytes, file);
  if (put != static_cast<int64_t>(evlarch::kArchiveLineBytes)) {
    DP(LV_ERROR, "saveSel()", "Writing of SEL failed.", static_cast<int>(put), "%s", "");
    return kErrSelWriteLine;
  }
  *counter = *counter >= gMaxSelRecord ? 0 : *counter + 1;
  char header[evlarch::kArchiveHeaderBytes + 1];
  snprintf(header, sizeof header, "%4.4X\r\n", *counter);
  if (fseekRetry(file, 0, SEEK_SET) != 0) {
    DP(LV_ERROR, "saveSel()", "A change (the top) of a file position failed.", kErrSelSeekHeaderAgain, "%s", "");
    return kErrSelSeekHeaderAgain;
  }
  put = fwriteRetry(header, 1, evlarch::kArchiveHeaderBytes, file);
  if (put != static_cast<int64_t>(evlarch::kArchiveHeaderBytes)) {
    DP(LV_ERROR, "saveSel()", "Failed in writing of a header.", static_cast<int>(put), "%s", "");
    return kErrSelWriteHeader;
  }
  return 0;
}

}  // namespace

void setStartingValues(DeviceInfo* dev) {
  dev->count = 0;
  dev->lastRecordId = evlarch::kNoRecordId;
  dev->addTime = 0;
  std::memset(dev->lastRecord, 0x00, sizeof dev->lastRecord);
  std::memset(dev->firstRecord, 0xFF, sizeof dev->firstRecord);
}

void encodeDeviceInfo(const DeviceInfo& dev, uint8_t image[evlarch::kDeviceInfoBytes]) {
  std::memcpy(image, dev.reserved0, 3);
  image[3] = dev.reserveSupported;
  putLe16(image + 4, dev.count);
  putLe16(image + 6, dev.lastRecordId);
  putLe32(image + 8, dev.addTime);
  putLe32(image + 12, dev.reserved12);
  std::memcpy(image + 16, dev.lastRecord, evlarch::kSelRecordBytes);
  std::memcpy(image + kFirstRecordOffset, dev.firstRecord, evlarch::kSelRecordBytes);
}

void decodeDeviceInfo(const uint8_t image[evlarch::kDeviceInfoBytes], DeviceInfo* dev) {
  dev->count = getLe16(image + 4);
  dev->lastRecordId = getLe16(image + 6);
  dev->addTime = getLe32(image + 8);
  std::memcpy(dev->lastRecord, image + 16, evlarch::kSelRecordBytes);
  std::memcpy(dev->firstRecord, image + kFirstRecordOffset, evlarch::kSelRecordBytes);
}

int loadSelInfo(DeviceInfo* dev) {
  FILE* file = fopenRetry(evlarch::kWorkFileName, "rb");
  if (file == nullptr && errno == ENOENT) {
    DP(LV_INFO, "loadSelInfo()", " initialize the device information file.", 0, "%s", evlarch::kWorkFileName);
    setStartingValues(dev);
    return 0;
  }
  if (file == nullptr) {
    DP(LV_WARNI, "loadSelInfo()", " failed in read in of device information file.", 0, "%s", evlarch::kWorkFileName);
    resumeWithoutState(dev);
    return 0;
  }
  const int rc = readDeviceInfo(file, dev);
  if (rc != 0) reportLoadError(rc);
  fcloseRetry(file);
  // An unreadable file (a directory in its place, say) gives no starting
  // point either: archiving goes on, never stops for good.
  if (rc != 0) {
    resumeWithoutState(dev);
    return 0;
  }
  DP(LV_INFO, "loadSelInfo()", "dev", 0, "dev->count:%d lastRecordId:%d addTime:%x", dev->count, dev->lastRecordId,
     dev->addTime);
  return 0;
}

int saveSelInfo(const DeviceInfo* dev) {
  DP(LV_INFO, "saveSelInfo()", "Writing of device information file.", 0, "%s", "");
  uint8_t image[evlarch::kDeviceInfoBytes];
  encodeDeviceInfo(*dev, image);
  switch (replaceWithBytes(evlarch::kWorkFileName, image, sizeof image)) {
    case Replaced::kDone:
      return 0;
    case Replaced::kOpenFailed:
      DP(LV_ERROR, "saveSelInfo()", " failed in writing of device information file.", 0, "%s", "");
      return kErrInfoOpen;
    case Replaced::kWriteFailed:
      break;
  }
  DP(LV_ERROR, "saveSelInfo()", "An error occurred during writing of device information file.", 0, "%s", "");
  return kErrInfoWrite;
}

namespace {

// A new archive holding only its header. 0, 967 or 971.
int makeNewSelFile() {
  // The archive appears under its name only with its complete header: an
  // existing file is never examined again, so a header-less one left by a
  // failed write or a crash would make every later saveSel fail.
  switch (replaceWithBytes(evlarch::kSelFileName, "0000\r\n", evlarch::kArchiveHeaderBytes)) {
    case Replaced::kDone:
      return 0;
    case Replaced::kOpenFailed:
      DP(LV_ERROR, "checkSelFile()", "Failed in making of a new file.", kErrSelFileCreate, "%s", "");
      return kErrSelFileCreate;
    case Replaced::kWriteFailed:
      break;
  }
  DP(LV_ERROR, "checkSelFile()", "Failed in writing of a new file.", kErrSelFileWrite, "%s", "");
  return kErrSelFileWrite;
}

using RecordBytes = std::array<uint8_t, evlarch::kSelRecordBytes>;

// The 16 bytes of a well-formed archive line; false for any other text.
bool decodeLine(const char* line, RecordBytes* record) {
  if (line[4] != ':' || line[37] != '\r' || line[38] != '\n') return false;
  for (size_t i = 0; i < evlarch::kSelRecordBytes; ++i) {
    unsigned value = 0;
    for (int digit = 0; digit < 2; ++digit) {
      const char c = line[5 + 2 * i + static_cast<size_t>(digit)];
      if (c >= '0' && c <= '9') value = value * 16 + static_cast<unsigned>(c - '0');
      else if (c >= 'A' && c <= 'F') value = value * 16 + static_cast<unsigned>(c - 'A' + 10);
      else return false;
    }
    (*record)[i] = static_cast<uint8_t>(value);
  }
  return true;
}

// Every record of the archive's slots but the one the header names next:
// that slot is the next to be written, so a record there (left by a write
// whose header update failed) is not kept. False when it cannot be read.
bool readArchivedRecords(std::set<RecordBytes>* archived) {
  FILE* file = fopenRetry(evlarch::kSelFileName, "rb");
  if (file == nullptr) return false;
  char header[evlarch::kArchiveHeaderBytes + 1] = "";
  bool readable = std::fread(header, 1, evlarch::kArchiveHeaderBytes, file) == evlarch::kArchiveHeaderBytes;
  const unsigned next = counterOf(header);
  char line[evlarch::kArchiveLineBytes];
  for (unsigned slot = 0; readable && std::fread(line, 1, sizeof line, file) == sizeof line; ++slot) {
    RecordBytes record;
    if (slot != next && decodeLine(line, &record)) archived->insert(record);
  }
  readable = readable && std::ferror(file) == 0;
  fcloseRetry(file);
  return readable;
}

// The record in the slot before the one the header names next: the newest
// archived record. False when the archive is missing, holds no record yet
// or that slot cannot be read.
bool newestArchivedRecord(RecordBytes* record) {
  FILE* file = fopenRetry(evlarch::kSelFileName, "rb");
  if (file == nullptr) return false;
  char header[evlarch::kArchiveHeaderBytes + 1] = "";
  bool found = std::fread(header, 1, evlarch::kArchiveHeaderBytes, file) == evlarch::kArchiveHeaderBytes;
  const unsigned next = counterOf(header);
  // Slot 0 next: the newest record is in the last slot, once the ring is full.
  const unsigned slot = next > 0 ? next - 1 : gMaxSelRecord;
  const long offset = static_cast<long>(evlarch::kArchiveHeaderBytes + evlarch::kArchiveLineBytes * slot);
  char line[evlarch::kArchiveLineBytes];
  found = found && std::fseek(file, offset, SEEK_SET) == 0 && std::fread(line, 1, sizeof line, file) == sizeof line &&
          decodeLine(line, record);
  fcloseRetry(file);
  return found;
}

// The device information file is of a size the daemon never writes, so it
// gives no starting point; entries that arrived meanwhile would be taken as
// covered. When the archive holds records, the cycles go on after the newest
// one instead, and archive what follows it.
void resumeAfterNewestArchived(DeviceInfo* dev) {
  RecordBytes newest;
  if (!newestArchivedRecord(&newest)) return;
  std::memcpy(dev->lastRecord, newest.data(), newest.size());
  dev->lastRecordId = getLe16(newest.data());
  DP(LV_INFO, "loadSelInfo()", "Going on after the newest archived record.", 0, "recordId=%u",
     static_cast<unsigned>(dev->lastRecordId));
}

}  // namespace

int checkSelFile() {
  FILE* file = fopenRetry(evlarch::kSelFileName, "rb");
  if (file != nullptr) {
    fcloseRetry(file);
    return 0;
  }
  if (errno != ENOENT) {
    DP(LV_ERROR, "checkSelFile()", "Failed in fopenRetry() of a sel file.", kErrSelFileOpen, "%s", "");
    return kErrSelFileOpen;
  }
  return makeNewSelFile();
}

int remakeSelFile() {
  struct stat st;
  if (stat(evlarch::kSelFileName, &st) == 0) {
    if (st.st_size >= static_cast<off_t>(evlarch::kArchiveHeaderBytes)) return kErrSelFileOpen;
  } else if (errno != ENOENT) {
    return kErrSelFileOpen;
  }
  return makeNewSelFile();
}

namespace {

// readArchivedRecords, its failure logged.
bool readArchivedRecordsOrSay(std::set<RecordBytes>* archived) {
  if (readArchivedRecords(archived)) return true;
  DP(LV_ERROR, "getNewSel()", "A sel file could not be read.", kErrSelReadArchive, "%s", "");
  return false;
}

}  // namespace

bool hasTimeStamp(const uint8_t record[evlarch::kSelRecordBytes]) {
  static const uint8_t kNoStamp[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  return record[2] < evlarch::kFirstUnstampedRecordType && std::memcmp(record + 3, kNoStamp, sizeof kNoStamp) != 0;
}

bool unarchivedRecords(const uint8_t (*records)[evlarch::kSelRecordBytes], size_t count, bool inOrder,
                       std::vector<size_t>* fresh) {
  fresh->clear();
  std::set<RecordBytes> archived;
  if (!readArchivedRecordsOrSay(&archived)) return false;
  size_t held = 0;  // records[0..held) count as held
  for (size_t i = count; inOrder && i > 0 && held == 0; --i) {
    RecordBytes record;
    std::memcpy(record.data(), records[i - 1], record.size());
    if (hasTimeStamp(records[i - 1]) && archived.count(record) != 0) held = i;
  }
  for (size_t i = held; i < count; ++i) {
    RecordBytes record;
    std::memcpy(record.data(), records[i], record.size());
    if (archived.insert(record).second) fresh->push_back(i);
  }
  return true;
}

int saveSel(const uint8_t (*records)[evlarch::kSelRecordBytes], size_t count) {
  if (count == 0) {
    DP(LV_ERROR, "saveSel()", "A writing counter is illegal.", kErrSelCount, "%s", "");
    return kErrSelCount;
  }
  FILE* file = fopenRetry(evlarch::kSelFileName, "r+b");
  if (file == nullptr) {
    DP(LV_ERROR, "saveSel()", "A sel file did not open.", kErrSelOpen, "%s", "");
    return kErrSelOpen;
  }
  unsigned counter = 0;
  int rc = readCounter(file, &counter);
  for (size_t i = 0; rc == 0 && i < count; ++i) rc = writeRecord(file, &counter, records[i]);
  // The lines reach the storage device before the device information file,
  // which is flushed there too, counts them as archived.
  const bool synced = rc != 0 || (fflush(file) == 0 && fsync(fileno(file)) == 0);
  if ((fcloseRetry(file) != 0 || !synced) && rc == 0) {
    DP(LV_ERROR, "saveSel()", "Failed in writing of a header.", 0, "%s", "");
    rc = kErrSelWriteHeader;
  }
  return rc;
}
