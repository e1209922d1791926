// Fuzz target of Calvetor's line format (formatLine) in both date modes.
// The line is a heap block of exactly its length and the output one of
// exactly length + kMaxAddedBytes, so AddressSanitizer sees any read past
// the line or write past the output. The bytes written must equal those of
// a reference built from the C library: strtoll for the six numbers and
// snprintf with "%s %2lld %02lld:%02lld:%02lld %s %s:" for the stamp in
// "date-traditional", the fixed stamp positions in "none"; a line that ends
// inside its date fields, or inside an ISO stamp, is copied unchanged.
//
// Input (FuzzedDataProvider): the date mode from the last byte; the rest is
// the line.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "LineFormat.h"
#include "ReformatterLimits.h"

namespace {

constexpr char kInsertedWords[] = " esxi5 vmkernel:";

const char* MonthName(long long month) {
  static const char* const kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return month >= 1 && month <= 12 ? kNames[month - 1] : "???";
}

// Index of the first white space (C locale) at or after from, or the end.
size_t MessageStart(const std::string& line, size_t from) {
  while (from < line.size() && !std::isspace(static_cast<unsigned char>(line[from]))) ++from;
  return from;
}

std::string ReferenceTraditional(const std::string& line) {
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

std::string ReferenceNone(const std::string& line) {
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

[[noreturn]] void Fail(const char* what, const std::string& line, const std::string& got,
                       const std::string& expected) {
  std::fprintf(stderr, "formatLine: %s\n  line     \"%s\"\n  got      \"%s\"\n  expected \"%s\"\n", what, line.c_str(),
               got.c_str(), expected.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const DateMode mode = in.ConsumeBool() ? DateMode::kNone : DateMode::kTraditional;
  const std::string line = in.ConsumeRemainingBytesAsString();

  std::unique_ptr<char[]> exactLine(new char[line.size()]);
  std::memcpy(exactLine.get(), line.data(), line.size());
  const size_t outSize = line.size() + ReformatterLimits::kMaxAddedBytes;
  std::unique_ptr<char[]> out(new char[outSize]);
  const size_t written = formatLine(exactLine.get(), line.size(), mode, out.get());
  if (written > outSize) Fail("wrote past its output", line, "", "");
  const std::string got(out.get(), written);
  const std::string expected = mode == DateMode::kNone ? ReferenceNone(line) : ReferenceTraditional(line);
  if (got != expected) Fail(mode == DateMode::kNone ? "mode none" : "mode date-traditional", line, got, expected);
  return 0;
}
