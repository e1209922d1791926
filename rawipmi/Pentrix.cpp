// Pentrix, the raw IPMI bridge: argument parsing, the esxcli exchange with
// its session renewal, and the printed response.
#include "Pentrix.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CommandPipe.h"
#include "ErrInfo.h"
#include "StopSignal.h"

using namespace RawIpmiLimits;

// Turns hexadecimal arguments into a request, has esxcli carry it out and prints the answer.
// pentrixMain() runs the steps in order and stops at the first failure: getArgument() fills the
// request, getServerInfo() the host login, and invokeEsxcli() runs esxcli once or twice and has
// parseEsxcliReply() read its first line. A failed step leaves its message in strErrInfo, which
// goes to standard output with exit status 1. A completion code other than 0 is no such failure;
// printResponse() reports it with a text from the table below.
const ValStr completion_code_vals[] = {
    {0x00, "Command completed normally"},
    {0xc0, "Node busy"},
    {0xc1, "Invalid command"},
    {0xc2, "Invalid command on LUN"},
    {0xc3, "Timeout"},
    {0xc4, "Out of space"},
    {0xc5, "Reservation cancelled or invalid"},
    {0xc6, "Request data truncated"},
    {0xc7, "Request data length invalid"},
    {0xc8, "Request data field length limit exceeded"},
    {0xc9, "Parameter out of range"},
    {0xca, "Cannot return number of requested data bytes"},
    {0xcb, "Requested sensor, data, or record not found"},
    {0xcc, "Invalid data field in request"},
    {0xcd, "Command illegal for specified sensor or record type"},
    {0xce, "Command response could not be provided"},
    {0xcf, "Cannot execute duplicated request"},
    {0xd0, "SDR Repository in update mode"},
    {0xd1, "Device firmeware in update mode"},
    {0xd2, "BMC initialization in progress"},
    {0xd3, "Destination unavailable"},
    {0xd4, "Insufficient privilege level"},
    {0xd5, "Command not supported in present state"},
    {0xff, "Unspecified error"},
    {0x00, nullptr},
};

namespace {

const char kUsage[] = "RAW Commands:  raw <netfn> <cmd> [data]\n";
constexpr int kChannel = 0;
constexpr int kLun = 0;

char un_str[kUnknownTextChars];

// Stores the n-th value read from the command line into the request.
void storeValue(RawRequestData* request, int index, uint8_t value) {
  // Data bytes are appended at dataLen, so the request must be zero-filled before the first value.
  // The limit of 256 values in getArgument() leaves at most 254 data bytes, well within the
  // capacity of 512.
  if (index == 0) request->netfn = value;
  else if (index == 1) request->cmd = value;
  else request->data[request->dataLen++] = value;
}

// Reads one value. Returns 0, -3 (non-hexadecimal) or -2 (out of range).
int readValue(const char* arg, uint8_t* value, char* strErrInfo) {
  char* end = nullptr;
  // Base 16 also takes an optional 0x, so "1f" and "0x1f" both give 31.
  const long number = std::strtol(arg, &end, 16);
  if (*end != '\0') {
    writeQuotedErrInfo(strErrInfo, "Error: Non-hexadecimal character. ", arg, "\n");
    return -3;
  }
  // The unsigned comparison covers both ends of the range at once: -1 becomes a huge number and
  // fails just as 100 (256 in decimal) does.
  if (static_cast<unsigned long>(number) > static_cast<unsigned long>(kMaxRawValue)) {
    writeQuotedErrInfo(strErrInfo, "Error: Out of range. ", arg, "\n");
    return -2;
  }
  *value = static_cast<uint8_t>(number);
  return 0;
}

// "%02x" bytes separated by colons.
std::string dataArgument(const char* option, const uint8_t* bytes, size_t count) {
  std::string text(option);
  // Room for a colon, two digits and the terminating zero. The bytes 0x0a and 0xff after "--data="
  // give "--data=0a:ff".
  char hex[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(hex, sizeof hex, i == 0 ? "%02x" : ":%02x", bytes[i]);
    text += hex;
  }
  return text;
}

bool fileExists(const char* path) { return access(path, F_OK) == 0; }

// The esxcli command line, one value per argument. The password is not on
// it: command lines are readable by every local user.
std::vector<std::string> esxcliCommand(const ServerInfoData& server, const RawRequestData& request,
                                       const char* sessionFile) {
  // An existing session file is reused, while a missing one is to be created by this run;
  // invokeEsxcli() relies on this when it deletes the file to get a new login. The netfn and cmd
  // values are written in decimal, so 0x2e becomes "--netfn=46", unlike the hexadecimal data
  // bytes.
  std::vector<std::string> argv = {
      "esxcli",
      std::string(fileExists(sessionFile) ? "--sessionfile=" : "--savesessionfile=") + sessionFile,
      std::string("--server=") + server.ipAddress,
      std::string("--username=") + server.username,
      "ipmi",
      "command",
      "--netfn=" + std::to_string(request.netfn),
      "--cmd=" + std::to_string(request.cmd),
  };
  // The largest request from getArgument(), 254 data bytes, is split into 170 for the first option
  // and 84 for the second. A request without data gets neither option.
  const size_t first = request.dataLen < kDataArgBytes ? request.dataLen : kDataArgBytes;
  if (first > 0) argv.push_back(dataArgument("--data=", request.data, first));
  if (request.dataLen > kDataArgBytes) {
    size_t second = request.dataLen - kDataArgBytes;
    if (second > kDataArgBytes) second = kDataArgBytes;
    argv.push_back(dataArgument("--data2=", request.data + kDataArgBytes, second));
  }
  return argv;
}

const char kNoResult[] = "Error: failed to get the result of the esxcli command.\n";

// One esxcli run: starts it, reads its first output line into line and
// waits for its end (*end). Returns 0, or -1 with the message written: not
// started, no line, or cut short by its deadline or a stop signal.
int runEsxcli(char* strErrInfo, const ServerInfoData& server, const RawRequestData& request, const char* sessionFile,
              char (&line)[kEsxcliLineChars], ChildEnd* end) {
  const std::vector<std::string> env = {std::string("VI_PASSWORD=") + server.password};
  CommandPipe pipe;
  if (!pipe.start(esxcliCommand(server, request, sessionFile), env, gHostToolDeadlines.esxcliIpmiSec)) {
    writeErrInfo(strErrInfo, "Error: failed to execute a command to ESXCLI.\n");
    return -1;
  }
  // Only the first line is used; finish() drains the rest and waits. A plain failure status is not
  // an error here: it goes back through end, so the caller can look at the line first.
  const bool hasLine = pipe.readLine(line, sizeof line);
  *end = pipe.finish();
  if (!hasLine || *end == ChildEnd::kCutShort) {
    writeErrInfo(strErrInfo, kNoResult);
    return -1;
  }
  return 0;
}

bool isRuntimeError(const char* line) { return std::strncmp(line, kRuntimeError, kRuntimeErrorChars) == 0; }

// The line must open with a completion code: its first two characters (or
// fewer, on a shorter line) read whole as one hexadecimal number.
bool startsWithCompletionCode(const char* line) {
  char code[3] = {0, 0, 0};
  // Copies at most two characters, so the zeros already in code end the string. "00, 1f" passes
  // with "00", while "Error" fails because the number stops at the "r".
  std::memcpy(code, line, strnlen(line, 2));
  char* end = nullptr;
  std::strtol(code, &end, 16);
  return *end == '\0';
}

bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// "cc, xx, yy": the completion code, then up to 256 data bytes (further
// values are ignored). False when a value is not one byte written as two
// hexadecimal digits: the answer is corrupt, and no part of it is taken.
bool parseResponse(char* line, RawResponseData* response) {
  response->dataLen = 0;
  char* rest = nullptr;
  bool first = true;
  for (char* piece = strtok_r(line, ", ", &rest); piece != nullptr; piece = strtok_r(nullptr, ", ", &rest)) {
    if (std::strlen(piece) != 2 || !isHexDigit(piece[0]) || !isHexDigit(piece[1])) return false;
    const uint8_t value = static_cast<uint8_t>(std::strtol(piece, nullptr, 16));
    if (first) {
      response->completionCode = value;
      first = false;
    } else if (response->dataLen < kMaxResponseBytes) {
      response->data[response->dataLen++] = value;
    }
  }
  return true;
}

}  // namespace

const char* val2str(uint16_t val, const ValStr* vs) {
  // The end is recognised by the null text and not by the value, since 0x00 is both a real code
  // and the value of the closing row.
  for (; vs->str != nullptr; ++vs) {
    if (vs->val == val) return vs->str;
  }
  std::snprintf(un_str, sizeof un_str, "Unknown (0x%x)", val);
  return un_str;
}

int getArgument(int argc, char* argv[], RawRequestData* request, char* strErrInfo) {
  if (argc < 3 || std::strcmp(argv[1], "raw") != 0) {
    writeErrInfo(strErrInfo, kUsage);
    return -1;
  }
  int count = 0;
  for (int i = 2; i < argc; ++i, ++count) {
    // Checked before the value is read, so a 257th value gives -4 even when it is malformed.
    if (count == kMaxRawValues) {
      writeErrInfo(strErrInfo, "Raw command input limit (256 bytes) exceeded\n");
      return -4;
    }
    uint8_t value = 0;
    const int result = readValue(argv[i], &value, strErrInfo);
    if (result != 0) return result;
    storeValue(request, count, value);
  }
  // "raw 6" passes the first check on argc but has no command value, so it ends with the usage
  // text too.
  if (count < 2) {
    writeErrInfo(strErrInfo, kUsage);
    return -1;
  }
  return 0;
}

int parseEsxcliReply(char* strErrInfo, char* line, RawResponseData* response) {
  const size_t len = std::strlen(line);
  if (len > 0 && line[len - 1] == '\n') line[len - 1] = '\0';
  const std::string answer = line;  // the tokenizer cuts the line up
  if (!startsWithCompletionCode(line) || !parseResponse(line, response)) {
    writeQuotedErrInfo(strErrInfo, "Error: esxcli ipmi command (", answer.c_str(), ")\n");
    return -1;
  }
  return 0;
}

int invokeEsxcli(char* strErrInfo, const ServerInfoData* serverInfo, const RawRequestData* request,
                 RawResponseData* response, const char* sessionFile) {
  char line[kEsxcliLineChars];
  ChildEnd end = ChildEnd::kFailed;
  if (runEsxcli(strErrInfo, *serverInfo, *request, sessionFile, line, &end) != 0) return -1;
  // Tested before the exit status is looked at, so a runtime error leads to the second run
  // whichever status esxcli ended with.
  if (isRuntimeError(line)) {
    // The saved session is no longer good: drop it and log in anew.
    unlink(sessionFile);
    if (runEsxcli(strErrInfo, *serverInfo, *request, sessionFile, line, &end) != 0) return -1;
    if (isRuntimeError(line)) {
      // The second run may have saved a session file of its own; deleting it makes the next call
      // log in anew as well.
      unlink(sessionFile);
      writeQuotedLineErrInfo(strErrInfo, "Error: ", line, "\n");
      return -1;
    }
  }
  if (parseEsxcliReply(strErrInfo, line, response) != 0) return -1;
  // An answer from an esxcli that then failed may be cut short: not success.
  if (end != ChildEnd::kSucceeded) {
    writeErrInfo(strErrInfo, kNoResult);
    return -1;
  }
  return 0;
}

int printResponse(FILE* out, const RawRequestData& request, const RawResponseData& response) {
  if (response.completionCode != 0) {
    std::fprintf(out, "Unable to send RAW command (channel=0x%x netfn=0x%x lun=0x%x cmd=0x%x rsp=0x%x): %s\n",
                 kChannel, request.netfn, kLun, request.cmd, response.completionCode,
                 val2str(response.completionCode, completion_code_vals));
    return 1;
  }
  for (size_t i = 0; i < response.dataLen; ++i) {
    std::fprintf(out, " %02x", response.data[i]);
    // Breaks after every 16th byte except the last one, whose line feed comes after the loop: 16
    // bytes take one line, 17 take two, and an empty response prints just a line feed.
    if ((i + 1) % kBytesPerOutputLine == 0 && i + 1 < response.dataLen) std::fputc('\n', out);
  }
  std::fputc('\n', out);
  return 0;
}

int pentrixMain(int argc, char* argv[]) {
  RawRequestData request;
  RawResponseData response;
  ServerInfoData serverInfo;
  char strErrInfo[kErrInfoChars];
  // The zeros are needed: storeValue() appends at dataLen, and connection fields that the query
  // doesn't deliver must read as empty strings.
  std::memset(&request, 0, sizeof request);
  std::memset(&response, 0, sizeof response);
  std::memset(&serverInfo, 0, sizeof serverInfo);
  std::memset(strErrInfo, 0, sizeof strErrInfo);
  // The order matters, as each step runs only if the one before succeeded: bad arguments start no
  // child, and esxcli needs the login from the query.
  if (getArgument(argc, argv, &request, strErrInfo) != 0 || getServerInfo(strErrInfo, &serverInfo) != 0 ||
      invokeEsxcli(strErrInfo, &serverInfo, &request, &response) != 0) {
    std::fputs(strErrInfo, stdout);
    endIfStopRequested();
    return 1;
  }
  return printResponse(stdout, request, response);
}
