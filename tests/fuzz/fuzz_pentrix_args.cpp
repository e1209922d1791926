// Fuzz target of Pentrix's argument parse (getArgument). It must not crash
// or touch memory outside the request and the message buffer (heap blocks of
// exactly their size), and:
// - the result is one of 0, -1, -2, -3, -4; a failure leaves a message that
//   is terminated within the buffer and ends with a line feed;
// - an accepted command line gives 2 to 256 values, and printing the request
//   back as "raw" with one hexadecimal argument per value parses to the same
//   request.
//
// Input (FuzzedDataProvider): whether the first argument is "raw", then the
// arguments, each ended by "\" and another byte ("\\" stands for "\").
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Pentrix.h"

namespace {

using RawIpmiLimits::kErrInfoChars;
using RawIpmiLimits::kMaxRawValues;

// More arguments than are accepted, to reach the limit; longer arguments
// than the message can quote.
constexpr size_t kMaxArguments = kMaxRawValues + 8;
constexpr size_t kMaxArgumentChars = 300;

[[noreturn]] void Fail(const char* what, int result) {
  std::fprintf(stderr, "getArgument: %s (result %d)\n", what, result);
  std::abort();
}

struct Parsed {
  int result;
  std::unique_ptr<RawRequestData> request{new RawRequestData()};
  std::unique_ptr<char[]> message{new char[kErrInfoChars]()};
};

Parsed Parse(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  Parsed p;
  p.result = getArgument(static_cast<int>(args.size()), argv.data(), p.request.get(), p.message.get());
  return p;
}

void CheckFailure(const Parsed& p) {
  if (p.result < -4 || p.result > -1) Fail("unknown result", p.result);
  const size_t length = strnlen(p.message.get(), kErrInfoChars);
  if (length == kErrInfoChars) Fail("message not terminated", p.result);
  if (length == 0 || p.message[length - 1] != '\n') Fail("message without its line feed", p.result);
}

// The request printed back as a command line.
std::vector<std::string> Printed(const RawRequestData& request) {
  std::vector<std::string> args = {"Pentrix", "raw"};
  char hex[8];
  std::snprintf(hex, sizeof hex, "%x", request.netfn);
  args.push_back(hex);
  std::snprintf(hex, sizeof hex, "%x", request.cmd);
  args.push_back(hex);
  for (size_t i = 0; i < request.dataLen; ++i) {
    std::snprintf(hex, sizeof hex, "%x", request.data[i]);
    args.push_back(hex);
  }
  return args;
}

void CheckAccepted(const Parsed& p, size_t values) {
  if (values < 2 || values > static_cast<size_t>(kMaxRawValues)) Fail("value count outside 2 to 256", 0);
  if (p.request->dataLen != values - 2) Fail("data length is not the value count less two", 0);
  const Parsed again = Parse(Printed(*p.request));
  if (again.result != 0) Fail("the printed request was refused", again.result);
  if (std::memcmp(again.request.get(), p.request.get(), sizeof(RawRequestData)) != 0) Fail("round trip changed", 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<std::string> args = {"Pentrix"};
  if (in.ConsumeBool()) args.push_back("raw");
  while (in.remaining_bytes() > 0 && args.size() < kMaxArguments) {
    args.push_back(in.ConsumeRandomLengthString(kMaxArgumentChars));
  }
  const Parsed p = Parse(args);
  if (p.result == 0) CheckAccepted(p, args.size() - 2);
  else CheckFailure(p);
  return 0;
}
