// Fuzz target of the host connection query's parse of the connection-data
// tool's two lines (parseServerInfoLines). It must not crash or touch memory
// outside the lines, the record and the message buffer (heap blocks of
// exactly their size, so AddressSanitizer sees any overrun), and:
// - three fields it formats itself ("address,user,password", no commas, at
//   most 63 characters each) parse back unchanged;
// - any two lines either fill the record, each field terminated within its
//   64 bytes and free of commas and line feeds, or fail with one of the
//   query's messages and leave the record as it was.
//
// Input (FuzzedDataProvider): the three fields from the front, each ended
// by "\" and another byte ("\\" stands for "\"); then whether there is a
// status line and a connection line, and the two lines, each cut as a read
// cuts it (through its first line feed, at most 195 characters).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ServerInfo.h"

namespace {

using RawIpmiLimits::kErrInfoChars;
using RawIpmiLimits::kFerrilanLineChars;
using RawIpmiLimits::kServerFieldChars;

// Longest line tried: beyond what one read gives.
constexpr size_t kMaxLineChars = 2 * kFerrilanLineChars;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "parseServerInfoLines: %s\n", what);
  std::abort();
}

// A line as one read gives it, in a heap block of exactly the read buffer's size.
std::unique_ptr<char[]> AsRead(std::string text) {
  const size_t lineFeed = text.find('\n');
  if (lineFeed != std::string::npos) text.resize(lineFeed + 1);
  if (text.size() >= kFerrilanLineChars) text.resize(kFerrilanLineChars - 1);
  std::unique_ptr<char[]> line(new char[kFerrilanLineChars]());
  std::memcpy(line.get(), text.data(), text.size());
  return line;
}

// A field as the formatted line may carry it: no comma, line feed or zero,
// at most 63 characters, not empty.
std::string AsField(std::string text) {
  std::string field;
  for (char c : text) {
    if (c != ',' && c != '\n' && c != '\0' && field.size() < kServerFieldChars - 1) field += c;
  }
  return field.empty() ? "x" : field;
}

bool FieldIsSound(const char (&field)[kServerFieldChars]) {
  const size_t length = strnlen(field, kServerFieldChars);
  return length < kServerFieldChars && std::memchr(field, ',', length) == nullptr &&
         std::memchr(field, '\n', length) == nullptr;
}

void CheckRoundTrip(const std::string& address, const std::string& user, const std::string& password) {
  auto status = AsRead("Get complete.\n");
  auto connection = AsRead(address + "," + user + "," + password + "\n");
  std::unique_ptr<ServerInfoData> info(new ServerInfoData());
  std::unique_ptr<char[]> message(new char[kErrInfoChars]());
  if (parseServerInfoLines(message.get(), status.get(), connection.get(), info.get()) != 0) {
    Fail("formatted lines were refused");
  }
  if (address != info->ipAddress || user != info->username || password != info->password) Fail("round trip changed");
}

void CheckAnyLines(const char* status, const char* connection) {
  std::unique_ptr<ServerInfoData> info(new ServerInfoData());
  std::memset(info.get(), 'X', sizeof(ServerInfoData));
  info->ipAddress[0] = info->username[0] = info->password[0] = '\0';
  const ServerInfoData before = *info;
  std::unique_ptr<char[]> message(new char[kErrInfoChars]());
  const int result = parseServerInfoLines(message.get(), status, connection, info.get());
  if (result == 0) {
    if (!FieldIsSound(info->ipAddress) || !FieldIsSound(info->username) || !FieldIsSound(info->password)) {
      Fail("a field is too long or holds a separator");
    }
    return;
  }
  if (result != -1) Fail("result other than 0 and -1");
  if (std::memcmp(&before, info.get(), sizeof before) != 0) Fail("a failure changed the record");
  const size_t length = strnlen(message.get(), kErrInfoChars);
  if (length == kErrInfoChars) Fail("message not terminated");
  if (std::strncmp(message.get(), "Error: ", 7) != 0 || message[length - 1] != '\n') Fail("unexpected message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string address = AsField(in.ConsumeRandomLengthString(kServerFieldChars + 8));
  const std::string user = AsField(in.ConsumeRandomLengthString(kServerFieldChars + 8));
  const std::string password = AsField(in.ConsumeRandomLengthString(kServerFieldChars + 8));
  CheckRoundTrip(address, user, password);

  const bool hasStatus = in.ConsumeBool();
  const bool hasConnection = in.ConsumeBool();
  auto status = AsRead(in.ConsumeRandomLengthString(kMaxLineChars));
  auto connection = AsRead(in.ConsumeRemainingBytesAsString());
  CheckAnyLines(hasStatus ? status.get() : nullptr, hasConnection ? connection.get() : nullptr);
  return 0;
}
