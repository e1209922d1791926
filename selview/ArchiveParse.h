// selview: the SEL archive file read back — its header and slot lines, with
// the ring unrolled into the order the records were archived.
//
// The file is a header, the write counter as 4 hex digits and CR LF, then
// slot lines "%4.4X:" + 32 hex digits + CR LF for slots 0 to 27FFh. The
// counter names the slot that receives the next record; once every slot has
// been written the ring wraps and the counter's slot holds the oldest record.
#ifndef SELVIEW_ARCHIVE_PARSE_H
#define SELVIEW_ARCHIVE_PARSE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "RecordDecode.h"

namespace selview {

constexpr size_t kSlotCount = 10240;

struct ArchiveSlot {
  unsigned number = 0;
  bool intact = false;
  uint8_t bytes[selrecord::kRecordBytes] = {};
  std::string problem;  // why a slot that is not intact was rejected
};

struct ArchiveContent {
  bool empty = false;          // no byte at all
  std::string headerProblem;   // empty: the header is sound and agrees with the slots
  unsigned counter = 0;        // the header's write counter, when it is hex
  std::vector<ArchiveSlot> slots;  // oldest first
  size_t extraBytes = 0;       // bytes beyond the last slot of the ring
};

// A slot's number as it stands in the file and in messages: 4 hex digits.
std::string SlotName(unsigned number);

// Reads an archive image. The slots come oldest first when the header's
// counter can place them; otherwise in file order, with headerProblem saying
// why. A line that is cut short or is not a slot line is a slot that is not
// intact; the rest is still read. ringSlots is the ring's size (smaller
// rings for tests).
ArchiveContent ParseArchive(const std::string& image, size_t ringSlots = kSlotCount);

}  // namespace selview

#endif
