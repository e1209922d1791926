// The timeline in-process: the stamps of log records (both forms, the year
// of a traditional stamp, zones, what is no stamp), and the merge of SEL
// entries with log records (order, ties, entries without a time of their
// own, the BMC's clock offset, the window, the command line).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ArchiveImage.h"
#include "ArchiveParse.h"
#include "Sandbox.h"
#include "Selview.h"
#include "Timeline.h"

namespace {

using selview::LogRecord;
using selview::Options;

int64_t Utc(const char* text) {
  int64_t seconds = 0;
  EXPECT_TRUE(selview::ParseTimeArgument(text, false, &seconds)) << text;
  return seconds;
}

TEST(TimelineStamp, BothFormsYearsAndZones) {
  const int64_t midDecember = Utc("2026-12-17T12:00:00Z");
  const int64_t newYear = Utc("2027-01-02T00:00:00Z");
  const int64_t leapSpring = Utc("2028-03-01T00:00:00Z");
  struct Case {
    const char* line;
    int64_t reference;
    const char* expected;  // nullptr: no stamp
  } cases[] = {
      {"Dec 17 01:02:03 esxi5 Hostd: text", midDecember, "2026-12-17T01:02:03Z"},
      {"Mar  5 10:05:30 esxi5 Hostd: one-digit day", midDecember, "2026-03-05T10:05:30Z"},
      // The host's clock a little ahead of the file still counts as this year.
      {"Dec 17 23:59:59 esxi5 Hostd: ahead", midDecember, "2026-12-17T23:59:59Z"},
      // After a year end the older records are of the year before.
      {"Dec 31 23:59:59 esxi5 Hostd: old year", newYear, "2026-12-31T23:59:59Z"},
      {"Jan  1 00:00:01 esxi5 Hostd: new year", newYear, "2027-01-01T00:00:01Z"},
      {"Feb 29 08:00:00 esxi5 Hostd: leap day", leapSpring, "2028-02-29T08:00:00Z"},
      {"Feb 29 08:00:00 esxi5 Hostd: leap day", newYear, "2024-02-29T08:00:00Z"},
      {"2026-03-05T10:05:00.000Z cpu0:1)kernel", midDecember, "2026-03-05T10:05:00Z"},
      {"2026-03-05T10:05:00Z esxi5 vmkernel: no fraction", midDecember, "2026-03-05T10:05:00Z"},
      {"2026-03-05T12:05:00+02:00 esxi5 Hostd: east", midDecember, "2026-03-05T10:05:00Z"},
      {"2026-03-05T05:35:00.5-04:30 esxi5 Hostd: west", midDecember, "2026-03-05T10:05:00Z"},
      {"2026-03-05T10:05:00 esxi5 Hostd: no zone", midDecember, "2026-03-05T10:05:00Z"},
      {"  continuation of a record", midDecember, nullptr},
      {"", midDecember, nullptr},
      {"Foo 17 01:02:03 esxi5 x", midDecember, nullptr},
      {"Dec 32 01:02:03 esxi5 x", midDecember, nullptr},
      {"Dec 17 24:02:03 esxi5 x", midDecember, nullptr},
      {"Dec 17 01:02", midDecember, nullptr},
      {"2026-02-30T10:05:00Z x", midDecember, nullptr},
      {"2026-03-05T10:05:00+2:00 x", midDecember, nullptr},
      {"0999-03-05T10:05:00Z x", midDecember, nullptr},
  };
  for (const Case& c : cases) {
    int64_t seconds = 0;
    const bool stamped = selview::ParseLogStamp(c.line, c.reference, &seconds);
    EXPECT_EQ(stamped, c.expected != nullptr) << c.line;
    if (stamped && c.expected != nullptr) {
      EXPECT_EQ(selrecord::FormatUtc(seconds), c.expected) << c.line;
    }
  }
}

// A system event stamped at the given time (0: pre-init), its record ID id.
std::string Event(unsigned id, int64_t stamp) {
  const uint32_t t = stamp == 0 ? 0x10 : static_cast<uint32_t>(stamp);
  char text[40];
  snprintf(text, sizeof text, "%02X%02X02%02X%02X%02X%02X2000040130015240%02X", id & 0xFF, id >> 8, t & 0xFF,
           t >> 8 & 0xFF, t >> 16 & 0xFF, t >> 24, id & 0xFF);
  return text;
}

std::vector<selview::ArchiveSlot> Slots(const std::vector<std::string>& records) {
  std::string image = selviewtest::Counter(static_cast<unsigned>(records.size()));
  for (size_t k = 0; k < records.size(); ++k) image += selviewtest::SlotLine(static_cast<unsigned>(k), records[k]);
  return selview::ParseArchive(image).slots;
}

LogRecord Log(const std::string& text, int64_t reference) {
  LogRecord r;
  r.file = "vmsyslog_Nolvex";
  r.text = text;
  r.stamped = selview::ParseLogStamp(text, reference, &r.time);
  return r;
}

// The source and the SEL record ID or the log record's text of each line,
// with "?" after an entry placed in archive order.
std::vector<std::string> Order(const std::string& listing) {
  std::vector<std::string> order;
  for (const std::string& line : testenv::SplitLines(listing)) {
    const size_t id = line.find("  id=");
    const size_t record = line.find("  record=\"");
    std::string what = id != std::string::npos ? "sel " + line.substr(id + 5, 4)
                                                : "log " + line.substr(record + 10, line.size() - record - 11);
    if (line.find("placed=") != std::string::npos) what += " ?";
    order.push_back(line.substr(3, 20) + " " + what);
  }
  return order;
}

class TimelineMerge : public ::testing::Test {
 protected:
  const int64_t reference = Utc("2026-12-18T00:00:00Z");
  const int64_t t0 = Utc("2026-12-17T01:02:00Z");
  std::vector<selview::ArchiveSlot> slots =
      Slots({Event(1, t0 + 5), Event(2, 0), Event(3, t0 + 20), Event(4, t0 + 40)});
  std::vector<LogRecord> log = {Log("Dec 17 01:01:59 esxi5 Hostd: first", reference),
                                Log("  its continuation", reference),
                                Log("Dec 17 01:02:20 esxi5 Hostd: same second as event 3", reference),
                                Log("2026-12-17T01:02:30.000Z cpu0:1)kernel record", reference)};

  std::vector<std::string> Run(const Options& options) {
    std::string out;
    selview::ListTimeline(slots, log, options, &out);
    return Order(out);
  }
};

TEST_F(TimelineMerge, TimeOrderSelFirstAtEqualTimesUntimedEntriesInPlace) {
  const std::vector<std::string> expected = {
      "2026-12-17T01:01:59Z log Dec 17 01:01:59 esxi5 Hostd: first",
      "2026-12-17T01:01:59Z log   its continuation",
      "2026-12-17T01:02:05Z sel 0001",
      "2026-12-17T01:02:05Z sel 0002 ?",  // pre-init: after the entry archived before it
      "2026-12-17T01:02:20Z sel 0003",
      "2026-12-17T01:02:20Z log Dec 17 01:02:20 esxi5 Hostd: same second as event 3",
      "2026-12-17T01:02:30Z log 2026-12-17T01:02:30.000Z cpu0:1)kernel record",
      "2026-12-17T01:02:40Z sel 0004",
  };
  EXPECT_EQ(Run(Options()), expected);
}

// The BMC's clock 30 s ahead: its entries move back onto the log's clock;
// the window applies to that clock, and an untimed entry goes with the
// entry it is placed after.
TEST_F(TimelineMerge, BmcOffsetAndWindowOnTheLogsClock) {
  Options options;
  options.bmcOffset = 30;
  options.hasSince = options.hasUntil = true;
  options.since = t0 - 30;
  options.until = t0;
  const std::vector<std::string> expected = {
      "2026-12-17T01:01:35Z sel 0001",
      "2026-12-17T01:01:35Z sel 0002 ?",
      "2026-12-17T01:01:50Z sel 0003",
      "2026-12-17T01:01:59Z log Dec 17 01:01:59 esxi5 Hostd: first",
      "2026-12-17T01:01:59Z log   its continuation",
  };
  EXPECT_EQ(Run(options), expected);
}

// Entries at the start without a time go before the first timed one of
// their source; with no time at all they are listed first as unknown, and
// a window leaves them out.
TEST_F(TimelineMerge, LeadingAndTimelessEntries) {
  slots = Slots({Event(7, 0), Event(8, t0 + 5)});
  log = {Log("continuation without a record before it", reference), Log("Dec 17 01:02:10 h t: x", reference)};
  EXPECT_EQ(Run(Options()), (std::vector<std::string>{
                                "2026-12-17T01:02:05Z sel 0007 ?",
                                "2026-12-17T01:02:05Z sel 0008",
                                "2026-12-17T01:02:10Z log continuation without a record before it",
                                "2026-12-17T01:02:10Z log Dec 17 01:02:10 h t: x",
                            }));
  slots = Slots({Event(9, 0)});
  log = {};
  std::string out;
  selview::ListTimeline(slots, log, Options(), &out);
  EXPECT_EQ(out.rfind("at=unknown  source=sel  slot=0000  id=0009", 0), 0u) << out;
  Options windowed;
  windowed.hasSince = true;
  EXPECT_EQ(Run(windowed), std::vector<std::string>());
}

TEST(TimelineOptions, CommandLine) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
  } cases[] = {
      {{"--with-log"}, true},
      {{"--with-log=/a", "--with-log=/b", "--bmc-offset", "-3600"}, true},
      {{"--around", "2026-12-17T01:02:03Z", "--window", "60"}, true},
      {{"--with-log="}, false},
      {{"--bmc-offset", "5"}, false},  // without --with-log
      {{"--with-log", "--bmc-offset", "5s"}, false},
      {{"--window", "60"}, false},  // without --around
      {{"--around", "2026-12-17", "--window", "-1"}, false},
      {{"--around", "2026-12-17", "--since", "2026-12-16"}, false},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"selview"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Options o;
    std::string error;
    const bool ok = selview::ParseOptions(static_cast<int>(argv.size()), argv.data(), "/x", &o, &error);
    EXPECT_EQ(ok, c.ok) << c.args[0] << " " << error;
  }
  const char* argv[] = {"selview", "--with-log=/a", "--with-log=/b", "--bmc-offset", "-3600",
                        "--around", "2026-12-17T01:02:03Z", "--window", "60"};
  Options o;
  std::string error;
  ASSERT_TRUE(selview::ParseOptions(9, argv, "/x", &o, &error)) << error;
  EXPECT_TRUE(o.withLog);
  EXPECT_EQ(o.logFiles, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(o.bmcOffset, -3600);
  EXPECT_EQ(o.since, Utc("2026-12-17T01:01:03Z"));
  EXPECT_EQ(o.until, Utc("2026-12-17T01:03:03Z"));
}

}  // namespace
