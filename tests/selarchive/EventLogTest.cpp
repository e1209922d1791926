// The archived SEL entries in the system log: the priority of each kind of
// event, the line's text for a decoded and an undecodable record, the bound
// on lines per pass with its count, and the lines turned off.
#include <syslog.h>

#include <cstdio>
#include <string>
#include <vector>

#include "EvlarchFixture.h"
#include "collect.h"
#include "daemon.h"
#include "eventlog.h"

namespace {

using evltest::EvlarchTest;

struct Bytes {
  uint8_t b[16] = {};
  explicit Bytes(const std::string& hex) {
    for (size_t i = 0; i < 16 && 2 * i + 1 < hex.size(); ++i) {
      unsigned v = 0;
      sscanf(hex.c_str() + 2 * i, "%2x", &v);
      b[i] = static_cast<uint8_t>(v);
    }
  }
};

// A system event record: ID 0042, a time stamp, generator 20h, then the
// sensor type, sensor number, event/reading type with its direction bit and
// event data 1 (the offset) as given.
std::string SystemEvent(const char* sensorTypeNumber, const char* dirType, const char* data1) {
  return std::string("420002") + "8B34236B" + "2000" + "04" + sensorTypeNumber + dirType + data1 + "FFFF";
}

TEST(EventPriority, FollowsTheEvent) {
  struct Case {
    const char* what;
    std::string hex;
    int priority;
  } cases[] = {
      {"threshold going non-critical", SystemEvent("0130", "01", "57"), LOG_WARNING},
      {"threshold going critical", SystemEvent("0130", "01", "59"), LOG_ERR},
      {"threshold going non-recoverable", SystemEvent("0130", "01", "5B"), LOG_CRIT},
      {"threshold critical deasserted", SystemEvent("0130", "81", "59"), LOG_INFO},
      {"power supply failure detected", SystemEvent("0830", "6F", "01"), LOG_ERR},
      {"power supply failure deasserted", SystemEvent("0830", "EF", "01"), LOG_INFO},
      {"power supply presence detected", SystemEvent("0830", "6F", "00"), LOG_NOTICE},
      {"power supply predictive failure", SystemEvent("0830", "6F", "02"), LOG_WARNING},
      {"uncorrectable ECC", SystemEvent("0C01", "6F", "01"), LOG_ERR},
      {"correctable ECC", SystemEvent("0C01", "6F", "00"), LOG_WARNING},
      {"processor IERR", SystemEvent("0701", "6F", "00"), LOG_ERR},
      {"processor thermal trip", SystemEvent("0701", "6F", "01"), LOG_CRIT},
      {"OS boot completed", SystemEvent("1F01", "6F", "01"), LOG_NOTICE},
      {"severity to non-recoverable", SystemEvent("0130", "07", "06"), LOG_CRIT},
      {"severity to OK", SystemEvent("0130", "07", "00"), LOG_NOTICE},
      {"redundancy lost", SystemEvent("0930", "0B", "01"), LOG_ERR},
      {"discrete state asserted", SystemEvent("0130", "03", "01"), LOG_WARNING},
      {"offset without a name", SystemEvent("0130", "6F", "0E"), LOG_WARNING},
      {"OEM event type", SystemEvent("0130", "72", "01"), LOG_WARNING},
      {"the suite's event 241, platform event", "0E0002" "8B34236B" "4D00" "04" "D0F0" "7E" "A220F1", LOG_NOTICE},
      {"the suite's event 241, OEM record", "0D00D3" "8B34236B" "6A0122F0FFF1FFFFFF", LOG_NOTICE},
      {"another OEM record", "0D00C5" "8B34236B" "570100" "0102030405FF", LOG_NOTICE},
      {"unknown record type", "0D0005" "8B34236B" "570100" "0102030405FF", LOG_WARNING},
  };
  for (const Case& c : cases) {
    Bytes record(c.hex);
    EXPECT_EQ(eventPriority(selrecord::DecodeRecord(record.b)), c.priority) << c.what;
  }
}

TEST(EventLine, NamesTheEventOrGivesTheBytes) {
  struct Case {
    std::string hex;
    const char* message;
    const char* detail;
  } cases[] = {
      {SystemEvent("0830", "6F", "01"), "SEL event: Power Supply Failure detected",
       "id 0042, 2026-12-17T01:02:03Z, assertion, Power Supply (08h) sensor 30h"},
      {SystemEvent("0130", "6F", "0E"), "SEL event: offset 0Eh, raw 4200028B34236B20000401306F0EFFFF",
       "id 0042, 2026-12-17T01:02:03Z, assertion, Temperature (01h) sensor 30h"},
      {"0D00D3" "8B34236B" "6A0122F0FFF1FFFFFF",
       "SEL event: event 241: the log monitor stopped because of a failure",
       "id 000D, 2026-12-17T01:02:03Z, manufacturer 22016Ah"},
      {"0D0005" "8B34236B" "570100" "0102030405FF", "SEL event: unknown (05h), raw 0D00058B34236B5701000102030405FF",
       "id 000D"},
  };
  for (const Case& c : cases) {
    Bytes record(c.hex);
    const EventLine line = eventLine(record.b);
    EXPECT_EQ(line.message, c.message) << c.hex;
    EXPECT_EQ(line.detail, c.detail) << c.hex;
  }
}

class EventLogTest : public EvlarchTest {
 protected:
  // The daemon at its default level, its starting point set on an empty
  // SEL; then the SEL gets these entries.
  void ArchiveEntries(const std::vector<std::string>& entries) {
    gOutputLevel = evlarch::kStartOutputLevel;
    sel.Save();
    ASSERT_EQ(initialize(&dev), 0);
    ASSERT_EQ(getNewSel(&dev), 0);
    sel.Load();
    for (const std::string& e : entries) sel.entries.push_back(e);
    sel.Save();
    ClearLog();
    ASSERT_EQ(getNewSel(&dev), 0);
  }
  DeviceInfo dev{};
};

// Each entry's line at its priority, named by the level the priority
// belongs to, and written at the default output level.
TEST_F(EventLogTest, ArchivedEntriesReachTheLogAtTheirPriority) {
  std::string failure = SystemEvent("0830", "6F", "01");
  std::string cleared = SystemEvent("0830", "EF", "01");
  cleared.replace(0, 4, "4300");
  ArchiveEntries({failure, cleared});
  const auto entries = testenv::ReadSyslogCapture(dir / "syslog");
  ASSERT_EQ(entries.size(), 3u);  // the two events, then the pass's line
  EXPECT_EQ(entries[0].text,
            ", ERROR, getNewSel(): SEL event: Power Supply Failure detected, 0, (0), id 0042, 2026-12-17T01:02:03Z, "
            "assertion, Power Supply (08h) sensor 30h");
  EXPECT_EQ(entries[0].priority, LOG_ERR);
  EXPECT_EQ(entries[1].text,
            ", INFO , getNewSel(): SEL event: Power Supply Failure detected, 0, (0), id 0043, 2026-12-17T01:02:03Z, "
            "deassertion, Power Supply (08h) sensor 30h");
  EXPECT_EQ(entries[1].priority, LOG_INFO);
}

// A pass that archives more entries than it may log writes the first ones
// and counts the rest in one line; the next pass may log again.
TEST_F(EventLogTest, LinesPerPassAreBounded) {
  const unsigned bound = evlarch::kMaxEventLinesPerPass;
  sel.space = 64000;
  ArchiveEntries({});
  sel.Load();
  sel.Add(bound + 7);
  sel.Save();
  ClearLog();
  ASSERT_EQ(getNewSel(&dev), 0);
  const auto lines = LogWith("SEL event: ");
  ASSERT_EQ(lines.size(), bound);
  EXPECT_NE(lines.front().find("id 0001,"), std::string::npos) << lines.front();
  EXPECT_EQ(LogWith("SEL entries archived without a line., 0, (0), 7 more; selview lists them").size(), 1u);
  ClearLog();
  sel.Load();
  sel.Add(2);
  sel.Save();
  ASSERT_EQ(getNewSel(&dev), 0);
  EXPECT_EQ(LogWith("SEL event: ").size(), 2u);
  EXPECT_TRUE(LogWith("without a line").empty());
}

TEST_F(EventLogTest, EventLinesPreference) {
  struct Case {
    const char* tagLine;
    int expected;
    const char* line;  // "" when none is expected
  } cases[] = {
      {"", 1, ""},
      {"\tEventLines off\n", 0, "An initial setting value change, 0, (_), EventLines    on -> off"},
      {"\tEventLines on\n", 1, "An initial setting value change, 0, (_), EventLines    on -> on"},
      {"\tEventLines yes\n", 1, ", WARNI, setUpPreference(): illegal value EventLines., 0, (_), EventLines    yes -> on"},
  };
  for (const Case& c : cases) {
    ClearLog();
    setDefaultSettings();
    gOutputLevel = 5;
    testenv::WriteText(Work("Evlarch.conf"), std::string("Evlarch\n\tInterval\t7\n") + c.tagLine);
    setUpPreference();
    EXPECT_EQ(gEventLines, c.expected) << c.tagLine;
    if (c.line[0] != '\0') {
      EXPECT_EQ(LogLike(c.line).size(), 1u) << c.tagLine;
    }
  }
}

// Off, the entries are archived without a line of their own or a count.
TEST_F(EventLogTest, EventLinesOffArchiveSilently) {
  gEventLines = 0;
  ArchiveEntries({SystemEvent("0830", "6F", "01")});
  EXPECT_EQ(evltest::ArchiveRecords(Work("ipmi_sel.log")).size(), 1u);
  EXPECT_TRUE(LogWith("SEL event").empty());
  EXPECT_TRUE(LogWith("without a line").empty());
}

}  // namespace
