// Writing failure messages into the fixed message buffer of the host tools.
#include "ErrInfo.h"

#include <cstring>
#include <string>

#include "RawIpmiLimits.h"

using RawIpmiLimits::kErrInfoChars;

// Builds failure messages that fit kErrInfoChars with their terminating zero. The quoting writers
// shorten only the quoted part and pass the result to writeErrInfo(), whose own cut at 255
// characters is the final bound.
void writeErrInfo(char* strErrInfo, const char* text) {
  size_t len = std::strlen(text);
  if (len > kErrInfoChars - 1) len = kErrInfoChars - 1;
  std::memcpy(strErrInfo, text, len);
  strErrInfo[len] = '\0';
}

void writeQuotedErrInfo(char* strErrInfo, const char* prefix, const char* quoted, const char* suffix) {
  const size_t fixed = std::strlen(prefix) + std::strlen(suffix);
  // With 22 characters of prefix and suffix, 233 remain for the quoted text. The comparison comes
  // first because the unsigned subtraction would wrap for longer fixed texts.
  const size_t room = fixed < kErrInfoChars - 1 ? kErrInfoChars - 1 - fixed : 0;
  std::string message(prefix);
  message.append(quoted, strnlen(quoted, room));
  message += suffix;
  writeErrInfo(strErrInfo, message.c_str());
}

void writeQuotedLineErrInfo(char* strErrInfo, const char* prefix, const char* line, const char* suffix) {
  std::string text(line);
  const bool hadLineFeed = !text.empty() && text.back() == '\n';
  if (hadLineFeed) text.pop_back();
  // Moved into the suffix, the line feed counts as fixed text.
  const std::string tail = std::string(hadLineFeed ? "\n" : "") + suffix;
  writeQuotedErrInfo(strErrInfo, prefix, text.c_str(), tail.c_str());
}
