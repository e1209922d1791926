// Fuzz target of Pentrix's parse of esxcli's first output line
// (parseEsxcliReply). It must not crash or touch memory outside its records
// (the line, the response and the message buffer are heap blocks of exactly
// their size, so AddressSanitizer sees any overrun), and:
// - a response it formats itself ("cc, xx, ...") parses back to the same
//   completion code and data bytes, the data cut to 256 bytes;
// - any line either parses (at most 256 data bytes) or fails with the
//   esxcli-ipmi-command message, terminated within the message buffer.
//
// Input (FuzzedDataProvider): the completion code and the data bytes of the
// formatted response from the front (a count, then the bytes); the rest is
// the line, as a read gives it: through its first line feed, at most 1026
// characters.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Pentrix.h"

namespace {

using RawIpmiLimits::kEsxcliLineChars;
using RawIpmiLimits::kErrInfoChars;
using RawIpmiLimits::kMaxResponseBytes;

// More data bytes than the response keeps, to reach its limit.
constexpr size_t kMaxFormattedBytes = 300;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "parseEsxcliReply: %s\n", what);
  std::abort();
}

struct Parsed {
  int result;
  std::unique_ptr<RawResponseData> response{new RawResponseData()};
  std::unique_ptr<char[]> message{new char[kErrInfoChars]()};
};

// Parses text (at most kEsxcliLineChars - 1 characters) from a heap block
// of exactly the line buffer's size.
Parsed Parse(const std::string& text) {
  std::unique_ptr<char[]> line(new char[kEsxcliLineChars]());
  std::memcpy(line.get(), text.data(), text.size());
  Parsed p;
  p.result = parseEsxcliReply(p.message.get(), line.get(), p.response.get());
  return p;
}

void CheckRoundTrip(uint8_t code, const std::vector<uint8_t>& data) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02x", code);
  std::string text = hex;
  for (uint8_t byte : data) {
    std::snprintf(hex, sizeof hex, ", %02x", byte);
    text += hex;
  }
  text += '\n';
  if (text.size() >= kEsxcliLineChars) text.resize(kEsxcliLineChars - 1);  // a read cuts it there
  const Parsed p = Parse(text);
  if (p.result != 0) Fail("a formatted response was refused");
  if (p.response->completionCode != code) Fail("completion code changed");
  const size_t kept = (text.size() - 2) / 4;  // each data byte takes ", xx"
  const size_t expected = std::min(std::min(data.size(), kept), kMaxResponseBytes);
  if (p.response->dataLen != expected) Fail("data length changed");
  if (expected > 0 && std::memcmp(p.response->data, data.data(), expected) != 0) Fail("data bytes changed");
}

void CheckAnyLine(std::string text) {
  const size_t lineFeed = text.find('\n');
  if (lineFeed != std::string::npos) text.resize(lineFeed + 1);
  if (text.size() >= kEsxcliLineChars) text.resize(kEsxcliLineChars - 1);
  const Parsed p = Parse(text);
  if (p.result == 0) {
    if (p.response->dataLen > kMaxResponseBytes) Fail("more data bytes than the response keeps");
    return;
  }
  if (p.result != -1) Fail("result other than 0 and -1");
  const char* message = p.message.get();
  const size_t length = strnlen(message, kErrInfoChars);
  if (length == kErrInfoChars) Fail("message not terminated");
  if (std::strncmp(message, "Error: esxcli ipmi command (", 28) != 0) Fail("unexpected message");
  if (length < 2 || std::strcmp(message + length - 2, ")\n") != 0) Fail("message lost its end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const uint8_t code = in.ConsumeIntegral<uint8_t>();
  const size_t count = in.ConsumeIntegralInRange<size_t>(0, kMaxFormattedBytes);
  const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(count);
  CheckRoundTrip(code, bytes);
  CheckAnyLine(in.ConsumeRemainingBytesAsString());
  return 0;
}
