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

#include "../reformatter/LineReference.h"
#include "LineFormat.h"
#include "ReformatterLimits.h"

namespace {

using calvetortest::ReferenceNone;
using calvetortest::ReferenceTraditional;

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
