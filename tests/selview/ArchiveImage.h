// Test helpers: SEL archive images built the way Evlarch writes them.
#ifndef SELVIEW_TEST_ARCHIVE_IMAGE_H
#define SELVIEW_TEST_ARCHIVE_IMAGE_H

#include <cstdio>
#include <string>
#include <vector>

namespace selviewtest {

// The line of slot k holding the 32 hex digits record.
inline std::string SlotLine(unsigned slot, const std::string& record) {
  char label[16];
  snprintf(label, sizeof label, "%04X:", slot);
  return label + record + "\r\n";
}

// A system event record whose record ID is id (a Temperature threshold
// event, time stamp 0x6B23348B + id).
inline std::string RecordWithId(unsigned id) {
  char text[40];
  snprintf(text, sizeof text, "%02X%02X02%02X34236B2000040130015240%02X", id & 0xFF, id >> 8 & 0xFF,
           (0x8B + id) & 0xFF, id & 0xFF);
  return text;
}

// Header counter text, then slots 0..count-1 with records whose IDs are
// given by idOfSlot.
template <typename F>
std::string ArchiveImage(const std::string& header, unsigned count, F idOfSlot) {
  std::string image = header;
  for (unsigned k = 0; k < count; ++k) image += SlotLine(k, RecordWithId(idOfSlot(k)));
  return image;
}

inline std::string Counter(unsigned counter) {
  char text[16];
  snprintf(text, sizeof text, "%04X\r\n", counter);
  return text;
}

}  // namespace selviewtest

#endif
