// Rewriting of one vmkernel log line into a syslog line, in both date modes.
//
// "date-traditional" reads six decimal numbers from the start of the line by
// the rules of the standard string-to-long conversion (64-bit here on every
// platform, so that both builds write the same bytes), each read one character
// after the previous one ended, and writes them as "Mmm dd hh:mm:ss". "none"
// recognises a traditional or an ISO stamp at fixed positions and keeps it.
// Either way the message part, from the first white space after the stamp,
// is copied unchanged.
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

// Month abbreviation of the month table; every number outside 1 to 12 is "???".
const char* monthName(int64_t month) {
  static const char* const kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (month < 1 || month > 12) return "???";
  return kNames[month - 1];
}

char* appendText(char* out, const char* text) {
  const size_t length = std::strlen(text);
  std::memcpy(out, text, length);
  return out + length;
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

size_t formatTraditional(const char* line, size_t length, char* out) {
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
  char* cursor = appendText(out, monthName(field[1].value));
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
  if (length >= 19 && line[4] == '-' && line[7] == '-' && line[10] == 'T' && line[13] == ':' && line[16] == ':') {
    return 19;  // YYYY-MM-DDThh:mm:ss
  }
  return 0;
}

size_t formatNone(const char* line, size_t length, char* out) {
  const size_t end = stampEnd(line, length);
  if (end == 0) return copyUnchanged(line, length, out);
  // The line feed falls inside the seconds of an ISO stamp: the stamp is cut.
  if (end == length && line[length - 1] == '\n') return copyUnchanged(line, length, out);
  const size_t message = skipToWhiteSpace(line, end, length);
  std::memcpy(out, line, message);  // the prefix, kept whole
  return finishLine(out, out + message, line, message, length);
}

}  // namespace

size_t formatLine(const char* line, size_t length, DateMode mode, char* out) {
  if (length == 0) return 0;
  if (mode == DateMode::kTraditional) return formatTraditional(line, length, out);
  return formatNone(line, length, out);
}
