// Fuzz target of selview's timeline: arbitrary log lines (the host's
// records as they stand in Quorvand's output) through the stamp reader and
// the merge with a fixed archive. It must not crash, every line must come
// out once, in time order, and no control character may reach the listing.
//
// Input: the first byte selects the options (bit 0 --json, bit 1 a time
// window, bits 2-7 the BMC offset in minutes less 32); the rest is the log,
// split at line feeds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ArchiveParse.h"
#include "Selview.h"
#include "Timeline.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
  }
}

// Two system events, 2026-12-17T01:02:03Z and pre-init.
const char kArchive[] =
    "0002\r\n0000:0100028B34236B200004013001524085\r\n0001:02000210000000200004013001524002\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  selview::Options options;
  options.withLog = true;
  options.json = flags & 1;
  if (flags & 2) {
    options.hasSince = options.hasUntil = true;
    options.since = 0x6B000000;
    options.until = 0x6C000000;
  }
  options.bmcOffset = (static_cast<int64_t>(flags >> 2) - 32) * 60;

  const int64_t reference = 0x6B23348B;
  std::vector<selview::LogRecord> log;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    selview::LogRecord r;
    r.file = "vmsyslog_Nolvex";
    r.text = text.substr(start, end - start);
    r.stamped = selview::ParseLogStamp(r.text, reference, &r.time);
    // A traditional stamp has no year: it is never put after the file.
    if (r.stamped && r.text[4] != '-') Check(r.time <= reference + selview::kStampAheadOfFileSeconds, "year");
    log.push_back(r);
    start = end + 1;
  }
  const selview::ArchiveContent content = selview::ParseArchive(kArchive);
  std::string out;
  selview::ListTimeline(content.slots, log, options, &out);
  size_t lines = 0;
  std::string previous;
  for (size_t at = 0; at < out.size(); at = out.find('\n', at) + 1) {
    ++lines;
    // "at=2026-12-17T01:02:03Z" or {"at":"2026-..."}: ISO times sort as text.
    const std::string time = out.substr(at + (options.json ? 7 : 3), 20);
    Check(time.compare(0, 7, "unknown") == 0 || time >= previous, "time order");
    if (time.compare(0, 7, "unknown") != 0) previous = time;
  }
  for (char c : out) Check(c == '\n' || static_cast<unsigned char>(c) >= 0x20, "no control character in a line");
  if (!(flags & 2)) Check(lines == log.size() + content.slots.size(), "every entry once");
  Check(lines <= log.size() + content.slots.size(), "no more lines than entries");
  return 0;
}
