// The reading path of the copy and the merge: lines found in large blocks
// whatever their length, views kept across the block's moves, and stamps
// read without the scan giving exactly what the scan gave, warnings and
// their reset included, for usual and odd records alike.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "LastMsgValue.h"
#include "RecordLine.h"
#include "ResumeState.h"
#include "Sandbox.h"
#include "WatchVmLogFixture.h"

namespace {

using quorvandtest::WatchVmLogTest;

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

std::string Repeat(char c, size_t count) { return std::string(count, c); }

// The lines of content as the reader hands them out from offset on, each
// terminated as a finished file's last line is.
std::vector<LineView> ReadAll(const std::string& path, off_t offset, std::vector<std::string>* texts) {
  std::unique_ptr<FILE, FileCloser> in(std::fopen(path.c_str(), "r"));
  EXPECT_NE(in, nullptr);
  std::fseek(in.get(), static_cast<long>(offset), SEEK_SET);
  RecordReader reader(in.get(), offset);
  std::vector<LineView> lines;
  LineView line;
  while (reader.NextView(&line)) {
    lines.push_back(line);
    reader.Terminate(&line);
    texts->push_back(line.Text());
  }
  EXPECT_EQ(std::ferror(in.get()), 0);
  return lines;
}

TEST(RecordReaderTest, LinesAcrossBlocksComeWholeWithWhereTheyBegin) {
  // Lengths around the first blocks' sizes (8, 16, 32 kB ...), a line of
  // 3 MB (longer than the largest block), zero bytes and carriage returns
  // inside lines, blank lines, and a last line without its line feed.
  const std::vector<std::string> written = {
      Repeat('a', 8191) + "\n", Repeat('b', 1) + "\n", "\n", Repeat('c', 16384) + "\n",
      std::string("zero\0byte\r", 10) + "\n", Repeat('d', 3 * 1024 * 1024) + "\n", "Mar  5 10:20:30 h t: x\n",
      Repeat('e', 40000) + "\n", "unterminated"};
  testenv::TempDir dir;
  std::string content;
  for (const std::string& line : written) content += line;
  testenv::WriteText(dir / "log", content);

  for (size_t first : {size_t{0}, size_t{1}, size_t{3}}) {
    off_t offset = 0;
    for (size_t i = 0; i < first; ++i) offset += static_cast<off_t>(written[i].size());
    std::vector<std::string> texts;
    const std::vector<LineView> lines = ReadAll(dir / "log", offset, &texts);
    ASSERT_EQ(lines.size(), written.size() - first);
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& expected = written[first + i];
      const bool last = first + i + 1 == written.size();
      EXPECT_EQ(lines[i].start, offset) << "line " << first + i;
      EXPECT_EQ(lines[i].complete, !last) << "line " << first + i;
      EXPECT_EQ(texts[i], last ? expected + "\n" : expected) << "line " << first + i;
      offset += static_cast<off_t>(expected.size());
    }
  }
}

TEST(RecordReaderTest, TakenLinesOutliveTheBlockMovingOn) {
  // Cursor and bookmark take the first record and hold it in the block;
  // megabytes of records later (many refills) they still give it exactly.
  testenv::TempDir dir;
  const std::string first = "Mar  5 10:20:30 host tag: the first record, kept\n";
  std::string content = first;
  for (int i = 0; i < 40000; ++i) content += "Mar  5 10:20:31 host tag: " + Repeat('x', 100) + "\n";
  testenv::WriteText(dir / "log", content);
  std::unique_ptr<FILE, FileCloser> in(std::fopen((dir / "log").c_str(), "r"));
  RecordReader reader(in.get(), 0);
  Cursor cursor;
  Bookmark bookmark;
  int keeps = 0;
  reader.KeepBeforeMoving([&] {
    ++keeps;
    cursor.Keep();
    bookmark.Keep();
  });
  LineView line;
  ASSERT_TRUE(reader.NextView(&line));
  cursor.Take(line);
  bookmark.Take(line);
  while (reader.NextView(&line)) {
  }
  EXPECT_GT(keeps, 3);
  EXPECT_EQ(cursor.Value(), LastMsgValue(0, first));
  EXPECT_EQ(bookmark.Text(), first);
  EXPECT_EQ(bookmark.offset(), 0);
}

// ---------------------------------------------------------------- stamps
// The stamp reading as the scan did it, kept here as the oracle: the
// results of CompareRecordDate for a candidate and a reference head.
namespace scan {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
enum Form { kNone, kTraditional, kIso };

int Month(const char* r) {
  for (int i = 0; i < 12; ++i) {
    if (std::strncmp(r, kMonths[i], 3) == 0) return i + 1;
  }
  return -1;
}

Form FormOf(const char* r) {
  const size_t n = strnlen(r, 20);
  if (n > 15 && r[3] == ' ' && r[6] == ' ' && r[15] == ' ' && r[9] == ':' && r[12] == ':') return kTraditional;
  if (n > 18 && r[4] == '-' && r[7] == '-' && r[10] == 'T' && r[13] == ':' && r[16] == ':') return kIso;
  return kNone;
}

bool Traditional(const char* r, int year, RecordDate* d) {
  *d = {year, Month(r), 0, 0, 0, 0};
  char word[4];
  return d->month >= 0 && std::sscanf(r, "%3s %2d %2d:%2d:%2d", word, &d->day, &d->hour, &d->minute, &d->second) == 5 &&
         CWatchVmLog::CheckDateValidity(*d) == 0;
}

bool Iso(const char* r, RecordDate* d) {
  *d = {};
  if (std::sscanf(r, "%4d-%2d-%2dT%2d:%2d:%2d", &d->year, &d->month, &d->day, &d->hour, &d->minute, &d->second) < 6 ||
      CWatchVmLog::CheckDateValidity(*d) != 0) {
    return false;
  }
  char printed[80];
  std::snprintf(printed, sizeof printed, "%04d-%02d-%02dT%02d:%02d:%02d", d->year, d->month, d->day, d->hour,
                d->minute, d->second);
  return std::strncmp(printed, r, 19) == 0;
}

int64_t Seconds(const RecordDate& d) {
  struct tm t = {};
  t.tm_year = d.year - 1900;
  t.tm_mon = d.month - 1;
  t.tm_mday = d.day;
  t.tm_hour = d.hour;
  t.tm_min = d.minute;
  t.tm_sec = d.second;
  return static_cast<int64_t>(timegm(&t));
}

int TraditionalOrder(const RecordDate& a, const RecordDate& b) {
  auto place = [](const RecordDate& d) {
    return ((int64_t{d.month} - 1) * 31 + d.day - 1) * 86400 + d.hour * 3600 + d.minute * 60 + d.second;
  };
  const int64_t half = int64_t{6} * 31 * 86400, difference = place(a) - place(b);
  if (difference == 0) return 0;
  if (difference > half) return 1;
  if (difference < -half) return 2;
  return difference < 0 ? 1 : 2;
}

int Compare(const char* candidate, const char* reference, const char* setting, int year) {
  const Form form = FormOf(reference);
  if (form == kNone) return -3;
  if (setting != nullptr && setting[0] != '\0' && std::strcmp(setting, form == kTraditional ? "0" : "1") != 0) {
    return -2;
  }
  RecordDate ref, cand;
  if (!(form == kTraditional ? Traditional(reference, year, &ref) : Iso(reference, &ref))) return -1;
  if (candidate == nullptr) return 3;
  if (form == kTraditional) {
    if (Month(candidate) < 0) return 5;
    const Form other = FormOf(candidate);
    if (other != kTraditional) return other == kIso ? 4 : 3;
    return Traditional(candidate, year, &cand) ? TraditionalOrder(cand, ref) : 5;
  }
  const Form other = FormOf(candidate);
  if (other == kTraditional) return 4;
  if (other != kIso) return 3;
  if (!Iso(candidate, &cand)) return 5;
  return Seconds(cand) - Seconds(ref) <= 0 ? 1 : 2;
}

}  // namespace scan

// Records near the usual shapes: usual stamps of both forms at the ranges'
// edges, with a few characters of the stamp replaced by ones the scan
// treats specially (blanks, signs, separators, zero bytes), or cut short.
std::string OddRecord(std::mt19937& random) {
  static const std::vector<std::string> kBases = {
      "Mar  5 10:20:30 host tag: message\n", "Dec 31 23:59:59 host tag: m\n", "Jan  1 00:00:00 h t: m\n",
      "Feb 29 12:00:99 h t: m\n",           "2012-03-05T10:20:30.000Z host x\n", "2100-12-31T23:59:59Z h x\n",
      "2000-01-01T00:00:00 h x\n",         "1999-12-31T23:59:59Z h x\n",      "2012-02-30T10:20:30Z h x\n"};
  static const std::string kReplacements = std::string(" 0123456789+-:T\tJanDecX?", 25) + std::string(1, '\0');
  std::string record = kBases[random() % kBases.size()];
  const int changes = static_cast<int>(random() % 4);
  for (int i = 0; i < changes; ++i) record[random() % 20] = kReplacements[random() % kReplacements.size()];
  if (random() % 8 == 0) record.resize(random() % 22);
  return record;
}

LineView ViewOf(const std::string& record) {
  LineView view;
  view.data = record.data();
  view.size = record.size();
  view.complete = !record.empty() && record.back() == '\n';
  return view;
}

int LocalYear() {
  const time_t now = std::time(nullptr);
  struct tm local = {};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

// The entry points for whole records against the scan, and against
// CompareRecordDate and CheckOverlapMsg for the warnings' reset (each call
// starts with the warnings used up).
TEST_F(WatchVmLogTest, UsualStampPathGivesWhatTheScanGave) {
  std::mt19937 random(20261217);
  const int year = LocalYear();
  for (const char* setting : {static_cast<const char*>(nullptr), "0", "1", "2"}) {
    g_DateTimeFormat = setting;
    for (int i = 0; i < 4000; ++i) {
      const std::string candidate = OddRecord(random), reference = OddRecord(random);
      const std::string candidateHead = RecordHead(candidate.data(), candidate.size());
      const std::string referenceHead = RecordHead(reference.data(), reference.size());
      const LineView c = ViewOf(candidate), r = ViewOf(reference);
      const std::string shown = "candidate \"" + candidate + "\", reference \"" + reference + "\", setting " +
                                (setting != nullptr ? setting : "unset");

      g_RefDateWarning = g_CandDateWarning = false;
      const int classified = watch->ClassifyRecordStamp(r, CWatchVmLog::ReadRecordStamp(r), "ref");
      const bool fastFlags[] = {g_RefDateWarning, g_CandDateWarning};
      g_RefDateWarning = g_CandDateWarning = false;
      EXPECT_EQ(classified, watch->CompareRecordDate(nullptr, referenceHead.c_str(), nullptr, "ref")) << shown;
      EXPECT_EQ(fastFlags[0], g_RefDateWarning) << shown;
      EXPECT_EQ(classified, scan::Compare(nullptr, referenceHead.c_str(), setting, year)) << shown;

      g_RefDateWarning = g_CandDateWarning = false;
      const int compared = watch->CompareRecordStamps(c, CWatchVmLog::ReadRecordStamp(c), r,
                                                      CWatchVmLog::ReadRecordStamp(r), "cand", "ref");
      const bool fastPairFlags[] = {g_RefDateWarning, g_CandDateWarning};
      g_RefDateWarning = g_CandDateWarning = false;
      EXPECT_EQ(compared, watch->CompareRecordDate(candidateHead.c_str(), referenceHead.c_str(), "cand", "ref"))
          << shown;
      EXPECT_EQ(fastPairFlags[0], g_RefDateWarning) << shown;
      EXPECT_EQ(fastPairFlags[1], g_CandDateWarning) << shown;
      EXPECT_EQ(compared, scan::Compare(candidateHead.c_str(), referenceHead.c_str(), setting, year)) << shown;

    }
  }
}

// Every month's name and the names one letter off, read as the scan read them.
TEST_F(WatchVmLogTest, MonthNamesAsTheScanReadThem) {
  const int year = LocalYear();
  for (const char* name : scan::kMonths) {
    for (int place = -1; place < 3; ++place) {
      for (char letter : {'a', 'J', 'u', 'e', 'x', '\0'}) {
        std::string record = std::string(name) + "  5 10:20:30 host tag: x\n";
        if (place >= 0) record[static_cast<size_t>(place)] = letter;
        const LineView view = ViewOf(record);
        EXPECT_EQ(watch->ClassifyRecordStamp(view, CWatchVmLog::ReadRecordStamp(view), "ref"),
                  scan::Compare(nullptr, RecordHead(record.data(), record.size()).c_str(), nullptr, year))
            << record;
      }
    }
  }
}

// A record against the bookmark, for bookmarks of every kind: the stored
// value's stamp is read once, and a changed value is read anew.
TEST_F(WatchVmLogTest, OverlapOfWholeRecordsGivesWhatTheHeadsGave) {
  std::mt19937 random(1217);
  for (const char* setting : {static_cast<const char*>(nullptr), "0", "1"}) {
    g_DateTimeFormat = setting;
    for (int stored = 0; stored < 60; ++stored) {
      const std::string reference = OddRecord(random);
      ASSERT_TRUE(conf->SetVmaSyslogLastMsg(LastMsgValue(16, reference).c_str(), KEY_DATE_VALID));
      for (int i = 0; i < 40; ++i) {
        const std::string candidate = OddRecord(random);
        const std::string head = RecordHead(candidate.data(), candidate.size());
        const LineView c = ViewOf(candidate);
        const std::string shown = "candidate \"" + candidate + "\", bookmark \"" + reference + "\"";
        g_RefDateWarning = g_CandDateWarning = false;
        const int overlap = watch->CheckOverlapRecord(c, CWatchVmLog::ReadRecordStamp(c), "cand", "ref");
        const bool fastFlags[] = {g_RefDateWarning, g_CandDateWarning};
        g_RefDateWarning = g_CandDateWarning = false;
        EXPECT_EQ(overlap, watch->CheckOverlapMsg(head.c_str(), "cand", "ref")) << shown;
        EXPECT_EQ(fastFlags[0], g_RefDateWarning) << shown;
        EXPECT_EQ(fastFlags[1], g_CandDateWarning) << shown;
      }
    }
  }
}

}  // namespace
