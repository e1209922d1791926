// The reference of Calvetor's line format, built from the C library, for
// the unit tests and the fuzz target alike: strtoll for the six numbers of
// "date-traditional" (each read one character after the previous one ended;
// a zero byte ends a number as the line's end does) and snprintf with
// "%s %2lld %02lld:%02lld:%02lld %s %s:" for its stamp; the fixed stamp
// positions for "none". A line that ends inside its date fields, or inside
// an ISO stamp, is copied unchanged.
#ifndef TESTS_REFORMATTER_LINE_REFERENCE_H
#define TESTS_REFORMATTER_LINE_REFERENCE_H

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ReformatterLimits.h"

namespace calvetortest {

inline constexpr char kInsertedWords[] = " esxi5 vmkernel:";

inline const char* MonthName(long long month) {
  static const char* const kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return month >= 1 && month <= 12 ? kNames[month - 1] : "???";
}

// Index of the first white space (C locale) at or after from, or the end.
inline size_t MessageStart(const std::string& line, size_t from) {
  while (from < line.size() && !std::isspace(static_cast<unsigned char>(line[from]))) ++from;
  return from;
}

inline std::string ReferenceTraditional(const std::string& line) {
  const char* text = line.c_str();  // a zero byte stops a number as the line's end does
  char* end = nullptr;
  long long field[6];
  field[0] = std::strtoll(text, &end, 10);
  if (field[0] == 0) return line;
  for (int i = 1; i < 6; ++i) {
    const size_t start = static_cast<size_t>(end - text) + 1;
    if (start >= line.size()) return line;
    field[i] = std::strtoll(text + start, &end, 10);
  }
  char stamp[256];
  std::snprintf(stamp, sizeof stamp, "%s %2lld %02lld:%02lld:%02lld %s %s:", MonthName(field[1]), field[2], field[3],
                field[4], field[5], ReformatterLimits::kHostWord, ReformatterLimits::kTagWord);
  return stamp + line.substr(MessageStart(line, static_cast<size_t>(end - text)));
}

inline std::string ReferenceNone(const std::string& line) {
  const size_t n = line.size();
  size_t stampEnd = 0;
  if (n >= 16 && line[3] == ' ' && line[6] == ' ' && line[15] == ' ' && line[9] == ':' && line[12] == ':') {
    stampEnd = 16;
  } else if (n >= 19 && line[4] == '-' && line[7] == '-' && line[10] == 'T' && line[13] == ':' && line[16] == ':') {
    stampEnd = 19;
  }
  if (stampEnd == 0 || (stampEnd == n && line[n - 1] == '\n')) return line;
  const size_t message = MessageStart(line, stampEnd);
  return line.substr(0, message) + kInsertedWords + line.substr(message);
}

}  // namespace calvetortest

#endif
