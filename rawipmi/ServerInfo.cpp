// The host connection query: runs Ferrilan and parses its two output lines.
#include "ServerInfo.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "ErrInfo.h"

using namespace RawIpmiLimits;

namespace {

struct PipeCloser {
  void operator()(FILE* stream) const { pclose(stream); }
};
using ShellPipe = std::unique_ptr<FILE, PipeCloser>;

// Reads one line (or the next piece of a long one) and drops one trailing
// line feed. Returns false at the end of the output.
bool readLine(FILE* stream, char (&line)[kFerrilanLineChars]) {
  if (std::fgets(line, sizeof line, stream) == nullptr) return false;
  const size_t len = std::strlen(line);
  if (len > 0 && line[len - 1] == '\n') line[len - 1] = '\0';
  return true;
}

void copyField(char (&field)[kServerFieldChars], const char* value) {
  std::strncat(field, value, kServerFieldChars - 1);
}

// Splits "address,user,password" at runs of commas; fields after the third
// are ignored, missing ones stay as they are.
void parseConnectionLine(char* line, ServerInfoData* serverInfo) {
  char (*fields[])[kServerFieldChars] = {&serverInfo->ipAddress, &serverInfo->username, &serverInfo->password};
  char* rest = nullptr;
  char* token = strtok_r(line, ",", &rest);
  for (auto* field : fields) {
    if (token == nullptr) break;
    (*field)[0] = '\0';
    copyField(*field, token);
    token = strtok_r(nullptr, ",", &rest);
  }
}

}  // namespace

int getServerInfo(char* strErrInfo, ServerInfoData* serverInfo, const char* command) {
  ShellPipe pipe(popen(command, "re"));
  if (!pipe) {
    writeErrInfo(strErrInfo, "Error: failed to execute a command to get server information.\n");
    return -1;
  }
  char line[kFerrilanLineChars];
  if (!readLine(pipe.get(), line)) {
    writeErrInfo(strErrInfo, "Error: failed to get the result of the command to get server information.\n");
    return -1;
  }
  if (std::strncmp(line, kFerrilanComplete, kFerrilanCompleteChars) != 0) {
    writeQuotedErrInfo(strErrInfo, "Error: Ferrilan (", line, ")\n");
    return -1;
  }
  if (!readLine(pipe.get(), line)) {
    writeErrInfo(strErrInfo, "Error: failed to get server information.\n");
    return -1;
  }
  parseConnectionLine(line, serverInfo);
  return 0;
}
