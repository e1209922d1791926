// Rewriting of one vmkernel log line into a syslog line, in both date modes.
//
// "date-traditional" reads six decimal numbers from the start of the line by
// the rules of the standard string-to-long conversion (64-bit here on every
// platform, so that both builds write the same bytes), each read one character
// after the previous one ended, and writes them as "Mmm dd hh:mm:ss". "none"
// recognises a traditional or an ISO stamp at fixed positions and keeps it.
// Either way the message part, from the first white space after the stamp,
// is copied unchanged.
//
// The usual stamp, "YYYY-MM-DDThh:mm:ss" with digits where the pattern has
// them, takes a short path that reads its digits at fixed places; every other
// line is read by the general rules. Both give the same bytes for such a
// stamp: each of its numbers starts at a digit, so no blanks or sign are
// skipped, and ends at the non-digit that follows it.
#include "LineFormat.h"

#include <cstdint>
#include <cstring>

#include "ReformatterLimits.h"

namespace {

// White space as the C locale's isspace() knows it.
inline bool isWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct NumberReading {
  int64_t value;
  size_t end;  // index just after the number; the start when there are no digits
};

// Reads a number from line[start, length) like strtol(…, 10): leading white
// space, an optional sign, decimal digits; saturates at the 64-bit limits.
NumberReading readNumber(const char* line, size_t start, size_t length) {
  size_t i = start;
  while (i < length && isWhiteSpace(line[i])) ++i;
  bool negative = false;
  if (i < length && (line[i] == '+' || line[i] == '-')) {
    negative = line[i] == '-';
    ++i;
  }
  if (i >= length || !isDigit(line[i])) return {0, start};
  // Accumulate as a negative number: its range holds the magnitude of both limits.
  int64_t value = 0;
  bool saturated = false;
  for (; i < length && isDigit(line[i]); ++i) {
    const int digit = line[i] - '0';
    if (value < (INT64_MIN + digit) / 10) saturated = true;
    if (!saturated) value = value * 10 - digit;
  }
  if (saturated) return {negative ? INT64_MIN : INT64_MAX, i};
  if (negative) return {value, i};
  return {value == INT64_MIN ? INT64_MAX : -value, i};
}

// Month abbreviation of the month table, three characters; every number
// outside 1 to 12 is "???".
char* appendMonth(char* out, int64_t month) {
  static const char kNames[] = "???JanFebMarAprMayJunJulAugSepOctNovDec";
  const size_t index = month >= 1 && month <= 12 ? static_cast<size_t>(month) : 0;
  std::memcpy(out, kNames + 3 * index, 3);
  return out + 3;
}

template <size_t N>
char* appendText(char* out, const char (&text)[N]) {
  std::memcpy(out, text, N - 1);
  return out + N - 1;
}

// Writes value as printf("%2" PRId64) (pad ' ') or printf("%02" PRId64) (pad '0').
char* appendNumber2(char* out, int64_t value, char pad) {
  if (value >= 0 && value < 10) {
    *out++ = pad;
    *out++ = static_cast<char>('0' + value);
    return out;
  }
  if (value >= 10 && value < 100) {
    *out++ = static_cast<char>('0' + value / 10);
    *out++ = static_cast<char>('0' + value % 10);
    return out;
  }
  // Three characters or more (or a sign): no padding applies.
  char digits[24];
  size_t count = 0;
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *out++ = '-';
  while (count > 0) *out++ = digits[--count];
  return out;
}

// Appends " esxi5 vmkernel:" and the message part line[from, length).
size_t finishLine(char* out, char* cursor, const char* line, size_t from, size_t length) {
  *cursor++ = ' ';
  cursor = appendText(cursor, ReformatterLimits::kHostWord);
  *cursor++ = ' ';
  cursor = appendText(cursor, ReformatterLimits::kTagWord);
  *cursor++ = ':';
  std::memcpy(cursor, line + from, length - from);
  return static_cast<size_t>(cursor - out) + (length - from);
}

size_t copyUnchanged(const char* line, size_t length, char* out) {
  std::memcpy(out, line, length);
  return length;
}

size_t skipToWhiteSpace(const char* line, size_t from, size_t length) {
  while (from < length && !isWhiteSpace(line[from])) ++from;
  return from;
}

// A machine word of text, for testing its bytes all at once: eight bytes in
// the 64-bit build, four in the 32-bit one.
using Word = uintptr_t;
constexpr Word kEachByte = ~Word{0} / 0xff;  // 0x01 in every byte

inline Word loadWord(const char* at) {
  Word bytes;
  std::memcpy(&bytes, at, sizeof bytes);
  return bytes;
}

// For each byte of a word: its top bit set when the byte is a decimal digit,
// every other bit clear. No sum carries into the next byte: the bytes' top
// bits are cleared first, and 0x7f + 0x50 < 0x100.
inline Word digitBits(Word bytes) {
  const Word low = bytes & (0x7f * kEachByte);
  const Word fromZero = low + (0x80 - '0') * kEachByte;      // top bit: low >= '0'
  const Word pastNine = low + (0x80 - '9' - 1) * kEachByte;  // top bit: low > '9'
  return fromZero & ~pastNine & ~bytes & (0x80 * kEachByte);
}

// For each byte of a word: its top bit set when the byte is white space
// (isWhiteSpace), every other bit clear.
inline Word whiteSpaceBits(Word bytes) {
  const Word low = bytes & (0x7f * kEachByte);
  const Word notBlank = (low ^ (' ' * kEachByte)) + 0x7f * kEachByte;  // top bit: low != ' '
  const Word fromTab = low + (0x80 - '\t') * kEachByte;                // top bit: low >= '\t'
  const Word pastReturn = low + (0x80 - '\r' - 1) * kEachByte;         // top bit: low > '\r'
  return (~notBlank | (fromTab & ~pastReturn)) & ~bytes & (0x80 * kEachByte);
}

// True when every byte of text[0, n) is of the same kind (by bitsOf) as the
// byte at its place in pattern; n is at least a word. Tested a word at a
// time, the last word ending at n.
template <Word (*bitsOf)(Word)>
bool sameKinds(const char* text, const char* pattern, size_t n) {
  for (size_t at = 0; at < n; at += sizeof(Word)) {
    const size_t from = at + sizeof(Word) <= n ? at : n - sizeof(Word);
    if (bitsOf(loadWord(text + from)) != bitsOf(loadWord(pattern + from))) return false;
  }
  return true;
}

// The usual stamp and the character after it, with a digit wherever one
// must stand and a non-digit wherever one must not.
constexpr char kUsualStamp[] = "1111-11-11T11:11:11.";
constexpr size_t kUsualStampPlaces = sizeof kUsualStamp - 1;
constexpr size_t kIsoStampPlaces = kUsualStampPlaces - 1;  // YYYY-MM-DDThh:mm:ss

// The usual end of an ISO stamp: seconds, milliseconds and a zone letter,
// then the white space where the message part starts. Only where white space
// stands is compared.
constexpr char kUsualStampEnd[] = "11.111Z ";
constexpr size_t kUsualStampEndPlaces = sizeof kUsualStampEnd - 1;
constexpr size_t kUsualStampEndAt = 17;
constexpr size_t kUsualMessageAt = kUsualStampEndAt + kUsualStampEndPlaces - 1;

// Where the message part of a line with an ISO stamp starts: the first white
// space from place 19 on, just after the seconds.
size_t messageAfterIsoStamp(const char* line, size_t length) {
  if (length > kUsualMessageAt &&
      sameKinds<whiteSpaceBits>(line + kUsualStampEndAt, kUsualStampEnd, kUsualStampEndPlaces)) {
    return kUsualMessageAt;
  }
  return skipToWhiteSpace(line, kIsoStampPlaces, length);
}

// True when the line starts with the usual stamp and its year is not 0 (the
// general rules decide every other line).
bool hasUsualStamp(const char* line, size_t length) {
  return length >= kUsualStampPlaces && sameKinds<digitBits>(line, kUsualStamp, kUsualStampPlaces) &&
         std::memcmp(line, "0000", 4) != 0;
}

// Writes the usual stamp as "Mmm dd hh:mm:ss". Its two-digit numbers print
// as their own digits ("%02d"), the day's leading zero as a blank ("%2d").
char* appendUsualStamp(const char* line, char* out) {
  out = appendMonth(out, (line[5] - '0') * 10 + (line[6] - '0'));
  out[0] = ' ';
  out[1] = line[8] == '0' ? ' ' : line[8];
  out[2] = line[9];
  out[3] = ' ';
  std::memcpy(out + 4, line + 11, 8);  // hh?mm?ss
  out[6] = ':';
  out[9] = ':';
  return out + 12;
}

size_t formatTraditional(const char* line, size_t length, char* out) {
  if (hasUsualStamp(line, length)) {
    return finishLine(out, appendUsualStamp(line, out), line, messageAfterIsoStamp(line, length), length);
  }
  NumberReading field[6];
  field[0] = readNumber(line, 0, length);
  if (field[0].value == 0) return copyUnchanged(line, length, out);
  for (int i = 1; i < 6; ++i) {
    const size_t start = field[i - 1].end + 1;
    // The line ends inside its date or time fields: nothing to convert.
    if (start >= length) return copyUnchanged(line, length, out);
    field[i] = readNumber(line, start, length);
  }
  const size_t message = skipToWhiteSpace(line, field[5].end, length);
  char* cursor = appendMonth(out, field[1].value);
  *cursor++ = ' ';
  cursor = appendNumber2(cursor, field[2].value, ' ');
  *cursor++ = ' ';
  cursor = appendNumber2(cursor, field[3].value, '0');
  *cursor++ = ':';
  cursor = appendNumber2(cursor, field[4].value, '0');
  *cursor++ = ':';
  cursor = appendNumber2(cursor, field[5].value, '0');
  return finishLine(out, cursor, line, message, length);
}

// Index where the stamp of a line ends, or 0 when the line has none.
size_t stampEnd(const char* line, size_t length) {
  if (length >= 16 && line[3] == ' ' && line[6] == ' ' && line[15] == ' ' && line[9] == ':' && line[12] == ':') {
    return 16;  // Mmm dd hh:mm:ss followed by a blank
  }
  if (length >= kIsoStampPlaces && line[4] == '-' && line[7] == '-' && line[10] == 'T' && line[13] == ':' &&
      line[16] == ':') {
    return kIsoStampPlaces;  // YYYY-MM-DDThh:mm:ss
  }
  return 0;
}

size_t formatNone(const char* line, size_t length, char* out) {
  const size_t end = stampEnd(line, length);
  if (end == 0) return copyUnchanged(line, length, out);
  // The line feed falls inside the seconds of an ISO stamp: the stamp is cut.
  if (end == length && line[length - 1] == '\n') return copyUnchanged(line, length, out);
  const size_t message =
      end == kIsoStampPlaces ? messageAfterIsoStamp(line, length) : skipToWhiteSpace(line, end, length);
  std::memcpy(out, line, message);  // the prefix, kept whole
  return finishLine(out, out + message, line, message, length);
}

}  // namespace

size_t formatLine(const char* line, size_t length, DateMode mode, char* out) {
  if (length == 0) return 0;
  if (mode == DateMode::kTraditional) return formatTraditional(line, length, out);
  return formatNone(line, length, out);
}
