// Fuzz target of Evlarch's tool-reply parse parseToolReply: arbitrary output
// of the IPMI tool (binary, tokens of any length, three-digit values, "0x"
// prefixes, every kind of white space, an embedded zero byte) and the number
// of values wanted. It must not crash or touch memory outside the text or
// the value array (both heap blocks of exactly their size), and it must agree
// with a plain model: the values it read are the text's first whitespace-
// separated tokens, each one or two hex digits that re-encode as "%02x" to
// that token; it stops at the first token that is not such a value; the
// values after the last one read are left untouched.
//
// Input (FuzzedDataProvider): the wanted count from the last byte, the rest
// is the tool's output.
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EvlarchLimits.h"
#include "toolcall.h"

namespace {

constexpr uint8_t kUntouched = 0xA5;

[[noreturn]] void Fail(const char* what, size_t index) {
  std::fprintf(stderr, "parseToolReply: %s (value %zu)\n", what, index);
  std::abort();
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string> Tokens(const char* text) {
  std::vector<std::string> tokens;
  for (const char* p = text; *p != '\0';) {
    while (IsSpace(*p)) ++p;
    const char* start = p;
    while (*p != '\0' && !IsSpace(*p)) ++p;
    if (p > start) tokens.emplace_back(start, p);
  }
  return tokens;
}

bool IsValue(const std::string& token) {
  if (token.empty() || token.size() > 2) return false;
  for (char c : token) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string Encoded(const std::string& token) {
  std::string lower = token.size() == 1 ? "0" + token : token;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const size_t count = in.ConsumeIntegralInRange<size_t>(0, evlarch::kResponseBytes);
  const std::string output = in.ConsumeRemainingBytesAsString();
  std::unique_ptr<char[]> text(new char[output.size() + 1]);
  std::memcpy(text.get(), output.data(), output.size());
  text[output.size()] = '\0';
  std::unique_ptr<uint8_t[]> values(new uint8_t[count]);
  std::memset(values.get(), kUntouched, count);

  const size_t read = parseToolReply(text.get(), values.get(), count);
  if (read > count) Fail("more values than wanted", read);
  const std::vector<std::string> tokens = Tokens(text.get());
  for (size_t i = 0; i < read; ++i) {
    if (i >= tokens.size() || !IsValue(tokens[i])) Fail("value read from a token that is not one", i);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", values[i]);
    if (Encoded(tokens[i]) != hex) Fail("value does not re-encode to its token", i);
  }
  if (read < count && read < tokens.size() && IsValue(tokens[read])) Fail("stopped before a valid value", read);
  for (size_t i = read; i < count; ++i) {
    if (values[i] != kUntouched) Fail("value after the last one read was written", i);
  }
  return 0;
}
