// selview: the SEL archive file read back.
#include "ArchiveParse.h"

#include <cstdio>

namespace selview {

namespace {

// Turns the bytes of an archive into slots that each carry their own verdict. ParseArchive checks
// the header, works out how many lines the body holds, picks an order of slot numbers and has
// ReadSlot parse each line at its fixed offset. A bad header only makes the order that of the
// file, and a bad line only marks its own slot, so the rest is still returned. ReadSlot does no
// check of its slot number and relies on ParseArchive to pass only numbers whose line starts
// inside the image.
constexpr size_t kHeaderBytes = 6;  // "%4.4X\r\n"
constexpr size_t kLineBytes = 39;   // "%4.4X:" + 32 hex digits + "\r\n"

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads count hex digits at text; false when one is not a hex digit.
bool ReadHex(const char* text, size_t count, unsigned* value) {
  unsigned v = 0;
  for (size_t i = 0; i < count; ++i) {
    const int d = HexDigit(text[i]);
    if (d < 0) return false;
    v = v << 4 | static_cast<unsigned>(d);
  }
  *value = v;
  return true;
}

}  // namespace

std::string SlotName(unsigned number) {
  char text[16];
  snprintf(text, sizeof text, "%04X", number);
  return text;
}

namespace {

ArchiveSlot ReadSlot(const std::string& image, unsigned number) {
  ArchiveSlot slot;
  slot.number = number;
  const size_t start = kHeaderBytes + kLineBytes * number;
  const size_t available = image.size() - start;
  if (available < kLineBytes) {
    slot.problem = "line cut short (" + std::to_string(available) + " of 39 bytes)";
    return slot;
  }
  const char* line = image.data() + start;
  unsigned labelled = 0;
  if (!ReadHex(line, 4, &labelled) || line[4] != ':') {
    slot.problem = "no slot number at the start of the line";
    return slot;
  }
  if (labelled != number) {
    slot.problem = "line labelled slot " + SlotName(labelled);
    return slot;
  }
  for (size_t i = 0; i < selrecord::kRecordBytes; ++i) {
    unsigned byte = 0;
    if (!ReadHex(line + 5 + 2 * i, 2, &byte)) {
      slot.problem = "not hexadecimal record bytes";
      return slot;
    }
    slot.bytes[i] = static_cast<uint8_t>(byte);
  }
  if (line[37] != '\r' || line[38] != '\n') {
    slot.problem = "no line end after the record bytes";
    return slot;
  }
  slot.intact = true;
  return slot;
}

// The header's counter, or a problem text.
std::string ReadHeader(const std::string& image, size_t ringSlots, unsigned* counter) {
  if (image.size() < kHeaderBytes) return "header cut short";
  // The counter is stored once its four digits parse, so it can be set even though a problem is
  // returned.
  if (!ReadHex(image.data(), 4, counter) || image[4] != '\r' || image[5] != '\n') {
    return "header is not a write counter";
  }
  if (*counter >= ringSlots) {
    const unsigned last = static_cast<unsigned>(ringSlots - 1);
    return "write counter " + SlotName(*counter) + " beyond the last slot " + SlotName(last);
  }
  return "";
}

// The oldest-first order of the file's slots. Only a file holding every slot
// can have wrapped; a shorter one was written from slot 0 on.
std::vector<unsigned> UnrolledOrder(size_t slotsInFile, size_t ringSlots, unsigned counter, std::string* problem) {
  std::vector<unsigned> order;
  unsigned first = 0;
  if (slotsInFile == ringSlots) {
    // With five slots and counter 3 the order is 3, 4, 0, 1, 2.
    first = counter;
  } else if (counter > slotsInFile) {
    *problem = "write counter " + SlotName(counter) + " beyond the file's last slot";
  } else if (counter + 1 < slotsInFile) {
    // counter + 1 == slotsInFile is a line written whose counter is not yet.
    *problem = "write counter " + SlotName(counter) + " before the file's last slot";
  }
  for (size_t i = 0; i < slotsInFile; ++i) order.push_back(static_cast<unsigned>((first + i) % slotsInFile));
  return order;
}

}  // namespace

ArchiveContent ParseArchive(const std::string& image, size_t ringSlots) {
  ArchiveContent content;
  if (image.empty()) {
    content.empty = true;
    return content;
  }
  content.headerProblem = ReadHeader(image, ringSlots, &content.counter);
  const size_t body = image.size() > kHeaderBytes ? image.size() - kHeaderBytes : 0;
  // Rounds up so that a partial last line still counts: a body of 40 bytes gives two slots, the
  // second holding one byte, which ReadSlot reports as cut short.
  size_t slotsInFile = (body + kLineBytes - 1) / kLineBytes;
  if (slotsInFile > ringSlots) {
    slotsInFile = ringSlots;
    content.extraBytes = body - ringSlots * kLineBytes;
  }
  std::vector<unsigned> order;
  if (content.headerProblem.empty()) {
    order = UnrolledOrder(slotsInFile, ringSlots, content.counter, &content.headerProblem);
  } else {
    for (unsigned i = 0; i < slotsInFile; ++i) order.push_back(i);  // file order
  }
  content.slots.reserve(order.size());
  for (unsigned number : order) content.slots.push_back(ReadSlot(image, number));
  return content;
}

}  // namespace selview
