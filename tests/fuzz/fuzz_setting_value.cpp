// Fuzz target of the settings reader GetSettingValue: arbitrary file bytes
// (binary, CRLF, lines far beyond a piece, headers without "]", lines
// without "=", repeated keys), section, key and buffer size. It must not
// crash or touch memory outside its buffer (the buffer is a heap block of
// exactly the size given, so AddressSanitizer sees any overrun), and its
// result must describe what it left there: the length of a terminated,
// stripped, single-line value, or -1 only for a buffer of size 0.
//
// Input (FuzzedDataProvider): section and key from the front, each ended by
// "\" and another byte ("\\" stands for "\"); the buffer size from the last
// two bytes, then the two bytes of ConsumeFileBytes; the rest is the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzScratch.h"
#include "SettingValue.h"

namespace {

// Longest section and key tried: beyond the 255 characters a name may have.
constexpr size_t kMaxNameChars = 300;
constexpr size_t kMaxBufferBytes = 2 * kSettingLineChars;

[[noreturn]] void Fail(const char* what, int result) {
  std::fprintf(stderr, "GetSettingValue: %s (result %d)\n", what, result);
  std::abort();
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void CheckValue(const char* buffer, size_t bufferSize, int result) {
  if (bufferSize == 0) {
    if (result != -1) Fail("buffer of size 0 accepted", result);
    return;
  }
  if (result < 0 || static_cast<size_t>(result) >= bufferSize) Fail("result outside the buffer", result);
  if (std::memchr(buffer, '\0', bufferSize) == nullptr) Fail("value not terminated", result);
  const size_t length = std::strlen(buffer);
  if (length != static_cast<size_t>(result)) Fail("result is not the value's length", result);
  if (std::strpbrk(buffer, "\r\n") != nullptr) Fail("line break in the value", result);
  if (length > 0 && (IsBlank(buffer[0]) || IsBlank(buffer[length - 1]))) Fail("value not stripped", result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string section = in.ConsumeRandomLengthString(kMaxNameChars);
  const std::string key = in.ConsumeRandomLengthString(kMaxNameChars);
  const size_t bufferSize = in.ConsumeIntegralInRange<size_t>(0, kMaxBufferBytes);
  const std::string path = fuzzscratch::Path("settings.conf");
  fuzzscratch::WriteFile(path, fuzzscratch::ConsumeFileBytes(in));

  std::unique_ptr<char[]> buffer(new char[bufferSize]);
  std::memset(buffer.get(), 'X', bufferSize);
  const int result = GetSettingValue(section.c_str(), key.c_str(), buffer.get(), bufferSize, path.c_str());
  CheckValue(buffer.get(), bufferSize, result);
  return 0;
}
