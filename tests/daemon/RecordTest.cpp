// Record time stamps and resume points: the comparison of the two stamp
// forms under each date form setting, the warnings once per run of bad
// stamps, the last-message value and the resume point it gives in a file
// (long lines, empty texts and files past 2 GB included), the overlap test
// against the valid-date bookmark and the message body of a record.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "LastMsgValue.h"
#include "WatchVmLogFixture.h"

namespace {

using quorvandtest::WatchVmLogTest;

// Both samples serve as reference and as candidate, so a test can pair a record with one of the
// same form or of the other. They end in a line feed because whole records do, and the trace is
// expected without it.
constexpr char kTrad[] = "Mar  5 10:20:30 host tag: x\n";
constexpr char kIso[] = "2012-03-05T10:20:30.000Z host tag: x\n";

// One call of CompareRecordDate with the setting it runs under. A null candidate asks about the
// reference alone, and the answer is then 3 if the reference is usable.
struct DateCase {
  const char* dateForm;  // null: not set
  const char* candidate;
  const char* reference;
  // Negative results concern the reference: -3 it has no stamp form, -2 the setting excludes its
  // form, -1 a value is bad. The others concern the candidate: 0 the same second (traditional
  // form), 1 earlier, or the same second in the ISO form, 2 later, 3 no candidate or no stamp
  // form, 4 the other form, 5 a bad value or no month where one is needed.
  int expected;
};

// Sets the global setting anew for each case and leaves the last case's value in place, so a test
// that goes on after this call must set g_DateTimeFormat itself. The checks are EXPECTs, so one
// failing case doesn't hide those after it.
void RunDateCases(CWatchVmLog& watch, const std::vector<DateCase>& cases) {
  for (const DateCase& c : cases) {
    g_DateTimeFormat = c.dateForm;
    EXPECT_EQ(watch.CompareRecordDate(c.candidate, c.reference, "cand.log", "ref.log"), c.expected)
        << "form " << (c.dateForm ? c.dateForm : "unset") << ", candidate "
        << (c.candidate ? c.candidate : "none") << ", reference " << (c.reference ? c.reference : "none");
  }
}

// An unset and an empty setting accept both forms, "0" accepts the traditional form and "1" the
// ISO form. A value that names neither, such as "2", excludes both and gives -2 rather than
// falling back to accepting either.
TEST_F(WatchVmLogTest, DateFormSettingDecidesWhichReferenceFormCounts) {
  RunDateCases(*watch, {
      {nullptr, nullptr, kTrad, 3}, {nullptr, nullptr, kIso, 3},
      {"", nullptr, kTrad, 3},      {"", nullptr, kIso, 3},
      {"0", nullptr, kTrad, 3},     {"0", nullptr, kIso, -2},
      {"1", nullptr, kTrad, -2},    {"1", nullptr, kIso, 3},
      {"2", nullptr, kTrad, -2},    {"2", nullptr, kIso, -2},
      // the setting binds the reference only; the candidate needs its form
      {"1", "2012-03-05T10:20:31Z y", kIso, 2},
      {"0", "Mar  5 10:20:31 host tag: y", kTrad, 2},
  });
}

// The shape is judged before the values. A record whose blanks and colons don't stand in the right
// places, or that is too short to hold them, gives -3. "Xyz  5 10:20:30 " has them all in place
// and so gets as far as the month, which gives -1. A blank or a plus sign before the hour is
// refused although sscanf's %2d would accept both, so the digits must be there as written.
TEST_F(WatchVmLogTest, ReferenceWithoutUsableStamp) {
  RunDateCases(*watch, {
      {nullptr, nullptr, nullptr, -3},
      {nullptr, nullptr, "a line without any stamp at all\n", -3},
      {nullptr, nullptr, "Mar  5 10:20:30", -3},                // 15 characters: no room for the blank
      {nullptr, nullptr, "2012-03-05T10:20:3", -3},             // 18 characters
      {nullptr, nullptr, "Mar  5 10:60:30 host tag: x", -1},    // minute 60
      {nullptr, nullptr, "Mar  5 10:20:60 host tag: x", 3},     // seconds up to 99 pass
      {nullptr, nullptr, "Mar  5 10:20:99 host tag: x", 3},
      {nullptr, nullptr, "Mar 32 10:20:30 host tag: x", -1},
      {nullptr, nullptr, "Mar  5 24:20:30 host tag: x", -1},
      {nullptr, nullptr, "Mar  5 1a:20:30 host tag: x", -1},    // a field that doesn't parse
      {nullptr, nullptr, "Xyz  5 10:20:30 host tag: x", -1},    // the form, but no month
      {nullptr, nullptr, "2012-13-05T10:20:30Z x", -1},         // month 13
      {nullptr, nullptr, "2012-02-30T10:20:30Z x", 3},          // day 30 is in range
      {nullptr, nullptr, "1999-03-05T10:20:30Z x", -1},
      {nullptr, nullptr, "2101-03-05T10:20:30Z x", -1},
      {nullptr, nullptr, "2100-12-31T23:59:59Z x", 3},
      {nullptr, nullptr, "2012-03-05T 1:20:30Z x", -1},         // blank-padded hour
      {nullptr, nullptr, "2012-03-05T+1:20:30Z x", -1},
  });
}

TEST_F(WatchVmLogTest, TraditionalCandidateAgainstTraditionalReference) {
  const char* ref = "Mar  5 10:20:30 host tag: x\n";
  RunDateCases(*watch, {
      {nullptr, "Mar  5 10:20:30 other tag: y\n", ref, 0},
      {nullptr, "Mar  5 10:20:29 h t: y", ref, 1}, {nullptr, "Mar  5 10:20:31 h t: y", ref, 2},
      {nullptr, "Mar  5 10:19:59 h t: y", ref, 1}, {nullptr, "Mar  5 10:21:00 h t: y", ref, 2},
      {nullptr, "Mar  5 09:59:59 h t: y", ref, 1}, {nullptr, "Mar  5 11:00:00 h t: y", ref, 2},
      {nullptr, "Mar  4 23:59:59 h t: y", ref, 1}, {nullptr, "Mar 15 00:00:00 h t: y", ref, 2},
      {nullptr, "Feb 28 23:59:59 h t: y", ref, 1}, {nullptr, "Apr  1 00:00:00 h t: y", ref, 2},
      {nullptr, "Jan  1 00:00:00 h t: y", ref, 1}, {nullptr, "Sep  4 00:00:00 h t: y", ref, 2},
      // No year in the stamps: the closer reading wins, across a year end too.
      {nullptr, "Sep  7 00:00:00 h t: y", ref, 1}, {nullptr, "Dec 31 23:59:59 h t: y", ref, 1},
      {nullptr, "Jan  1 00:00:10 h t: y", "Dec 31 23:59:50 host tag: x", 2},
      {nullptr, "Jan  1 00:00:30 h t: y", "Dec 31 23:59:50 host tag: x", 2},
      {nullptr, "Dec 31 23:59:50 h t: y", "Jan  1 00:00:10 host tag: x", 1},
      {nullptr, "Nov 30 12:00:00 h t: y", "Jan  2 00:00:00 host tag: x", 1},
      {nullptr, "Mar  5 10:20:31 h t: y", "Mar  5 10:20:30 host tag: x", 2},
  });
}

// Fractions and zone offsets take no part: 10:20:30.999+09:00 and 10:20:30.000Z are the same
// second. Unlike in the traditional form, equality gives 1, not 0. Values that pass the range
// check but don't exist on a calendar are carried over before comparing, so 10:20:99 becomes
// 10:21:39 and is later than 10:21:38.
TEST_F(WatchVmLogTest, IsoCandidateAgainstIsoReference) {
  const char* ref = "2012-03-05T10:20:30.000Z host tag: x\n";
  RunDateCases(*watch, {
      {nullptr, "2012-03-05T10:20:30.999+09:00 y", ref, 1},  // the same second counts as earlier
      {nullptr, "2012-03-05T10:20:29Z y", ref, 1},
      {nullptr, "2012-03-05T10:20:31Z y", ref, 2},
      {nullptr, "2011-12-31T23:59:59Z y", ref, 1},
      {nullptr, "2012-03-05T10:20:99Z y", "2012-03-05T10:21:38Z x", 2},  // 99 seconds carry over
      {nullptr, "2012-02-30T10:00:00Z y", "2012-03-01T10:00:00Z x", 1},  // Feb 30 of a leap year is Mar 1
      {nullptr, "2012-02-30T10:00:00Z y", "2012-03-01T09:59:59Z x", 2},
      {nullptr, "2050-01-01T00:00:00Z y", "2037-12-31T23:59:59Z x", 2},  // past the 32-bit time_t end
      {nullptr, "2037-12-31T23:59:59Z y", "2050-01-01T00:00:00Z x", 1},
  });
}

// Against a traditional reference the candidate's first three letters are tried as a month before
// its form is looked at. An ISO record therefore gives 5 there, not 4, and "Mar is only a word
// here" passes the month and fails on the form with 3. Against an ISO reference the form comes
// first, so a traditional record gives 4 and plain text 3.
TEST_F(WatchVmLogTest, CandidateWithoutUsableStamp) {
  RunDateCases(*watch, {
      {nullptr, nullptr, kTrad, 3},
      {nullptr, nullptr, kIso, 3},
      {nullptr, "Mar  5 10:20:30 host tag: y", kIso, 4},       // other form
      {nullptr, "2012-03-05T10:20:30Z y", kTrad, 5},           // no month in front
      {nullptr, "continuation of a line", kTrad, 5},           // likewise
      {nullptr, "Mar is only a word here", kTrad, 3},
      {nullptr, "continuation of a line", kIso, 3},
      {nullptr, "Mar  5 10:60:30 host tag: y", kTrad, 5},
      {nullptr, "Mar 00 10:20:30 host tag: y", kTrad, 5},
      {nullptr, "2012-13-05T10:20:30Z y", kIso, 5},
      {nullptr, "2012-03-05T10:2:30Z y", kIso, 3},              // not the ISO form
      {"0", "2012-03-05T10:20:30Z y", kTrad, 5},
  });
}

TEST_F(WatchVmLogTest, OneWarningPerRunOfBadStampsAndATraceLineForEach) {
  // Minute 60 makes the stamp bad while its form stays right. The CR LF at the end checks that the
  // trace drops both characters, not just the line feed.
  const std::string badRef = "Mar  5 10:60:30 host tag: bad reference\r\n";
  const std::string badCand = "2012-03-05T10:20:30Z candidate of the other form\n";
  const std::string goodCand = "Mar  5 10:20:31 host tag: y\n";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(watch->CompareRecordDate(nullptr, badRef.c_str(), nullptr, "ref.log"), -1);
  EXPECT_EQ(watch->CompareRecordDate(nullptr, kTrad, nullptr, "ref.log"), 3);  // a good stamp allows the next
  // The name is null here, and the message must then show "(none)" in its place. This call also
  // starts a new run of bad references.
  EXPECT_EQ(watch->CompareRecordDate(nullptr, badRef.c_str(), nullptr, nullptr), -1);
  g_DateTimeFormat = "1";
  EXPECT_EQ(watch->CompareRecordDate(nullptr, kTrad, nullptr, "ref.log"), -2);  // the run goes on
  // Without this the setting "1" would refuse the traditional references below with -2, and their
  // candidates would never be looked at.
  g_DateTimeFormat = nullptr;

  // The candidate has a warning state of its own: the reference's run of bad stamps has already
  // used up its warning, yet this first bad candidate is still reported.
  EXPECT_EQ(watch->CompareRecordDate(badCand.c_str(), kTrad, "cand.log", "ref.log"), 5);
  EXPECT_EQ(watch->CompareRecordDate(kTrad, kIso, "cand.log", "ref.log"), 4);  // same run, other text
  // A usable candidate ends the run, so the next call warns again with the other text.
  EXPECT_EQ(watch->CompareRecordDate(goodCand.c_str(), kTrad, "cand.log", "ref.log"), 2);
  EXPECT_EQ(watch->CompareRecordDate(kTrad, kIso, "cand.log", "ref.log"), 4);

  const std::string invalid = "Failed in syslog reading. Because the record is Invalid Date and Time Value.";
  const std::string unexpected = "Failed in syslog reading. Because the record is Unexpected Date and Time Format.";
  // Eight of the calls above meet a bad stamp, but four messages reach the syslog: the first of
  // each run, two for references and two for candidates.
  EXPECT_EQ(SyslogTexts(), (std::vector<std::string>{
                               "[WARN] " + invalid + "(ref.log)",
                               "[WARN] " + invalid + "((none))",
                               "[WARN] " + invalid + "(cand.log)",
                               "[WARN] " + unexpected + "(cand.log)",
                           }));
  // The trace has a line for each of the eight bad stamps, in call order, with the record in
  // quotes and without its line end.
  const std::string shownRef = " : \"Mar  5 10:60:30 host tag: bad reference\"\n";
  const std::string shownTrad = " : \"Mar  5 10:20:30 host tag: x\"\n";
  EXPECT_EQ(Trace(), invalid + "(ref.log)" + shownRef + invalid + "(ref.log)" + shownRef + invalid + "(ref.log)" +
                         shownRef + invalid + "((none))" + shownRef + unexpected + "(ref.log)" + shownTrad +
                         invalid + "(cand.log) : \"2012-03-05T10:20:30Z candidate of the other form\"\n" +
                         unexpected + "(cand.log)" + shownTrad + unexpected + "(cand.log)" + shownTrad);
}

TEST_F(WatchVmLogTest, TraceShowsABadRecordCutTo1023Characters) {
  // The text before the x's is 26 characters long, so 997 of the 3000 x's are shown. The closing
  // quote straight after them in the expected text proves that the cut falls there.
  const std::string record = "Mar  5 10:60:30 host tag: " + std::string(3000, 'x') + "\n";
  EXPECT_EQ(watch->CompareRecordDate(nullptr, record.c_str(), nullptr, "ref.log"), -1);
  EXPECT_NE(Trace().find(" : \"" + record.substr(0, 1023) + "\"\n"), std::string::npos);
}

// A missing stamp is normal, since continuation lines have none, so results 3 and -3 stay silent.
// Messages belong to -1, -2, 4 and 5, where a stamp is bad or of a form that can't be used.
TEST_F(WatchVmLogTest, UsableStampsGiveNoMessage) {
  watch->CompareRecordDate(nullptr, nullptr, nullptr, nullptr);
  watch->CompareRecordDate("no stamp", kIso, nullptr, nullptr);
  watch->CompareRecordDate(kTrad, kTrad, nullptr, nullptr);
  watch->CompareRecordDate(kIso, kIso, nullptr, nullptr);
  EXPECT_TRUE(SyslogTexts().empty());
  EXPECT_EQ(Trace(), "");
}

// The offset is read as a C integer literal would be: 0x means hexadecimal and a leading 0 octal,
// so "[032]" is 3 * 8 + 2 = 26 and "[08]" is refused. The first closing bracket ends the offset,
// which is why "[0]]x" gives the text "]x".
TEST_F(WatchVmLogTest, LastMessageValueSplitsIntoOffsetAndText) {
  struct Case { const char* value; off_t offset; const char* text; };
  const Case cases[] = {
      {"[0x1a]text", 26, "text"}, {"[26]text", 26, "text"}, {"[032]text", 26, "text"},
      {"[0x0]", 0, ""},           {"[0]]x", 0, "]x"},
      {"[0xc0000000]big", 0xc0000000LL, "big"},  // past 2 GB on every configuration
      {"[0x7fffffffffffffff]", 0x7fffffffffffffffLL, ""},
  };
  for (const Case& c : cases) {
    // The -1 and the Z's are values no case expects, so an offset or a byte of text that was never
    // written shows up.
    off_t offset = -1;
    char text[64];
    std::memset(text, 'Z', sizeof text);
    ASSERT_TRUE(watch->ExpandLastMsgInfo(c.value, &offset, text, sizeof text)) << c.value;
    EXPECT_EQ(offset, c.offset) << c.value;
    EXPECT_STREQ(text, c.text) << c.value;
    EXPECT_EQ(text[sizeof text - 1], '\0') << c.value << ": the buffer is zero-filled";
  }
  // Room for four characters and the terminating zero: a text that doesn't fit is cut, not
  // refused.
  char small[5];
  off_t offset = 0;
  ASSERT_TRUE(watch->ExpandLastMsgInfo("[1]abcdefgh", &offset, small, sizeof small));
  EXPECT_STREQ(small, "abcd");

  // A sign, a blank or trailing characters around the number are refused, though the strtol family
  // would take or skip them. 0x8000000000000000 is one more than a signed 64-bit offset can hold
  // and must be refused, not wrapped to a negative one.
  for (const char* refused : {"0x1a]text", "[0x1a text", "[0x1a", "[]text", "[0x]text", "[-1]text", "[ 26]text",
                              "[+26]text", "[26x]text", "[08]text", "[0x8000000000000000]text",
                              "[0x10000000000000000]text", ""}) {
    // A refused value must leave the caller's buffer as it was, so this content has to survive the
    // call.
    char text[16] = "kept";
    EXPECT_FALSE(watch->ExpandLastMsgInfo(refused, &offset, text, sizeof text)) << refused;
    EXPECT_STREQ(text, "kept") << refused;
  }
  EXPECT_FALSE(watch->ExpandLastMsgInfo(nullptr, &offset, small, sizeof small));
}

// Any record's bytes survive the configuration file: the value stored for a
// record with zero bytes, carriage returns, blanks at its end or bytes of
// 0x80 and more, read back after a restart, finds the record again, and no
// other record.
TEST_F(WatchVmLogTest, HostileRecordsAreRememberedExactly) {
  using namespace std::string_literals;
  // The s suffix builds the strings by length. Without it "\0junk" would be an empty string and
  // the last record would end at its zero byte.
  const std::vector<std::string> records = {
      "\0junk"s,  " \t ",        "\rstarts with CR",   "ends with CR\r",    "back\\slash \\x41",
      "[0x10]inner",  "blanks at the end  ", "\xe9t\xe9 \xff\xfe", "a=b;c # not a comment", "\x01\x7f\x1b[0m",
      "Mar  5 10:20:30 host tag: x\0y",
  };
  const std::string path = dir / "forwarded.log";
  for (const std::string& record : records) {
    // A record in front puts the tested one at offset 33. GetStartOffset answers 0 for a record it
    // doesn't find, so a record at the start of the file would be harder to tell from a miss.
    const std::string before = "Mar  5 10:20:29 host tag: before\n";
    testenv::WriteText(path, before + record + "\nMar  5 10:20:31 host tag: after\n");
    const off_t start = static_cast<off_t>(before.size());
    ASSERT_TRUE(conf->SetVmaSyslogLastMsg(LastMsgValue(start, record + "\n").c_str(), NEW_FILE));
    // Makes the value go through the configuration file, where blanks at the end, '=', ';' or '#'
    // could change its meaning. Without it the test would check just the value held in memory.
    Reload();
    const char* stored = conf->GetVmaSyslogLastMsg(NEW_FILE);
    ASSERT_NE(stored, nullptr);
    off_t offset = 0;
    std::string text;
    ASSERT_TRUE(ParseLastMsgValue(stored, &offset, &text)) << stored;
    EXPECT_EQ(offset, start);
    // For "ends with CR\r" the stored text lacks the carriage return, which counts as part of a CR
    // LF line end. The one at the start of "\rstarts with CR" is kept.
    EXPECT_EQ(text, record.substr(0, record.find_last_not_of('\r') + 1)) << stored;  // the line end is not kept
    FILE* file = std::fopen(path.c_str(), "r");
    // The resume point lies after the whole line in the file, so it counts the record's full size
    // plus the line feed, including a carriage return that the stored text lacks.
    EXPECT_EQ(watch->GetStartOffset(file, stored), start + static_cast<off_t>(record.size() + 1)) << stored;
    std::fclose(file);
    // Another record at that place is not taken for it.
    std::string other = record;
    // One changed byte at the same length leaves the offset and the line's size matching, so the
    // text comparison alone has to tell the two records apart.
    other[0] = other[0] == 'Z' ? 'Y' : 'Z';
    testenv::WriteText(path, before + other + "\n");
    file = std::fopen(path.c_str(), "r");
    EXPECT_EQ(watch->GetStartOffset(file, stored), 0) << stored;
    std::fclose(file);
  }
  // The plain form stays the form of ordinary records.
  EXPECT_EQ(LastMsgValue(26, "Mar  5 10:20:30 host tag: x\r\n"), "[0x1a]Mar  5 10:20:30 host tag: x");
  // A zero byte switches the value to its escaped form: the bracket gains ";esc" and the byte
  // becomes the four characters \x00, while the x after it stays as it is.
  EXPECT_EQ(LastMsgValue(26, "\0x\n"s), "[0x1a;esc]\\x00x");
  // An escape that is incomplete or unknown, a marker other than "esc" and a missing bracket make
  // the whole value unusable. Parsing must not return the part that could still be read.
  for (const char* broken : {"[0x1a;esc]\\x0", "[0x1a;esc]\\q", "[0x1a;esc]\\", "[0x1a;es]x", "[0x1a;esc x"}) {
    off_t offset = 0;
    std::string text;
    EXPECT_FALSE(ParseLastMsgValue(broken, &offset, &text)) << broken;
  }
}

// A line that begins with more blanks than a value holds keeps a prefix of
// them (escaped, so that the configuration file does not trim them away):
// it finds its line after a restart, and a line of fewer blanks is not it.
TEST_F(WatchVmLogTest, LeadingBlanksPastTheValueKeepAPrefix) {
  const std::string path = dir / "forwarded.log";
  for (const std::string& record : {std::string(1100, ' ') + "x", std::string(1015, ' ') + "tail ",
                                    std::string(1016, '\t') + "x", std::string(1200, ' ')}) {
    testenv::WriteText(path, record + "\n");
    ASSERT_TRUE(conf->SetVmaSyslogLastMsg(LastMsgValue(0, record + "\n").c_str(), NEW_FILE));
    Reload();
    const char* stored = conf->GetVmaSyslogLastMsg(NEW_FILE);
    ASSERT_NE(stored, nullptr);
    EXPECT_LE(std::strlen(stored), kLastMsgValueChars);
    off_t offset = 0;
    std::string text;
    ASSERT_TRUE(ParseLastMsgValue(stored, &offset, &text)) << stored;
    EXPECT_GE(text.size(), 200u) << stored;
    EXPECT_EQ(record.compare(0, text.size(), text), 0) << stored;
    FILE* file = std::fopen(path.c_str(), "r");
    EXPECT_EQ(watch->GetStartOffset(file, stored), static_cast<off_t>(record.size() + 1)) << stored;
    std::fclose(file);
    testenv::WriteText(path, record.substr(0, 100) + "x\n");
    file = std::fopen(path.c_str(), "r");
    EXPECT_EQ(watch->GetStartOffset(file, stored), 0) << stored;
    std::fclose(file);
  }
}

// A long record with escapes is cut at a whole escape, within what the
// configuration keeps, and still finds its record.
TEST_F(WatchVmLogTest, LongEscapedRecordIsCutAtAWholeEscape) {
  // A zero byte takes four characters when escaped and an x takes one, so these 600 bytes would
  // need 300 * 4 + 300 = 1500 characters, more than a value may have.
  std::string record;
  for (int i = 0; i < 600; ++i) record += i % 2 == 0 ? '\0' : 'x';
  const std::string value = LastMsgValue(0, record);
  EXPECT_LE(value.size(), kLastMsgValueChars);
  off_t offset = 0;
  std::string text;
  ASSERT_TRUE(ParseLastMsgValue(value.c_str(), &offset, &text));
  // A cut inside an escape would make parsing fail above. What was parsed must be the record's own
  // beginning, and since an empty text would pass that test too, the next check asks for a useful
  // length.
  EXPECT_EQ(record.compare(0, text.size(), text), 0);
  EXPECT_GT(text.size(), 200u);
}

// A file of known lines for the resume point.
class StartOffsetTest : public WatchVmLogTest {
 protected:
  // An override replaces the fixture's own SetUp, so it has to be called here for the base class's
  // preparations to take place.
  void SetUp() override {
    WatchVmLogTest::SetUp();
    // The lines cover the cases that matter for resuming: a plain one, one with CR LF, one far
    // longer than a stored value, a blank one and one without a line feed. They begin at offsets
    // 0, 32, 66, 5093 and 5094, and the file ends at 5124.
    lines = {"Mar  5 10:20:30 host tag: first\n", "Mar  5 10:20:31 host tag: second\r\n",
             "Mar  5 10:20:32 host tag: " + std::string(5000, 'l') + "\n", "\n", "Mar  5 10:20:33 host tag: last"};
    for (const std::string& line : lines) {
      starts.push_back(static_cast<off_t>(content.size()));
      content += line;
    }
    path = dir / "forwarded.log";
    testenv::WriteText(path, content);
  }

  // Writes the plain form by hand instead of calling LastMsgValue, so that tests can pair an
  // offset with a text that doesn't belong there. The text is not escaped.
  static std::string Value(off_t offset, const std::string& text) {
    char head[32];
    std::snprintf(head, sizeof head, "[0x%llx]", static_cast<unsigned long long>(offset));
    return head + text;
  }

  // Opens the file anew for each value, so no position is left over from the call before. The
  // check is an EXPECT because gtest's ASSERT macros return without a value and don't compile in a
  // function that returns one.
  off_t StartOffset(const std::string& value) {
    FILE* file = std::fopen(path.c_str(), "r");
    EXPECT_NE(file, nullptr);
    const off_t result = watch->GetStartOffset(file, value.c_str());
    std::fclose(file);
    return result;
  }

  std::vector<std::string> lines;
  // starts[i] is the offset of lines[i] in content. There is no entry for the end of the file,
  // which tests take from content.size().
  std::vector<off_t> starts;
  std::string content, path;
};

TEST_F(StartOffsetTest, ResumesAfterTheRememberedRecordOrFromTheBeginning) {
  const off_t end = static_cast<off_t>(content.size());
  // The bracketed offset counts towards the 1023 characters: "[0x42]" takes 6 and leaves 1017 for
  // the text. The line matches by that beginning, and the resume point must still lie after all of
  // its 5027 bytes.
  const std::string longText = lines[2].substr(0, 1023 - Value(starts[2], "").size());  // as the configuration keeps it
  struct Case { std::string value; off_t expected; const char* what; };
  const Case cases[] = {
      {Value(0, "Mar  5 10:20:30 host tag: first"), starts[1], "match"},
      {Value(starts[1], "Mar  5 10:20:31 host tag: second"), starts[2], "match before CR LF"},
      {Value(starts[1], "Mar  5 10:20:31"), starts[2], "prefix"},
      {Value(starts[2], longText), starts[3], "long line, text cut"},
      {Value(starts[4], "Mar  5 10:20:33 host tag: last"), end, "last line without line feed"},
      {Value(starts[1], "Mar  5 10:20:31 host tag: other"), 0, "differing line"},
      {Value(starts[1], lines[1] + "more"), 0, "text longer than the line"},
      {Value(starts[1] + 3, "Mar  5 10:20:31"), 0, "offset inside a line"},
      {Value(end + 100, "Mar  5 10:20:33"), 0, "file truncated below the offset"},
      {Value(0, ""), 0, "empty text: a file that held no line, its first record kept"},
      {Value(starts[3], ""), starts[4], "empty text: a blank line"},
      {Value(starts[1], ""), 0, "empty text: not a blank line there"},
      {Value(end, ""), 0, "empty text at the end"},
      {"", 0, "no value"},
  };
  // The stored text has to be the beginning of the line at its offset, and 0 means reading starts
  // from the beginning. An empty text would be the beginning of any line, so it counts as a match
  // just for a blank line.
  for (const Case& c : cases) EXPECT_EQ(StartOffset(c.value), c.expected) << c.what;
  FILE* file = std::fopen(path.c_str(), "r");
  EXPECT_EQ(watch->GetStartOffset(file, nullptr), 0);
  std::fclose(file);
  // A record that is no longer where it was, as after a truncation, is an expected outcome, so
  // none of the calls above may leave an error in the trace.
  EXPECT_EQ(Trace(), "");
}

// A value that can't be split and a stream without a position give -1. A read error gives 0
// instead, the same as a record that isn't found, and shows itself in the trace.
TEST_F(StartOffsetTest, Failures) {
  EXPECT_EQ(StartOffset("Mar  5 10:20:30 no value"), -1);
  EXPECT_EQ(Trace(), "Error (ExpandLastMsgInfo)\n");

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FILE* pipeRead = fdopen(fds[0], "r");
  // With the writing end closed, a read from the pipe would meet its end at once instead of
  // blocking the test.
  close(fds[1]);
  EXPECT_EQ(watch->GetStartOffset(pipeRead, "[0x0]Mar"), -1);  // no position on a pipe
  std::fclose(pipeRead);
  EXPECT_NE(Trace().find("Ftell error(GetStartOffset) \n"), std::string::npos);

  FILE* directory = std::fopen(dir.path().c_str(), "r");  // opens, but reading fails
  ASSERT_NE(directory, nullptr);
  EXPECT_EQ(watch->GetStartOffset(directory, "[0x0]Mar"), 0);
  std::fclose(directory);
  EXPECT_NE(Trace().find("fgets error(GetStartOffset) \n"), std::string::npos);
}

// Offsets past 2 GB, as a long-running forwarded file reaches them: the
// last line's value and the resume point after it.
TEST_F(WatchVmLogTest, FilesPastTwoGigabytes) {
  // One byte past 3 GB, so the offset fits neither a signed 32-bit integer nor a file of round
  // size. The tail is written one byte earlier because it begins with the line feed that ends the
  // line before.
  const off_t lineStart = 0xC0000001LL;
  const std::string path = dir / "big.log";
  const std::string tail = "\nMar  5 10:20:30 host tag: far\n";
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Writing far past the end of an empty file leaves a hole that reads as zero bytes and takes up
  // hardly any disk space on usual file systems. To a reader the hole is a single line of 3 GB in
  // front of the record.
  ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), lineStart - 1), static_cast<ssize_t>(tail.size()));
  close(fd);

  char value[1056] = "";
  ASSERT_TRUE(watch->SaveLastMsg(path.c_str(), value, sizeof value));
  EXPECT_STREQ(value, "[0xc0000001]Mar  5 10:20:30 host tag: far");
  FILE* file = std::fopen(path.c_str(), "r");
  ASSERT_NE(file, nullptr);
  // The tail's first byte lies before lineStart, hence the minus one: the record is 30 bytes long
  // and the resume point is 3221225473 + 30 = 3221225503.
  EXPECT_EQ(watch->GetStartOffset(file, value), lineStart + static_cast<off_t>(tail.size()) - 1);
  std::fclose(file);
}

// Reduces the comparison to three answers: -1 if the bookmark is missing or has no usable stamp, 1
// if the candidate is later than it, and 3 otherwise. A candidate of the same second, one without
// a stamp and a missing one all count as not later.
TEST_F(WatchVmLogTest, OverlapWithTheValidDateBookmark) {
  const std::string later = "Mar  5 10:20:31 host tag: later\n";
  const std::string same = "Mar  5 10:20:30 other tag: same second\n";
  const std::string earlier = "Mar  5 10:20:29 host tag: earlier\n";
  struct Case { const char* bookmark; const char* candidate; int expected; };
  const Case cases[] = {
      {"", nullptr, -1},                                        // none stored
      {"", later.c_str(), -1},
      {"[0x10]no stamp", nullptr, -1},
      {"[0x10]2012-03-05T10:20:30Z x", nullptr, 3},
      {"[0x10]Mar  5 10:20:30 host tag: x", nullptr, 3},
      {"[0x10]Mar  5 10:20:30 host tag: x", later.c_str(), 1},
      {"[0x10]Mar  5 10:20:30 host tag: x", same.c_str(), 3},
      {"[0x10]Mar  5 10:20:30 host tag: x", earlier.c_str(), 3},
      {"[0x10]Mar  5 10:20:30 host tag: x", "a continuation line\n", 3},
      {"[0x10]2012-03-05T10:20:30Z x", "2012-03-05T10:20:30.5Z same second\n", 3},
      {"[0x10]2012-03-05T10:20:30Z x", "2012-03-05T10:20:31Z later\n", 1},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(conf->SetVmaSyslogLastMsg(c.bookmark, KEY_DATE_VALID));
    EXPECT_EQ(watch->CheckOverlapMsg(c.candidate, "vmkernel.log_reform", nullptr), c.expected)
        << c.bookmark << " / " << (c.candidate ? c.candidate : "none");
  }
  const std::string trace = Trace();
  // The record without its line end: each trace line stays one line.
  auto shown = [](const std::string& record) { return "Overlap Msg : \"" + record.substr(0, record.size() - 1) + "\"\n"; };
  EXPECT_NE(trace.find(shown(same)), std::string::npos);
  EXPECT_NE(trace.find(shown(earlier)), std::string::npos);
  EXPECT_NE(trace.find(shown("2012-03-05T10:20:30.5Z same second\n")), std::string::npos);
  EXPECT_EQ(trace.find("Overlap Msg : \"" + later), std::string::npos);
  // The continuation line gives 3 like the overlapping records, but it has no stamp that could be
  // compared, so it isn't traced as an overlap.
  EXPECT_EQ(trace.find("Overlap Msg : \"a continuation"), std::string::npos);

  // A stored value without brackets gives the same -1 as no value at all. The trace line is what
  // tells the two apart.
  ASSERT_TRUE(conf->SetVmaSyslogLastMsg("Mar  5 10:20:30 no brackets", KEY_DATE_VALID));
  EXPECT_EQ(watch->CheckOverlapMsg(later.c_str(), nullptr, nullptr), -1);
  EXPECT_NE(Trace().find("Error (ExpandLastMsgInfo)\n"), std::string::npos);
}

// The position is that of the first character after the stamp, host, tag and the blanks or tabs
// behind them: 15 + 1 + 5 + 1 + 9 + 1 = 32 for the full record. If the record ends before that,
// the result is the length given. A record that doesn't begin with a month name gives 0, so its
// whole text counts as the body; "mar" shows that case matters.
TEST(MsgBodyPos, AfterStampHostAndTag) {
  struct Case { const char* record; int length; int expected; };
  const char* full = "Mar  5 10:20:30 esxi5 vmkernel: text";
  const Case cases[] = {
      {full, 36, 32},
      {"Mar  5 10:20:30\tesxi5\t\tvmkernel:\t text\n", 39, 34},
      {"Mar  5 10:20:30 esxi5 vmkernel:", 31, 31},
      {"Mar  5 10:20:30 esxi5", 21, 21},
      {full, 25, 25},                         // never beyond the length given
      {"Mar  5", 6, 6},                       // shorter than a stamp
      {"2012-03-05T10:20:30Z esxi5 tag: text", 36, 0},
      {"mar  5 10:20:30 esxi5 vmkernel: text", 36, 0},
      {full, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CWatchVmLog::GetMsgBodyPos(c.record, c.length), c.expected) << c.record;
  EXPECT_EQ(CWatchVmLog::GetMsgBodyPos(nullptr, 5), 0);
}

// The ranges don't depend on each other, so Feb 31 passes, and seconds may go up to 99. Each
// refused date has a single field just outside its range, so a failure points at one limit. The
// values stand in the order year, month, day, hour, minute, second.
TEST(DateValidity, Ranges) {
  struct Case { RecordDate date; int expected; };
  const Case cases[] = {
      {{2000, 1, 1, 0, 0, 0}, 0},    {{2100, 12, 31, 23, 59, 99}, 0}, {{2012, 2, 31, 0, 0, 0}, 0},
      {{1999, 12, 31, 23, 59, 59}, -1}, {{2101, 1, 1, 0, 0, 0}, -1},  {{2012, 0, 1, 0, 0, 0}, -1},
      {{2012, 13, 1, 0, 0, 0}, -1},  {{2012, 1, 0, 0, 0, 0}, -1},     {{2012, 1, 32, 0, 0, 0}, -1},
      {{2012, 1, 1, 24, 0, 0}, -1},  {{2012, 1, 1, 0, 60, 0}, -1},    {{2012, 1, 1, 0, 0, 100}, -1},
      {{2012, 1, 1, -1, 0, 0}, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CWatchVmLog::CheckDateValidity(c.date), c.expected)
        << c.date.year << "-" << c.date.month << "-" << c.date.day << " " << c.date.hour << ":" << c.date.minute
        << ":" << c.date.second;
  }
}

}  // namespace
