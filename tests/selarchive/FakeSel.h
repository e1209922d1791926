// Test helpers for the SEL archiving daemon: the stand-in tool's SEL state
// (written and read back in its own text format), its command log and fault
// lines, and a reader of the ring archive.
#ifndef EVLARCH_TEST_FAKE_SEL_H
#define EVLARCH_TEST_FAKE_SEL_H

#include <cstdio>
#include <string>
#include <vector>

#include "Sandbox.h"

namespace evltest {

// The sixteen bytes of the stand-in's synthetic record with ID id.
inline std::string RecordHex(unsigned id, unsigned salt = 0) {
  char text[40];
  snprintf(text, sizeof text, "%02x%02x02%02x10000020000401026f%02x%02x%02x", id & 0xff, id >> 8, salt & 0xff,
           id & 0xff, (id >> 8) & 0xff, salt >> 8 & 0xff);
  return text;
}

// The sixteen bytes of the record with ID id from a BMC without a clock: time
// stamp FFFFFFFFh, and event data that only event tells apart, so that an
// entry numbered again after a clear repeats an older one byte for byte.
inline std::string UnstampedRecordHex(unsigned id, unsigned event) {
  char text[40];
  snprintf(text, sizeof text, "%02x%02x02ffffffff20000401026f%02x%02x%02x", id & 0xff, id >> 8, event & 0xff,
           id & 0xff, (id >> 8) & 0xff);
  return text;
}

inline std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 32 : c);
  return text;
}

// The stand-in tool's SEL, kept in dir/sel.state.
struct FakeSel {
  explicit FakeSel(std::string dirPath) : dir(std::move(dirPath)) {}

  std::string dir;
  unsigned space = 16000;
  unsigned nextId = 1;
  int reserve = 1;  // 0 not advertised, 1 supported, 2 advertised but answered C1h
  unsigned reservation = 0;
  int cancelled = 0;   // the SEL changed after the last reservation
  int dropOldest = 0;  // a full SEL drops its oldest entry for a new one
  int reuseIds = 0;    // record IDs start again at 1 after a clear
  int noClock = 0;     // time stamps FFFFFFFFh (UnstampedRecordHex)
  int overflow = 0;    // a full SEL refused an entry (until Clear SEL)
  unsigned salt = 0;   // stamped into new entries, so reused IDs differ in content;
                       // without a clock, the event data
  unsigned addTime = 0x1000;
  std::string calls = "0 0 0 0 0";
  std::vector<std::string> entries;  // 32 lower-case hex digits each

  // Adds count entries; a full SEL refuses them, or drops its oldest ones.
  // Returns how many it took.
  unsigned Add(unsigned count) {
    unsigned added = 0;
    for (unsigned i = 0; i < count; ++i) {
      if ((entries.size() + 1) * 16 > space) {
        if (!dropOldest || entries.empty()) {
          overflow = 1;
          break;
        }
        entries.erase(entries.begin());
      }
      entries.push_back(noClock ? UnstampedRecordHex(nextId, salt) : RecordHex(nextId, salt));
      nextId = nextId >= 0xFFFE ? 1 : nextId + 1;
      addTime++;
      cancelled = 1;
      ++added;
    }
    return added;
  }
  // Deletes the entry at position index (0 = oldest), as another tool may.
  void DeleteAt(size_t index) {
    entries.erase(entries.begin() + static_cast<long>(index));
    cancelled = 1;
  }
  // Clears the SEL, as another tool may.
  void ClearAll() {
    entries.clear();
    if (reuseIds) nextId = 1;
    overflow = 0;
    cancelled = 1;
  }
  void Save() const {
    std::string text = "space " + std::to_string(space) + "\nnextid " + std::to_string(nextId) + "\nreserve " +
                       std::to_string(reserve) + "\nreservation " + std::to_string(reservation) + "\ncancelled " +
                       std::to_string(cancelled) + "\ndropoldest " + std::to_string(dropOldest) + "\nreuseids " +
                       std::to_string(reuseIds) + "\nnoclock " + std::to_string(noClock) + "\noverflow " + std::to_string(overflow) + "\naddtime " + std::to_string(addTime) + "\ncalls " + calls + "\n";
    for (const std::string& e : entries) text += "entry " + e + "\n";
    testenv::WriteText(dir + "/sel.state", text);
  }
  void Load() {
    entries.clear();
    for (const std::string& line : testenv::SplitLines(testenv::ReadText(dir + "/sel.state"))) {
      const size_t blank = line.find(' ');
      if (blank == std::string::npos) continue;
      const std::string key = line.substr(0, blank), value = line.substr(blank + 1);
      if (key == "space") space = std::stoul(value);
      else if (key == "nextid") nextId = std::stoul(value);
      else if (key == "reserve") reserve = std::stoi(value);
      else if (key == "reservation") reservation = std::stoul(value);
      else if (key == "cancelled") cancelled = std::stoi(value);
      else if (key == "dropoldest") dropOldest = std::stoi(value);
      else if (key == "reuseids") reuseIds = std::stoi(value);
      else if (key == "noclock") noClock = std::stoi(value);
      else if (key == "overflow") overflow = std::stoi(value);
      else if (key == "addtime") addTime = std::stoul(value);
      else if (key == "calls") calls = value;
      else if (key == "entry") entries.push_back(value);
    }
  }
  void SetFaults(const std::string& lines) const { testenv::WriteText(dir + "/faults", lines); }
  std::vector<std::string> Commands() const { return testenv::SplitLines(testenv::ReadText(dir + "/commands.log")); }
  void ClearCommands() const { testenv::WriteText(dir + "/commands.log", ""); }
  // Command lines (without "raw 0x0a") whose command byte is cmd, e.g. "0x43".
  std::vector<std::string> CommandsOf(const std::string& cmd) const {
    std::vector<std::string> found;
    for (const std::string& c : Commands()) {
      if (c.compare(0, 13, "raw 0x0a " + cmd) == 0) found.push_back(c.substr(9));
    }
    return found;
  }
};

// The records of an archive in slot order from slot 0 to the header's
// counter (an archive that has not wrapped), upper-case hex; the header in
// *counter. Lines of a wrong shape come back as "BAD:" + line.
inline std::vector<std::string> ArchiveRecords(const std::string& path, unsigned* counter = nullptr) {
  const std::string text = testenv::ReadText(path);
  std::vector<std::string> records;
  if (text.size() < 6) return records;
  const unsigned head = static_cast<unsigned>(std::stoul(text.substr(0, 4), nullptr, 16));
  if (counter != nullptr) *counter = head;
  for (unsigned slot = 0; slot < head && 6 + 39 * (slot + 1) <= text.size(); ++slot) {
    const std::string line = text.substr(6 + 39 * slot, 39);
    char prefix[16];
    snprintf(prefix, sizeof prefix, "%4.4X:", slot);
    if (line.compare(0, 5, prefix) != 0 || line.compare(37, 2, "\r\n") != 0) records.push_back("BAD:" + line);
    else records.push_back(line.substr(5, 32));
  }
  return records;
}

}  // namespace evltest

#endif
