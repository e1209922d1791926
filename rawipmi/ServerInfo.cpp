// The host connection query: runs Ferrilan and parses its two output lines.
#include "ServerInfo.h"

#include <cstring>

#include "CommandPipe.h"
#include "ErrInfo.h"

using namespace RawIpmiLimits;

namespace {

// Runs the query command and turns two lines of its output into address, user name and password.
// getServerInfo() reads the second line only when the first reports completion, waits for the
// child, and passes a null pointer for a line it did not get. parseServerInfoLines() checks the
// two in order and fills serverInfo as its last step, so a failure leaves it unchanged.
const char kNoResult[] = "Error: failed to get the result of the command to get server information.\n";

// A copy of line without one trailing line feed.
void copyLine(char (&copy)[kFerrilanLineChars], const char* line) {
  std::strncpy(copy, line, sizeof copy - 1);
  // strncpy writes no terminating zero when the line fills the buffer, so it is set here before
  // strlen runs.
  copy[sizeof copy - 1] = '\0';
  const size_t len = std::strlen(copy);
  if (len > 0 && copy[len - 1] == '\n') copy[len - 1] = '\0';
}

bool isComplete(const char* statusLine) {
  return std::strncmp(statusLine, kFerrilanComplete, kFerrilanCompleteChars) == 0;
}

void copyField(char (&field)[kServerFieldChars], const char* value) {
  // Emptying the field first makes strncat act as a bounded copy: at most 63 characters, then a
  // zero.
  field[0] = '\0';
  std::strncat(field, value, kServerFieldChars - 1);
}

// Splits "address,user,password" at runs of commas; fields after the third
// are ignored, missing ones stay as they are.
void parseConnectionLine(char* line, ServerInfoData* serverInfo) {
  // Pointers to whole arrays keep the field size in the type, as copyField() requires. With "a,,b"
  // the address becomes "a" and the user name "b", because strtok_r skips empty fields.
  char (*fields[])[kServerFieldChars] = {&serverInfo->ipAddress, &serverInfo->username, &serverInfo->password};
  char* rest = nullptr;
  char* token = strtok_r(line, ",", &rest);
  for (auto* field : fields) {
    if (token == nullptr) break;
    copyField(*field, token);
    token = strtok_r(nullptr, ",", &rest);
  }
}

}  // namespace

int parseServerInfoLines(char* strErrInfo, const char* statusLine, const char* connectionLine,
                         ServerInfoData* serverInfo) {
  if (statusLine == nullptr) {
    writeErrInfo(strErrInfo, kNoResult);
    return -1;
  }
  char line[kFerrilanLineChars];
  copyLine(line, statusLine);
  if (!isComplete(line)) {
    writeQuotedErrInfo(strErrInfo, "Error: Ferrilan (", line, ")\n");
    return -1;
  }
  if (connectionLine == nullptr) {
    writeErrInfo(strErrInfo, "Error: failed to get server information.\n");
    return -1;
  }
  copyLine(line, connectionLine);
  parseConnectionLine(line, serverInfo);
  return 0;
}

int getServerInfo(char* strErrInfo, ServerInfoData* serverInfo, const char* command) {
  CommandPipe pipe;
  if (!pipe.startCommandLine(command, gHostToolDeadlines.ferrilanSec)) {
    writeErrInfo(strErrInfo, "Error: failed to execute a command to get server information.\n");
    return -1;
  }
  char status[kFerrilanLineChars], connection[kFerrilanLineChars];
  const bool hasStatus = pipe.readLine(status, sizeof status);
  // connection stays uninitialised unless this is true, which is why a null pointer is passed on
  // in its place otherwise.
  const bool hasConnection = hasStatus && isComplete(status) && pipe.readLine(connection, sizeof connection);
  // Called whether or not the lines arrived. A cut run fails even when both were read, while
  // kFailed goes on to the parse, which judges the lines alone.
  if (pipe.finish() == ChildEnd::kCutShort) {
    writeErrInfo(strErrInfo, kNoResult);
    return -1;
  }
  return parseServerInfoLines(strErrInfo, hasStatus ? status : nullptr, hasConnection ? connection : nullptr,
                              serverInfo);
}
