// Fuzz target of selview's archive listing: arbitrary archive bytes through
// the parse, the record decoder and both output forms. It must not crash or
// read outside the image, and the listing must hold its invariants: each slot
// at most once, one output line per intact slot shown, damage reported
// exactly when the status says so, and no control character in a line.
//
// Input: the first byte selects the options (bit 0 --raw, bit 1 --json,
// bit 2 a time window, bit 3 a full ring: the input's slots are followed by
// well-formed lines up to the last slot, so that the wrapped order is
// reached); the rest is the archive.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "ArchiveParse.h"
#include "RecordDecode.h"
#include "Selview.h"

namespace {

std::string FullRing(const std::string& image) {
  std::string full = image;
  const size_t present = image.size() <= 6 ? 0 : (image.size() - 6 + 38) / 39;
  full.resize(6 + 39 * present, '0');
  for (size_t k = present; k < selview::kSlotCount; ++k) {
    char line[40];
    snprintf(line, sizeof line, "%04X:%04X0002000000204D0004D0F07EA000F0\r\n", static_cast<unsigned>(k),
             static_cast<unsigned>(k));
    full += line;
  }
  return full;
}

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
  if (flags & 8) image = FullRing(image);

  selview::Options options;
  options.path = "ipmi_sel.log";
  options.raw = flags & 1;
  options.json = flags & 2;
  if (flags & 4) {
    options.hasSince = options.hasUntil = true;
    options.since = 0x20000001;
    options.until = 0x7FFFFFFF;
  }

  const selview::ArchiveContent content = selview::ParseArchive(image);
  std::set<unsigned> seen;
  size_t intact = 0;
  bool damaged = !content.headerProblem.empty() || content.extraBytes > 0;
  for (const selview::ArchiveSlot& slot : content.slots) {
    Check(slot.number < selview::kSlotCount, "slot number in the ring");
    Check(seen.insert(slot.number).second, "each slot once");
    Check(slot.intact == slot.problem.empty(), "a problem exactly for a damaged slot");
    if (slot.intact) ++intact;
    damaged = damaged || !slot.intact;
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
