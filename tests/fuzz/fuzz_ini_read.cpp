// Fuzz target of the daemon's INI reader CIniFileCntl::ReadKey: arbitrary
// file bytes (binary, CRLF, lines far beyond a piece, headers without "]",
// lines without "=", repeated keys and sections) and an arbitrary section
// and key. It must not crash or leave its buffer, and a value it finds is
// one line, stripped, at most 1023 characters, with the length it reports.
//
// Input (FuzzedDataProvider): section and key from the front, each ended by
// "\" and another byte ("\\" stands for "\"); then the two bytes of
// ConsumeFileBytes; the rest is the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CIniFileCntl.h"
#include "FuzzScratch.h"

namespace {

constexpr size_t kMaxNameChars = 300;

[[noreturn]] void Fail(const char* what, int length) {
  std::fprintf(stderr, "ReadKey: %s (length %d)\n", what, length);
  std::abort();
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string section = in.ConsumeRandomLengthString(kMaxNameChars);
  const std::string key = in.ConsumeRandomLengthString(kMaxNameChars);
  const std::string path = fuzzscratch::Path("Quorvand.conf");
  fuzzscratch::WriteFile(path, fuzzscratch::ConsumeFileBytes(in));

  CIniFileCntl ini(path.c_str());
  int length = -1;
  const char* value = ini.ReadKey(section.c_str(), key.c_str(), &length);
  if (value == nullptr) {
    if (length != 0) Fail("no value but a length", length);
    return 0;
  }
  const size_t actual = std::strlen(value);
  if (actual != static_cast<size_t>(length)) Fail("length is not the value's", length);
  if (actual >= static_cast<size_t>(CIniFileCntl::kValueBufferSize)) Fail("value beyond its buffer", length);
  if (std::strpbrk(value, "\r\n") != nullptr) Fail("line break in the value", length);
  if (actual > 0 && (IsBlank(value[0]) || IsBlank(value[actual - 1]))) Fail("value not stripped", length);
  return 0;
}
