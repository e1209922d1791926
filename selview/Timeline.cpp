// selview: one timeline of an incident, SEL entries and log records merged
// by time.
#include "Timeline.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>

#include "OutputFormat.h"

namespace selview {

namespace {

// How many years back a traditional stamp of 29 February looks for a leap
// year.
constexpr int kLeapYearSearch = 8;
// An ISO stamp of an earlier year is no time stamp of a log.
constexpr int kFirstYear = 1970;

bool Digits(const std::string& s, size_t at, size_t count, int* value) {
  if (at + count > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *value = v;
  return true;
}

}  // namespace

bool ExactUtc(int year, int month, int day, int hour, int minute, int second, int64_t* seconds) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  const time_t value = timegm(&t);
  if (t.tm_year != year - 1900 || t.tm_mon != month - 1 || t.tm_mday != day || t.tm_hour != hour ||
      t.tm_min != minute || t.tm_sec != second) {
    return false;
  }
  *seconds = static_cast<int64_t>(value);
  return true;
}

namespace {

// "hh:mm:ss" at s[at].
bool ClockTime(const std::string& s, size_t at, int* hour, int* minute, int* second) {
  return Digits(s, at, 2, hour) && at + 2 < s.size() && s[at + 2] == ':' && Digits(s, at + 3, 2, minute) &&
         at + 5 < s.size() && s[at + 5] == ':' && Digits(s, at + 6, 2, second);
}

// The zone after an ISO stamp's seconds (and fraction), as seconds east of
// UTC; none means UTC.
bool IsoZone(const std::string& s, size_t at, int64_t* east) {
  while (at < s.size() && s[at] == '.') {
    ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
  }
  *east = 0;
  if (at >= s.size() || (s[at] != '+' && s[at] != '-')) return true;
  int hours = 0, minutes = 0;
  if (!Digits(s, at + 1, 2, &hours) || at + 3 >= s.size() || s[at + 3] != ':' || !Digits(s, at + 4, 2, &minutes)) {
    return false;
  }
  *east = (s[at] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
  return true;
}

bool ParseIsoStamp(const std::string& s, int64_t* seconds) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(s, 0, 4, &year) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, &month) || s[7] != '-' ||
      !Digits(s, 8, 2, &day) || s[10] != 'T' || !ClockTime(s, 11, &hour, &minute, &second) || year < kFirstYear) {
    return false;
  }
  int64_t east = 0;
  if (!IsoZone(s, 19, &east) || !ExactUtc(year, month, day, hour, minute, second, seconds)) return false;
  *seconds -= east;
  return true;
}

int MonthOf(const std::string& s) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int m = 0; m < 12; ++m) {
    if (s.compare(0, 3, kMonths[m]) == 0) return m + 1;
  }
  return 0;
}

bool ParseTraditionalStamp(const std::string& s, int64_t reference, int64_t* seconds) {
  const int month = MonthOf(s);
  int day = 0, hour = 0, minute = 0, second = 0;
  if (month == 0 || s.size() < 15 || s[3] != ' ') return false;
  if (s[4] == ' ' ? !Digits(s, 5, 1, &day) : !Digits(s, 4, 2, &day)) return false;
  if (s[6] != ' ' || !ClockTime(s, 7, &hour, &minute, &second)) return false;
  const time_t ref = static_cast<time_t>(reference);
  struct tm parts {};
  gmtime_r(&ref, &parts);
  for (int year = parts.tm_year + 1900; year >= parts.tm_year + 1900 - kLeapYearSearch; --year) {
    if (ExactUtc(year, month, day, hour, minute, second, seconds) && *seconds <= reference + kStampAheadOfFileSeconds) {
      return true;
    }
  }
  return false;
}

// One line of the listing before it is formatted.
struct Entry {
  bool known = false;  // has a time on the log's clock
  int64_t at = 0;
  bool placed = false;  // an SEL entry without a time of its own
  std::vector<selrecord::Field> fields;
};

Entry SelEntry(const ArchiveSlot& slot, const Options& options) {
  const selrecord::DecodedRecord record = selrecord::DecodeRecord(slot.bytes);
  Entry e;
  e.known = record.hasAbsoluteTime;
  e.at = static_cast<int64_t>(record.absoluteTime) - options.bmcOffset;
  e.placed = !record.hasAbsoluteTime;
  e.fields = {{"source", "sel"}, {"slot", SlotName(slot.number)}};
  e.fields.insert(e.fields.end(), record.fields.begin(), record.fields.end());
  if (options.raw || !record.complete) {
    e.fields.push_back({"raw", selrecord::HexBytes(slot.bytes, selrecord::kRecordBytes)});
  }
  return e;
}

Entry LogEntry(const LogRecord& record) {
  Entry e;
  e.known = record.stamped;
  e.at = record.time;
  e.fields = {{"source", "log"}, {"file", record.file}, {"record", record.text}};
  return e;
}

// An entry without a time takes its neighbour's within its own source: the
// one before it, or for those at the start, the first one after them.
void LendTimes(std::vector<Entry>* entries) {
  const Entry* last = nullptr;
  for (Entry& e : *entries) {
    if (e.known) {
      last = &e;
    } else if (last != nullptr) {
      e.known = true;
      e.at = last->at;
    }
  }
  const Entry* next = nullptr;
  for (auto it = entries->rbegin(); it != entries->rend(); ++it) {
    if (it->known) {
      next = &*it;
    } else if (next != nullptr) {
      it->known = true;
      it->at = next->at;
    }
  }
}

bool InWindow(const Entry& e, const Options& options) {
  if (!options.hasSince && !options.hasUntil) return true;
  if (!e.known) return false;
  return !(options.hasSince && e.at < options.since) && !(options.hasUntil && e.at > options.until);
}

std::string FormatEntry(const Entry& e, const Options& options) {
  std::vector<selrecord::Field> fields{{"at", e.known ? selrecord::FormatUtc(e.at) : "unknown"}};
  fields.insert(fields.end(), e.fields.begin(), e.fields.end());
  if (e.placed) fields.push_back({"placed", "in archive order: no time of its own"});
  return (options.json ? JsonLine(fields) : TextLine(fields)) + "\n";
}

}  // namespace

bool ParseLogStamp(const std::string& line, int64_t reference, int64_t* seconds) {
  return ParseIsoStamp(line, seconds) || ParseTraditionalStamp(line, reference, seconds);
}

std::string ReadLogRecords(const std::string& path, std::vector<LogRecord>* records) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return strerror(errno);
  if (S_ISDIR(st.st_mode)) return strerror(EISDIR);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  std::ifstream in(path, std::ios::binary);
  if (!in) return strerror(errno);
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string line;
  while (std::getline(in, line)) {
    LogRecord r;
    r.file = name;
    r.stamped = ParseLogStamp(line, static_cast<int64_t>(st.st_mtime), &r.time);
    r.text = std::move(line);
    records->push_back(std::move(r));
  }
  if (in.bad()) return "read error";
  return "";
}

void ListTimeline(const std::vector<ArchiveSlot>& slots, const std::vector<LogRecord>& log, const Options& options,
                  std::string* out) {
  std::vector<Entry> sel, records;
  for (const ArchiveSlot& slot : slots) {
    if (slot.intact) sel.push_back(SelEntry(slot, options));
  }
  for (const LogRecord& r : log) records.push_back(LogEntry(r));
  LendTimes(&sel);
  LendTimes(&records);
  // SEL entries come first, so that a stable sort lists them first at equal
  // times; entries without any time stay at the start.
  std::vector<Entry> all = std::move(sel);
  all.insert(all.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
  std::stable_sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) {
    if (a.known != b.known) return !a.known;
    return a.known && a.at < b.at;
  });
  for (const Entry& e : all) {
    if (InWindow(e, options)) *out += FormatEntry(e, options);
  }
}

}  // namespace selview
