// Fuzz target of selview's archive listing: arbitrary archive bytes through
// the parse, the record decoder and both output forms. It must not crash or
// read outside the image, and the listing must hold its invariants: each slot
// at most once, one output line per intact slot shown, damage reported
// exactly when the status says so, and no control character in a line.
//
// Input: the first byte selects the options (bit 0 --raw, bit 1 --json,
// bit 2 a time window, bit 3 a small ring: the archive is parsed as a ring
// of 1 to 16 slots, the bits 4-7 plus one, so that the wrapped order is
// reached with short inputs); the rest is the archive.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ArchiveParse.h"
#include "RecordDecode.h"
#include "Selview.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  std::string image(reinterpret_cast<const char*>(data + 1), size - 1);

  selview::Options options;
  options.path = "ipmi_sel.log";
  options.raw = flags & 1;
  options.json = flags & 2;
  if (flags & 4) {
    options.hasSince = options.hasUntil = true;
    options.since = 0x20000001;
    options.until = 0x7FFFFFFF;
  }

  const size_t ringSlots = flags & 8 ? (flags >> 4) + 1u : selview::kSlotCount;
  const selview::ArchiveContent content = selview::ParseArchive(image, ringSlots);
  std::vector<bool> seen(selview::kSlotCount);
  size_t intact = 0;
  bool damaged = !content.headerProblem.empty() || content.extraBytes > 0;
  for (const selview::ArchiveSlot& slot : content.slots) {
    Check(slot.number < ringSlots, "slot number in the ring");
    Check(!seen[slot.number], "each slot once");
    seen[slot.number] = true;
    Check(slot.intact == slot.problem.empty(), "a problem exactly for a damaged slot");
    if (slot.intact) ++intact;
    damaged = damaged || !slot.intact;
  }

  if (flags & 8) {
    // A full small ring starts at the counter's slot.
    if (content.slots.size() == ringSlots && content.headerProblem.empty()) {
      Check(content.slots.front().number == content.counter, "oldest at the counter");
    }
    return 0;
  }
  std::string out, err;
  const int status = selview::ListArchive(image, options, &out, &err);
  if (status == selview::kStatusNoRecords) {
    Check(out.empty() && content.slots.empty(), "no records, no lines");
    return 0;
  }
  Check(status == (damaged ? selview::kStatusDamaged : selview::kStatusListed), "status tells damage");
  size_t lines = 0;
  for (char c : out) {
    if (c == '\n') ++lines;
    Check(c == '\n' || static_cast<unsigned char>(c) >= 0x20, "no control character in a line");
  }
  if (!(flags & 4)) Check(lines == intact, "one line per intact slot");
  Check(lines <= intact, "no more lines than intact slots");
  return 0;
}
