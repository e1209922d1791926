// One line in, one line out: the stamp readings of both date modes, lines
// that are copied unchanged, and bad input (cut stamps, binary bytes, huge
// numbers) formatted without reading or writing outside the given buffers.
// Lines near the usual ISO stamp, which has a short path of its own, are
// compared with a reference built from the C library.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "LineFormat.h"
#include "LineReference.h"
#include "ReformatterLimits.h"

namespace {

// Formats from an exactly sized copy of the line into an exactly sized output
// buffer, so that the sanitizer build catches any access outside either.
std::string Format(const std::string& line, DateMode mode) {
  std::vector<char> in(line.begin(), line.end());
  std::vector<char> out(line.size() + ReformatterLimits::kMaxAddedBytes);
  const size_t length = formatLine(in.data(), in.size(), mode, out.data());
  EXPECT_LE(length, out.size());
  return std::string(out.data(), length);
}

// A string of every byte of a literal, zero bytes included.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

struct LineCase {
  const char* why;
  std::string in;
  std::string out;  // empty: the line is copied unchanged
};

void ExpectCases(const std::vector<LineCase>& cases, DateMode mode) {
  for (const LineCase& c : cases) {
    EXPECT_EQ(Format(c.in, mode), c.out.empty() ? c.in : c.out) << c.why;
  }
}

TEST(LineFormat, DateTraditional) {
  const std::string kMax = "9223372036854775807";
  ExpectCases({
      {"iso stamp", "2012-03-05T10:20:30.123Z cpu1:4096)text\n", "Mar  5 10:20:30 esxi5 vmkernel: cpu1:4096)text\n"},
      {"two-digit day, zero-padded hour", "2012-12-25T07:08:09.000Z x\n", "Dec 25 07:08:09 esxi5 vmkernel: x\n"},
      {"month 0", "2012-00-05T10:20:30.1Z m\n", "???  5 10:20:30 esxi5 vmkernel: m\n"},
      {"month 13", "2012-13-05T10:20:30.1Z m\n", "???  5 10:20:30 esxi5 vmkernel: m\n"},
      {"tab ends the stamp", "2012-03-05T10:20:30.123Z\tmsg\n", "Mar  5 10:20:30 esxi5 vmkernel:\tmsg\n"},
      {"blanks, sign, other separators", "  +2012/3/5 1:2:3 msg\n", "Mar  5 01:02:03 esxi5 vmkernel: msg\n"},
      {"leading zeros", "0012-03-05T10:20:30Z x\n", "Mar  5 10:20:30 esxi5 vmkernel: x\n"},
      {"values as read", "2012-03-123T-5:7:99999Z y\n", "Mar 123 -5:07:99999 esxi5 vmkernel: y\n"},
      {"missing fields read as 0", "2012-03-05 hello world\n", "Mar  5 00:00:00 esxi5 vmkernel: world\n"},
      {"empty seconds", "2012-03-05T10:20:\n", "Mar  5 10:20:00 esxi5 vmkernel:\n"},
      {"huge numbers saturate", "99999999999999999999999-1-99999999999999999999T1:1:1 x\n",
       "Jan " + kMax + " 01:01:01 esxi5 vmkernel: x\n"},
      {"binary message bytes", Bytes("2012-03-05T10:20:30Z \0\xff\x01tail\n"),
       Bytes("Mar  5 10:20:30 esxi5 vmkernel: \0\xff\x01tail\n")},
      {"last line without feed", "2012-03-05T10:20:30.123Z", "Mar  5 10:20:30 esxi5 vmkernel:"},
      {"lone 0", "0 cpu\n", ""},
      {"zero year", "000-01-01T00:00:00Z x\n", ""},
      {"letter first", "abc 2012-03-05T10:20:30Z\n", ""},
      {"minus without digit", "-x 2012\n", ""},
      {"blank line", "\n", ""},
      {"cut after minutes", "2012-03-05T10:20\n", ""},
      {"cut after year", "2012\n", ""},
      {"cut, no feed", "2012-03-05T10", ""},
      {"binary line", Bytes("\0\x01\x02\xfe\n"), ""},
  }, DateMode::kTraditional);
}

TEST(LineFormat, NoneKeepsTheStamp) {
  const std::string longPrefix = "2012-03-05T10:20:30" + std::string(3000, 'x');
  ExpectCases({
      {"iso stamp", "2012-03-05T10:20:30.123Z cpu1:4096)text\n",
       "2012-03-05T10:20:30.123Z esxi5 vmkernel: cpu1:4096)text\n"},
      {"traditional stamp keeps its first word", "Mar  5 10:20:30 host text\n",
       "Mar  5 10:20:30 host esxi5 vmkernel: text\n"},
      {"crlf", "2012-03-05T10:20:30.1Z msg\r\n", "2012-03-05T10:20:30.1Z esxi5 vmkernel: msg\r\n"},
      {"no white space, no feed", "2012-03-05T10:20:30.123Z", "2012-03-05T10:20:30.123Z esxi5 vmkernel:"},
      {"stamp then feed", "2012-03-05T10:20:30\n", "2012-03-05T10:20:30 esxi5 vmkernel:\n"},
      {"prefix longer than 1023 kept whole", longPrefix + " msg\n", longPrefix + " esxi5 vmkernel: msg\n"},
      {"shorter than 16", "Mar  5 10:20:3\n", ""},
      {"16 with the feed at 15", "Mar  5 10:20:30\n", ""},
      {"other separators", "2012/03/05 10:20:30 x\n", ""},
      {"feed inside the seconds", "2012-03-05T10:20:3\n", ""},
      {"no stamp", "a line without a stamp\n", ""},
      {"blank line", "\n", ""},
      {"binary line", Bytes("\0\x01\x02\xfe\n"), ""},
  }, DateMode::kNone);
}

// Every cut of realistic and hostile lines, in both modes: nothing is read or
// written outside the buffers (checked by the sanitizer build), and a cut line
// never grows by more than the reserve.
TEST(LineFormat, EveryCutOfALineStaysInBounds) {
  const std::vector<std::string> lines = {
      "2012-03-05T10:20:30.123Z cpu1:4096)text\n",
      "Mar  5 10:20:30 host text\n",
      "-9223372036854775808 -9223372036854775808 -9223372036854775808 -9223372036854775808 "
      "-9223372036854775808 -9223372036854775808 m\n",
      "1 2 3 4 5 6\n",
      "   \t  \n",
  };
  for (const std::string& line : lines) {
    for (size_t cut = 0; cut <= line.size(); ++cut) {
      for (DateMode mode : {DateMode::kTraditional, DateMode::kNone}) {
        const std::string out = Format(line.substr(0, cut), mode);
        EXPECT_LE(out.size(), cut + ReformatterLimits::kMaxAddedBytes);
      }
    }
  }
}

TEST(LineFormat, RandomStampLikeBytesStayInBounds) {
  const std::string alphabet = Bytes("0123456789-+:T. \t\nZ\r\0\xff" "a");
  std::mt19937 random(12345);
  for (int i = 0; i < 20000; ++i) {
    std::string line(random() % 40, ' ');
    for (char& c : line) c = alphabet[random() % alphabet.size()];
    Format(line, DateMode::kTraditional);
    Format(line, DateMode::kNone);
  }
}

// --- the usual stamp's short paths against the reference, in both modes ---

using calvetortest::ReferenceNone;
using calvetortest::ReferenceTraditional;

void ExpectAsReference(const std::string& line) {
  EXPECT_EQ(Format(line, DateMode::kTraditional), ReferenceTraditional(line)) << ::testing::PrintToString(line);
  EXPECT_EQ(Format(line, DateMode::kNone), ReferenceNone(line)) << "none: " << ::testing::PrintToString(line);
}

const std::string kUsualLine = "2012-03-05T10:20:30.123Z cpu1:4096)text\n";

TEST(LineFormatUsualStamp, OddLinesAsTheReference) {
  const std::vector<std::string> lines = {
      kUsualLine,
      "2012-03-05T10:20:30.123Z",                  // no line feed
      "2012-03-05T10:20:30.123Z\r\n",              // carriage return ends the stamp
      "2012-03-05T10:20:30Z\n",                    // feed right after the zone
      "2012-03-05T10:20:30\n",                     // feed right after the seconds
      "2012-03-05T10:20:30 ",                      // blank right after the seconds
      "2012-03-05T10:20:30",                       // cut after the seconds
      "2012-03-05T10:20:3",                        // short seconds, cut
      "2012-03-05T10:20:3 x\n",                    // one-digit seconds
      "2012-3-05T10:20:30.123Z x\n",               // one-digit month
      "2012-03-05T10:20:301.123Z x\n",             // three-digit seconds
      "20120-03-05T10:20:30.123Z x\n",             // five-digit year
      "0000-03-05T10:20:30.123Z x\n",              // year 0
      "0001-03-05T10:20:30.123Z x\n",              // year 1
      "2012-00-00T00:00:00.000Z x\n",              // zeros everywhere but the year
      "2012-13-99T99:99:99.999Z x\n",              // every number past its range
      "2012--3-05T10:20:30.123Z x\n",              // a sign in the month
      "2012-+3-05T10:20:30.123Z x\n",
      "2012- 3-05T10:20:30.123Z x\n",              // a blank in the month
      "2012-03-05T10:20:30.1234567890Z x\n",       // long fraction
      "2012-03-05T10:20:30.123Zcpu1:4096)text\n",  // no white space after the zone
      "2012-03-05T10:20:30.123Z\tcpu\n",           // tab after the zone
      "2012-03-05T10:20:30.123Z\vcpu\n",           // vertical tab after the zone
      "2012-03-05T10:20:30.12 Z x\n",              // white space inside the fraction
      Bytes("2012-03-05T10:20:30.123Z \0\xff\n"),  // zero and high bytes in the message
      Bytes("2012-03-05T10:20:30\0" "123Z x\n"),       // zero byte after the seconds
      Bytes("2012-03-05\0" "10:20:30.123Z x\n"),   // zero byte as a separator
      "\xb2\xb0\xb1\xb2-03-05T10:20:30.123Z x\n",       // digits with the top bit set
      "2012-03-05T10:20:30.123Z " + std::string(100000, 'm') + "\n",  // long line
  };
  for (const std::string& line : lines) ExpectAsReference(line);
}

// Every byte value at every place of the stamp and the white space after it,
// in a whole line and in the line cut just after that place.
TEST(LineFormatUsualStamp, EveryByteAtEveryPlace) {
  for (size_t place = 0; place < 26; ++place) {
    for (int value = 0; value < 256; ++value) {
      std::string line = kUsualLine;
      line[place] = static_cast<char>(value);
      ExpectAsReference(line);
      ExpectAsReference(line.substr(0, place + 1));
    }
  }
}

// Seeded random changes to a usual line: a few places set to bytes that
// matter to the stamp (digits, signs, white space, separators, zero, high
// bytes), then the line cut anywhere or kept whole.
TEST(LineFormatUsualStamp, RandomChangesAsTheReference) {
  const std::string alphabet = Bytes("0123456789+- \t\n\r\v\f:.TZ\0\x80\xb0\xff");
  std::mt19937 random(20120305);
  for (int i = 0; i < 50000; ++i) {
    std::string line = kUsualLine;
    for (int changes = 1 + static_cast<int>(random() % 3); changes > 0; --changes) {
      line[random() % 27] = alphabet[random() % alphabet.size()];
    }
    if (random() % 2 == 0) line.resize(random() % (line.size() + 1));
    ExpectAsReference(line);
  }
}

}  // namespace
