// The raw IPMI bridge in-process: argument parsing, the code table, the
// printed response, and the esxcli exchange against the stand-in host with
// canned answers (arguments, session renewal, every failure message), and
// against an esxcli of the test's own that hangs or fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Pentrix.h"
#include "Sandbox.h"
#include "SimulatedHost.h"

namespace {

using testenv::SimulatedHost;

// ---- getArgument ----

struct ParsedArgs {
  // Zero when the arguments were accepted, otherwise one of the negative codes -1 to -4 that the
  // cases below tell apart.
  int result;
  std::string message;
  RawRequestData request;
};

// Takes the strings by value because getArgument wants a writable char* argv, and the pointers
// must stay valid during the call. The closing null pointer follows the argv convention and is not
// counted in argc. The request and the message buffer start zeroed, so whatever is found in them
// afterwards was written by getArgument.
ParsedArgs Parse(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  ParsedArgs p;
  std::memset(&p.request, 0, sizeof p.request);
  char strErrInfo[RawIpmiLimits::kErrInfoChars] = {};
  p.result = getArgument(static_cast<int>(args.size()), argv.data(), &p.request, strErrInfo);
  p.message = strErrInfo;
  return p;
}

// The count covers netfn and cmd as well, so the data bytes number count - 2. Each value is a
// single digit 0 to 9, which reads the same in hex and is always in range, so only the length of
// the list can be refused.
std::vector<std::string> RawValues(int count) {
  std::vector<std::string> args = {"Pentrix", "raw"};
  for (int i = 0; i < count; ++i) args.push_back(std::to_string(i % 10));
  return args;
}

const char kUsage[] = "RAW Commands:  raw <netfn> <cmd> [data]\n";

struct ArgCase {
  const char* name;
  std::vector<std::string> args;
  int result;
  std::string message;
};
// Test names show the case name, not its bytes.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.name; }

// Cases that must be refused; the accepted forms are checked by plain tests of the same suite name
// below.
class PentrixArguments : public testing::TestWithParam<ArgCase> {};

TEST_P(PentrixArguments, RefusesWithMessage) {
  const ArgCase& c = GetParam();
  ParsedArgs p = Parse(c.args);
  EXPECT_EQ(p.result, c.result);
  EXPECT_EQ(p.message, c.message);
}

// The code tells the kind of refusal: -1 usage, -2 out of range, -3 not hexadecimal. Values are
// judged from left to right and before the list is found too short: a lone "x" gives -3, while a
// lone "6" gives -1. A number too large for any integer type still counts as out of range, not as
// unreadable.
INSTANTIATE_TEST_SUITE_P(
    Cases, PentrixArguments,
    testing::Values(ArgCase{"NoArguments", {"Pentrix"}, -1, kUsage},
                    ArgCase{"RawAlone", {"Pentrix", "raw"}, -1, kUsage},
                    ArgCase{"OneValue", {"Pentrix", "raw", "6"}, -1, kUsage},
                    ArgCase{"UpperCaseRaw", {"Pentrix", "RAW", "6", "1"}, -1, kUsage},
                    ArgCase{"OutOfRange", {"Pentrix", "raw", "6", "1", "ff", "100"}, -2, "Error: Out of range. 100\n"},
                    ArgCase{"Negative", {"Pentrix", "raw", "6", "-1"}, -2, "Error: Out of range. -1\n"},
                    ArgCase{"Huge", {"Pentrix", "raw", "ffffffffffffffffffff", "1"}, -2,
                            "Error: Out of range. ffffffffffffffffffff\n"},
                    ArgCase{"NonHex", {"Pentrix", "raw", "6", "1", "g"}, -3, "Error: Non-hexadecimal character. g\n"},
                    ArgCase{"TrailingBlank", {"Pentrix", "raw", "6 ", "1"}, -3,
                            "Error: Non-hexadecimal character. 6 \n"},
                    ArgCase{"FirstBadValueDecides", {"Pentrix", "raw", "6", "1", "100", "g"}, -2,
                            "Error: Out of range. 100\n"},
                    ArgCase{"NonHexBeforeShortList", {"Pentrix", "raw", "x"}, -3,
                            "Error: Non-hexadecimal character. x\n"}),
    [](const testing::TestParamInfo<ArgCase>& info) { return std::string(info.param.name); });

TEST(PentrixArguments, ReadsHexValuesInAnyForm) {
  ParsedArgs p = Parse({"Pentrix", "raw", "0x06", "01"});
  ASSERT_EQ(p.result, 0) << p.message;
  EXPECT_EQ(p.request.netfn, 6);
  EXPECT_EQ(p.request.cmd, 1);
  EXPECT_EQ(p.request.dataLen, 0);

  // A leading blank, a plus sign and an upper-case 0X are accepted, and an empty argument reads as
  // 0, as strtol would have it. "-0" passes because its value is 0, whereas "-1" is out of range.
  // The last four arguments become the data bytes ff 04 00 00.
  p = Parse({"Pentrix", "raw", "a", "0X44", " ff", "+4", "", "-0"});
  ASSERT_EQ(p.result, 0) << p.message;
  EXPECT_EQ(p.request.netfn, 0x0a);
  EXPECT_EQ(p.request.cmd, 0x44);
  ASSERT_EQ(p.request.dataLen, 4);
  EXPECT_EQ(std::vector<uint8_t>(p.request.data, p.request.data + 4), (std::vector<uint8_t>{0xff, 4, 0, 0}));
}

TEST(PentrixArguments, AcceptsAtMost256Values) {
  // The limit counts netfn and cmd too: 256 values leave 254 data bytes, at indexes 0 to 253.
  ParsedArgs p = Parse(RawValues(256));
  ASSERT_EQ(p.result, 0) << p.message;
  EXPECT_EQ(p.request.dataLen, 254);
  EXPECT_EQ(p.request.data[253], 5);  // the 256th value, 255 % 10

  p = Parse(RawValues(257));
  EXPECT_EQ(p.result, -4);
  EXPECT_EQ(p.message, "Raw command input limit (256 bytes) exceeded\n");

  // The 257th value is unreadable as well as one too many. The result must be -4 and not -3, so
  // the limit takes precedence over the value's own error.
  std::vector<std::string> badLast = RawValues(256);
  badLast.push_back("zz");
  EXPECT_EQ(Parse(badLast).result, -4);
}

TEST(PentrixArguments, LongArgumentIsQuotedShortened) {
  const std::string arg(2000, 'q');
  ParsedArgs p = Parse({"Pentrix", "raw", "6", arg});
  EXPECT_EQ(p.result, -3);
  // The message fills the buffer up to its terminating null. The argument is what gets cut; the
  // fixed text before it and the line feed after it both survive.
  ASSERT_EQ(p.message.size(), RawIpmiLimits::kErrInfoChars - 1);
  EXPECT_EQ(p.message.compare(0, 34, "Error: Non-hexadecimal character. "), 0);
  EXPECT_EQ(p.message.back(), '\n');
}

// ---- val2str and the printed response ----

TEST(PentrixCodes, TextsOfKnownAndUnknownCodes) {
  EXPECT_STREQ(val2str(0x00, completion_code_vals), "Command completed normally");
  EXPECT_STREQ(val2str(0xc1, completion_code_vals), "Invalid command");
  EXPECT_STREQ(val2str(0xd1, completion_code_vals), "Device firmeware in update mode");
  EXPECT_STREQ(val2str(0xff, completion_code_vals), "Unspecified error");
  // Codes without a table entry are shown in hex, and the number is not cut to a byte: 0x1234
  // keeps all four digits.
  EXPECT_STREQ(val2str(0x80, completion_code_vals), "Unknown (0x80)");
  EXPECT_STREQ(val2str(0x1234, completion_code_vals), "Unknown (0x1234)");
}

// Runs printResponse on a temporary file and returns what it wrote; its return value goes out
// through status. The rewind is required between writing and reading the same stream, and c is an
// int so that a byte of 0xff cannot be taken for EOF.
std::string Printed(const RawRequestData& request, const RawResponseData& response, int* status) {
  FILE* out = std::tmpfile();
  *status = printResponse(out, request, response);
  std::string text;
  std::rewind(out);
  int c;
  while ((c = std::fgetc(out)) != EOF) text += static_cast<char>(c);
  std::fclose(out);
  return text;
}

TEST(PentrixOutput, PrintsSixteenBytesALine) {
  RawRequestData request{};
  RawResponseData response{};
  int status = -1;
  // A response without data still prints its line feed.
  EXPECT_EQ(Printed(request, response, &status), "\n");
  EXPECT_EQ(status, 0);

  // All 17 bytes are filled in at once and only dataLen changes, so the length alone decides what
  // is printed. Sixteen bytes must end in one line feed with no empty line after it; the
  // seventeenth, b0, starts a new line.
  for (int i = 0; i < 17; ++i) response.data[i] = static_cast<uint8_t>(i + 0xa0);
  response.dataLen = 16;
  EXPECT_EQ(Printed(request, response, &status),
            " a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af\n");
  response.dataLen = 17;
  EXPECT_EQ(Printed(request, response, &status),
            " a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af\n b0\n");
  EXPECT_EQ(status, 0);
}

TEST(PentrixOutput, NonZeroCompletionCodeIsUnableToSend) {
  RawRequestData request{};
  request.netfn = 0x0a;
  request.cmd = 0x99;
  RawResponseData response{};
  response.completionCode = 0xc1;
  // One data byte is present but must not appear in the output: with a non-zero completion code
  // only the error line is printed.
  response.dataLen = 1;
  int status = -1;
  EXPECT_EQ(Printed(request, response, &status),
            "Unable to send RAW command (channel=0x0 netfn=0xa lun=0x0 cmd=0x99 rsp=0xc1): Invalid command\n");
  EXPECT_EQ(status, 1);
  response.completionCode = 0x80;
  EXPECT_EQ(Printed(request, response, &status),
            "Unable to send RAW command (channel=0x0 netfn=0xa lun=0x0 cmd=0x99 rsp=0x80): Unknown (0x80)\n");
  EXPECT_EQ(status, 1);
}

// ---- invokeEsxcli against the stand-in host ----

class PentrixExchange : public testing::Test {
 protected:
  // invokeEsxcli runs inside the test process here, so the host is exported to this process
  // instead of being attached to a sandbox. The default request is netfn 6, cmd 1 without data;
  // tests change it before calling Invoke.
  PentrixExchange() : host(dir / "host"), sessionFile(dir / "SessionFile") {
    host.ExportToProcess();
    std::strcpy(server.ipAddress, SimulatedHost::kAddress);
    std::strcpy(server.username, SimulatedHost::kUser);
    std::strcpy(server.password, SimulatedHost::kPassword);
    request.netfn = 0x06;
    request.cmd = 0x01;
  }

  // Clears the message and the response first, so a second call in one test cannot pass on
  // leftovers of the first. The session file is left alone, since it is what links one call to the
  // next.
  int Invoke() {
    std::memset(strErrInfo, 0, sizeof strErrInfo);
    std::memset(&response, 0, sizeof response);
    return invokeEsxcli(strErrInfo, &server, &request, &response, sessionFile.c_str());
  }
  std::vector<uint8_t> Data() const { return {response.data, response.data + response.dataLen}; }
  // An esxcli of the test's own on PATH, running body; "$0.x" names files
  // beside it.
  std::string UseEsxcli(const std::string& body) {
    // The script's path is returned because "$0" in the script is that same path, which lets a
    // test read the files the script wrote beside itself.
    const std::string script = bin / "esxcli";
    testenv::WriteText(script, "#!/bin/sh\n" + body, 0755);
    setenv("PATH", testenv::PathWith(bin.path()).c_str(), 1);
    return script;
  }

  // The directories must be declared before host and sessionFile: members are initialised in
  // declaration order, and both are built from dir.
  testenv::TempDir dir, bin;
  SimulatedHost host;
  std::string sessionFile;
  ServerInfoData server{};
  RawRequestData request{};
  RawResponseData response{};
  char strErrInfo[RawIpmiLimits::kErrInfoChars] = {};
};

TEST_F(PentrixExchange, PassesEachValueAsOneArgumentAndPasswordInEnvironment) {
  // Blanks, semicolon, quotes and $( ) would be split or expanded if a shell stood between the
  // caller and esxcli. Here each must arrive unchanged inside a single argument.
  std::strcpy(server.ipAddress, "h; touch x");
  std::strcpy(server.username, "$(id) 'u'");
  host.SetConnection(std::string("h; touch x,$(id) 'u',") + SimulatedHost::kPassword);
  host.AnswerIpmi("00\n");
  request.netfn = 0x0a;
  request.cmd = 0x44;
  // One byte more than --data holds: bytes 0 to 169 go there and byte 170, which is 0xaa, goes to
  // --data2.
  request.dataLen = 171;
  for (int i = 0; i < 171; ++i) request.data[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(Invoke(), 0) << strErrInfo;

  // Gives "00:01:" and so on up to "a9". The four-character buffer holds the colon, two digits and
  // the terminating null.
  std::string data = "--data=00";
  for (int i = 1; i < 170; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, ":%02x", i);
    data += hex;
  }
  // netfn and cmd are passed in decimal (0x0a as 10, 0x44 as 68), the data bytes in hex without a
  // prefix.
  const std::vector<std::string> expected = {"--savesessionfile=" + sessionFile,
                                             "--server=h; touch x",
                                             "--username=$(id) 'u'",
                                             "ipmi",
                                             "command",
                                             "--netfn=10",
                                             "--cmd=68",
                                             data,
                                             "--data2=aa"};
  auto calls = host.EsxcliCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, expected);
  EXPECT_EQ(calls[0].passwordFrom, "environment");
  EXPECT_TRUE(testenv::PathExists(sessionFile));  // saved by the login
}

TEST_F(PentrixExchange, ReusesSavedSessionAndSendsNoDataArgumentsWithoutData) {
  host.AnswerIpmi("00, 20, 01\n");
  ASSERT_EQ(Invoke(), 0) << strErrInfo;
  // The first call found no session file, so it logged in and saved one; this one must pick it up.
  // With no data bytes, --cmd stays the last argument.
  ASSERT_EQ(Invoke(), 0) << strErrInfo;
  auto calls = host.EsxcliCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args[0], "--savesessionfile=" + sessionFile);
  EXPECT_EQ(calls[1].args[0], "--sessionfile=" + sessionFile);
  EXPECT_EQ(calls[1].args.back(), "--cmd=1");
  EXPECT_EQ(Data(), (std::vector<uint8_t>{0x20, 0x01}));
}

struct AnswerCase {
  const char* name;
  std::string answer;
  uint8_t code;
  std::vector<uint8_t> data;
};
// Test names show the case name, not its bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PentrixAnswers : public PentrixExchange, public testing::WithParamInterface<AnswerCase> {};

TEST_P(PentrixAnswers, ParsesFirstLine) {
  host.AnswerIpmi(GetParam().answer);
  // Success here means the answer could be read. A completion code such as c1 is still a
  // successful exchange, and it is printResponse that turns it into a failure.
  ASSERT_EQ(Invoke(), 0) << strErrInfo;
  EXPECT_EQ(response.completionCode, GetParam().code);
  EXPECT_EQ(Data(), GetParam().data);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PentrixAnswers,
    testing::Values(AnswerCase{"CodeOnly", "00\n", 0, {}},
                    AnswerCase{"EmptyLine", "\n", 0, {}},
                    AnswerCase{"WithData", "00, 1a, 2b\nsecond line, ignored\n", 0, {0x1a, 0x2b}},
                    AnswerCase{"RunsOfSeparators", "00 ,, 1a,2b  ff\n", 0, {0x1a, 0x2b, 0xff}},
                    AnswerCase{"NoLineFeed", "00, 7f", 0, {0x7f}},
                    AnswerCase{"ErrorCode", "c1\n", 0xc1, {}},
                    AnswerCase{"UpperCase", "00, 1A, FF\n", 0, {0x1a, 0xff}}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST_F(PentrixExchange, KeepsAtMost256DataBytes) {
  std::string answer = "00";
  // 300 data values follow the code; those past the 256th are dropped without an error.
  for (int i = 0; i < 300; ++i) answer += ", 01";
  host.AnswerIpmi(answer + "\n");
  ASSERT_EQ(Invoke(), 0) << strErrInfo;
  EXPECT_EQ(response.dataLen, 256);
}

struct BadAnswerCase {
  const char* name;
  std::string answer;
  std::string message;
};
// Test names show the case name, not its bytes.
void PrintTo(const BadAnswerCase& c, std::ostream* os) { *os << c.name; }

class PentrixBadAnswers : public PentrixExchange, public testing::WithParamInterface<BadAnswerCase> {};

TEST_P(PentrixBadAnswers, FailsWithMessage) {
  host.AnswerIpmi(GetParam().answer);
  EXPECT_EQ(Invoke(), -1);
  EXPECT_EQ(std::string(strErrInfo), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PentrixBadAnswers,
    testing::Values(
        BadAnswerCase{"NoOutput", "", "Error: failed to get the result of the esxcli command.\n"},
        BadAnswerCase{"ErrorText", "Error: no such command\n", "Error: esxcli ipmi command (Error: no such command)\n"},
        BadAnswerCase{"DigitThenComma", "1, 02\n", "Error: esxcli ipmi command (1, 02)\n"},
        BadAnswerCase{"HexPrefix", "0x\n", "Error: esxcli ipmi command (0x)\n"},
        // Every value is one byte in two hexadecimal digits; a corrupt answer
        // is no success, whatever its completion code.
        BadAnswerCase{"NotHexData", "00, zz, 02\n", "Error: esxcli ipmi command (00, zz, 02)\n"},
        BadAnswerCase{"ThreeDigits", "00, 1ff\n", "Error: esxcli ipmi command (00, 1ff)\n"},
        BadAnswerCase{"Negative", "00, -1\n", "Error: esxcli ipmi command (00, -1)\n"},
        BadAnswerCase{"CodeOfThreeDigits", "000\n", "Error: esxcli ipmi command (000)\n"},
        BadAnswerCase{"SingleDigit", "5\n", "Error: esxcli ipmi command (5)\n"},
        BadAnswerCase{"SingleDigitData", "00, 7\n", "Error: esxcli ipmi command (00, 7)\n"}),
    [](const testing::TestParamInfo<BadAnswerCase>& info) { return std::string(info.param.name); });

TEST_F(PentrixExchange, LongUnreadableLineIsQuotedShortened) {
  host.AnswerIpmi("zz" + std::string(1100, 'y') + "\n");
  EXPECT_EQ(Invoke(), -1);
  const std::string message = strErrInfo;
  ASSERT_EQ(message.size(), RawIpmiLimits::kErrInfoChars - 1);
  EXPECT_EQ(message.compare(0, 30, "Error: esxcli ipmi command (zz"), 0);
  // The quoted line is what gets cut, so the closing bracket and line feed are still there.
  EXPECT_EQ(message.substr(message.size() - 3), "y)\n");
}

TEST_F(PentrixExchange, RuntimeErrorRenewsSessionOnce) {
  // An existing file makes the first call try the saved session. After the runtime error the
  // second call has to log in and overwrite it, which the changed content at the end shows.
  testenv::WriteText(sessionFile, "stale session\n");
  host.AnswerRuntimeErrors(1);
  host.AnswerIpmi("00, 42\n");
  ASSERT_EQ(Invoke(), 0) << strErrInfo;
  EXPECT_EQ(Data(), std::vector<uint8_t>{0x42});
  auto calls = host.EsxcliCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args[0], "--sessionfile=" + sessionFile);
  EXPECT_EQ(calls[1].args[0], "--savesessionfile=" + sessionFile);
  EXPECT_NE(testenv::ReadText(sessionFile), "stale session\n");
}

TEST_F(PentrixExchange, SecondRuntimeErrorFailsAndDropsSession) {
  testenv::WriteText(sessionFile, "stale session\n");
  host.AnswerRuntimeErrors(2);
  host.AnswerIpmi("00\n");
  EXPECT_EQ(Invoke(), -1);
  // The two calls are the limit: there is no third try. The first line feed belongs to esxcli's
  // own text, the second ends the message. The session file is gone, so a later run starts with a
  // new login.
  EXPECT_EQ(std::string(strErrInfo), "Error: Runtime error: The session is not authenticated.\n\n");
  EXPECT_EQ(host.EsxcliCalls().size(), 2u);
  EXPECT_FALSE(testenv::PathExists(sessionFile));
}

TEST_F(PentrixExchange, LongRuntimeErrorKeepsItsLineFeeds) {
  testenv::TempDir bin;
  const std::string line = "Runtime error: " + std::string(400, 'r');
  // This script gives the same runtime error on every run, so a renewed session cannot help.
  testenv::WriteText(bin / "esxcli", "#!/bin/sh\necho '" + line + "'\n", 0755);
  setenv("PATH", testenv::PathWith(bin.path()).c_str(), 1);
  EXPECT_EQ(Invoke(), -1);
  const std::string message = strErrInfo;
  ASSERT_EQ(message.size(), RawIpmiLimits::kErrInfoChars - 1);
  EXPECT_EQ(message.compare(0, 22, "Error: Runtime error: "), 0);
  EXPECT_EQ(message.substr(message.size() - 3), "r\n\n");
}

TEST_F(PentrixExchange, MissingEsxcliCannotBeStarted) {
  testenv::TempDir empty;
  // PATH holds nothing but an empty directory, so no esxcli can be found. This has a message of
  // its own, distinct from a run that started and gave no result.
  setenv("PATH", empty.path().c_str(), 1);
  EXPECT_EQ(Invoke(), -1);
  EXPECT_EQ(std::string(strErrInfo), "Error: failed to execute a command to ESXCLI.\n");
}

TEST_F(PentrixExchange, FailingRunKeepsSessionFile) {
  testenv::WriteText(sessionFile, "session\n");
  // The answer begins with a hex digit, E, yet is unreadable as a code. Only a runtime error costs
  // the session its file; other failures leave it for the next run.
  host.AnswerIpmi("Error\n");
  EXPECT_EQ(Invoke(), -1);
  EXPECT_EQ(testenv::ReadText(sessionFile), "session\n");
}

const char kNoResult[] = "Error: failed to get the result of the esxcli command.\n";

// An esxcli that does not end, silent or after its answer, with a program
// of its own holding the pipe open: at the deadline its whole process group
// is stopped and the run fails with the no-result message.
TEST_F(PentrixExchange, HungEsxcliIsStoppedWithItsGroupAtTheDeadline) {
  gHostToolDeadlines.esxcliIpmiSec = 1;
  for (const char* answer : {"", "00, 01\\n"}) {
    // The background sleep inherits the output pipe, so stopping the shell alone would leave the
    // pipe open. Both process IDs are written to files for the check below, and wait keeps the
    // shell itself from ending. The doubled backslash in the answer leaves \n for the shell's
    // printf to convert.
    const std::string esxcli = UseEsxcli(std::string("printf '") + answer +
                                         "'\nsleep 600 &\necho $! >\"$0.sleeper\"\necho $$ >\"$0.pid\"\nwait\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Invoke(), -1) << answer;
    // Ten seconds is far above the one-second deadline and far below the 600-second sleep, so
    // passing shows that the deadline ended the run.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << answer;
    EXPECT_EQ(std::string(strErrInfo), kNoResult) << answer;
    for (const char* pidFile : {".pid", ".sleeper"}) {
      const pid_t pid = std::atoi(testenv::ReadText(esxcli + pidFile).c_str());
      // An empty or absent file would read as 0, which names no process to look for.
      ASSERT_GT(pid, 0) << answer << pidFile;
      EXPECT_TRUE(testenv::WaitUntil([&] { return testenv::ProcessGone(pid); }, 5000)) << answer << pidFile;
    }
  }
}

// A good-looking answer from an esxcli that then failed is no success.
TEST_F(PentrixExchange, FailedEsxcliIsNotSuccess) {
  // Both answers are acceptable by themselves: an empty line reads as code 0, and "00, 01" as one
  // data byte. The first script then exits with 1 and the second dies by a signal, so each way of
  // failing must override the answer.
  for (const char* script : {"echo\nexit 1\n", "echo '00, 01'\nkill -KILL $$\n"}) {
    UseEsxcli(script);
    EXPECT_EQ(Invoke(), -1) << script;
    EXPECT_EQ(std::string(strErrInfo), kNoResult) << script;
  }
}

}  // namespace
