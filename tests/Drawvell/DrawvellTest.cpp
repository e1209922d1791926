// The remote syslog copier in-process: option parsing with over-long paths,
// and the esxcli run against the stand-in host (arguments, exact copy, the
// status line, every failure message and what it leaves on disk, a transfer
// that stalls or that esxcli ends with a failure).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Drawvell.h"
#include "Sandbox.h"
#include "SimulatedHost.h"

namespace {

using testenv::SimulatedHost;

const char kUsage[] = "Usage: Drawvell -i <input file path> [-o <output file path>]\n";

// ---- getArgument ----

struct ParsedArgs {
  int result;
  std::string message;
  RequestData request;
};

// Takes args by value because getArgument wants writable strings; the char pointers in argv point
// into this copy, which lives until the call is over.
ParsedArgs Parse(std::vector<std::string> args) {
  // The program name goes in before any pointer is taken, since an insertion can move the strings
  // and leave earlier pointers dangling.
  args.insert(args.begin(), "Drawvell");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  // As in a real main, argv ends with a null pointer that the count passed below, args.size(),
  // leaves out.
  argv.push_back(nullptr);
  ParsedArgs p;
  // Zeroed so that a path the parser leaves unset compares as empty, which the InputOnly case
  // expects of outfile.
  std::memset(&p.request, 0, sizeof p.request);
  char strErrInfo[RawIpmiLimits::kErrInfoChars] = {};
  ArgInfo info = {&p.request, strErrInfo};
  p.result = getArgument(static_cast<int>(args.size()), argv.data(), &info);
  p.message = strErrInfo;
  return p;
}

// One character is kept for the terminating zero: kPathChars - 1 characters is the longest path
// accepted, and one more gives the usage text.
const std::string kLongest(DrawvellLimits::kPathChars - 1, 'p');
const std::string kTooLong(DrawvellLimits::kPathChars, 'p');

struct ArgCase {
  const char* name;
  std::vector<std::string> args;
  std::string infile;  // empty with the usage text expected
  std::string outfile;
};
// GoogleTest finds this function through the argument's type and prints the case name in its
// messages instead of the struct's raw bytes.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.name; }

class DrawvellArguments : public testing::TestWithParam<ArgCase> {};

TEST_P(DrawvellArguments, ParsesOrGivesUsage) {
  const ArgCase& c = GetParam();
  ParsedArgs p = Parse(c.args);
  // An empty infile marks a case that must fail, so the table can't express an accepted empty
  // input path. Such cases expect -1 and the exact usage text, and the request's contents are not
  // checked.
  if (c.infile.empty()) {
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.message, kUsage);
    return;
  }
  EXPECT_EQ(p.result, 0) << p.message;
  EXPECT_EQ(p.message, "");
  EXPECT_EQ(p.request.infile, c.infile);
  EXPECT_EQ(p.request.outfile, c.outfile);
}

// Each case name becomes part of a test name, so it must be unique and made of letters and digits.
// Operands such as x and y are skipped wherever they stand, and an empty -o value gives the same
// request as no -o.
INSTANTIATE_TEST_SUITE_P(
    Cases, DrawvellArguments,
    testing::Values(ArgCase{"InputOnly", {"-i", "/var/log/a"}, "/var/log/a", ""},
                    ArgCase{"JoinedValues", {"-i/var/log/a", "-o/tmp/b"}, "/var/log/a", "/tmp/b"},
                    ArgCase{"OperandsIgnored", {"x", "-i", "a", "y", "-o", "b"}, "a", "b"},
                    ArgCase{"EmptyOutput", {"-i", "a", "-o", ""}, "a", ""},
                    ArgCase{"LongestPaths", {"-i", kLongest, "-o", kLongest}, kLongest, kLongest},
                    ArgCase{"NoArguments", {}, "", ""},
                    ArgCase{"InputTwice", {"-i", "a", "-i", "b"}, "", ""},
                    ArgCase{"OutputTwice", {"-i", "a", "-o", "b", "-o", "c"}, "", ""},
                    ArgCase{"OutputAlone", {"-o", "b"}, "", ""},
                    ArgCase{"UnknownOption", {"-i", "a", "-x"}, "", ""},
                    ArgCase{"InputWithoutValue", {"-i"}, "", ""},
                    ArgCase{"InputTooLong", {"-i", kTooLong}, "", ""},
                    ArgCase{"OutputTooLong", {"-i", "a", "-o", kTooLong}, "", ""}),
    [](const testing::TestParamInfo<ArgCase>& info) { return std::string(info.param.name); });

// ---- invokeEsxcli against the stand-in host ----

class DrawvellCopy : public testing::Test {
 protected:
  // Sets up a request that would succeed once the host file exists; each test then changes only
  // what it is about.
  DrawvellCopy() : host(dir / "host") {
    host.ExportToProcess();
    std::strcpy(server.ipAddress, SimulatedHost::kAddress);
    std::strcpy(server.username, SimulatedHost::kUser);
    std::strcpy(server.password, SimulatedHost::kPassword);
    std::strcpy(request.infile, "/var/log/vmkernel.log");
    std::strcpy(request.outfile, output.c_str());
  }

  // Clears the message first, so a test that invokes twice can't pass on the text left by its
  // first run.
  int Invoke() {
    std::memset(strErrInfo, 0, sizeof strErrInfo);
    return invokeEsxcli(strErrInfo, &server, &request);
  }
  // An esxcli of the test's own on PATH, printing output, then running then.
  void UseEsxcliPrinting(const std::string& output, const std::string& then = "") {
    // The text goes through a file that the script prints with cat, so the shell doesn't interpret
    // its characters. With an empty then, the script's exit status is that of cat.
    testenv::WriteText(bin / "output", output);
    testenv::WriteText(bin / "esxcli", "#!/bin/sh\ncat '" + (bin / "output") + "'\n" + then, 0755);
    setenv("PATH", testenv::PathWith(bin.path()).c_str(), 1);
  }

  // Declaration order matters: host and output are built from dir, so dir has to be constructed
  // before them.
  testenv::TempDir dir, bin;
  SimulatedHost host;
  std::string output = dir / "copy.log";
  ServerInfoData server{};
  RequestData request{};
  char strErrInfo[RawIpmiLimits::kErrInfoChars] = {};
};

TEST_F(DrawvellCopy, CopiesHostFileExactlyWithOneArgumentPerValue) {
  std::string content = "line one\n" + std::string(5000, 'x') + "\n";
  // The explicit length 9 keeps the zero byte and what follows it; without it the piece would end
  // after "with". The missing final line feed checks that none is added.
  content += std::string("with\0nul\n", 9) + "no final line feed";
  std::strcpy(request.infile, "/var/log/a b;$(id)'");
  host.WriteHostFile("/var/log/a b;$(id)'", content);
  testenv::WriteText(output, "old content that must go\n");
  ASSERT_EQ(Invoke(), 0) << strErrInfo;
  EXPECT_EQ(testenv::ReadText(output), content);

  auto calls = host.EsxcliCalls();
  ASSERT_EQ(calls.size(), 1u);
  // The space, semicolon, $( ) and quote of the path must arrive inside one argument, which a
  // command line put together for a shell would split or expand. The password is absent from the
  // arguments and is expected from the environment.
  const std::vector<std::string> expected = {"--server=127.0.0.1", "--username=root", "getsyslog", "com",
                                             "--fname=/var/log/a b;$(id)'"};
  EXPECT_EQ(calls[0].args, expected);
  EXPECT_EQ(calls[0].passwordFrom, "environment");
}

// An error line printed by esxcli still empties the old output file and leaves it in place, unlike
// a transfer that breaks off. The quoted line keeps its line feed, so the closing parenthesis
// starts a new line.
TEST_F(DrawvellCopy, HostErrorLeavesEmptyOutputFile) {
  std::strcpy(request.infile, "/var/log/none");
  testenv::WriteText(output, "old content\n");
  EXPECT_EQ(Invoke(), -1);
  EXPECT_EQ(std::string(strErrInfo), "Error: esxcli getsyslog com (Error: Unable to read file: /var/log/none\n)\n");
  EXPECT_TRUE(testenv::PathExists(output));
  EXPECT_EQ(testenv::ReadText(output), "");
}

// Without even a status line the run counts as a success and creates an empty file.
TEST_F(DrawvellCopy, NoOutputAtAllIsAnEmptyCopy) {
  UseEsxcliPrinting("");
  ASSERT_EQ(Invoke(), 0) << strErrInfo;
  EXPECT_TRUE(testenv::PathExists(output));
  EXPECT_EQ(testenv::ReadText(output), "");
}

// The status line is 716 characters long; the copy has to start after its line feed, however many
// reads the line takes.
TEST_F(DrawvellCopy, LongStatusLineNeverReachesCopy) {
  UseEsxcliPrinting("getsyslog start " + std::string(700, 's') + "\nfirst\nsecond\n");
  ASSERT_EQ(Invoke(), 0) << strErrInfo;
  EXPECT_EQ(testenv::ReadText(output), "first\nsecond\n");
}

TEST_F(DrawvellCopy, LongErrorLineIsQuotedShortened) {
  UseEsxcliPrinting("Error: " + std::string(700, 'e') + "\nmore\n");
  EXPECT_EQ(Invoke(), -1);
  const std::string message = strErrInfo;
  // The message fills the buffer up to its terminating zero. The quoted line is what gets cut, so
  // the closing parenthesis and line feed still fit after the last e.
  ASSERT_EQ(message.size(), RawIpmiLimits::kErrInfoChars - 1);
  EXPECT_EQ(message.compare(0, 36, "Error: esxcli getsyslog com (Error: "), 0);
  EXPECT_EQ(message.substr(message.size() - 3), "e)\n");
}

// PATH holds only an empty directory, so no esxcli can be found, and the failed start must not
// leave an output file behind.
TEST_F(DrawvellCopy, MissingEsxcliCannotBeStarted) {
  testenv::TempDir empty;
  setenv("PATH", empty.path().c_str(), 1);
  EXPECT_EQ(Invoke(), -1);
  EXPECT_EQ(std::string(strErrInfo), "Error: failed to execute a command to ESXCLI.\n");
  EXPECT_FALSE(testenv::PathExists(output));
}

TEST_F(DrawvellCopy, OutputInMissingDirectoryCannotBeOpened) {
  host.WriteHostFile("/var/log/vmkernel.log", "x\n");
  const std::string missing = dir / "no/such/dir/copy.log";
  std::strcpy(request.outfile, missing.c_str());
  EXPECT_EQ(Invoke(), -1);
  EXPECT_EQ(std::string(strErrInfo),
            "Error: failed to open specified output file. (" + missing + ": No such file or directory)\n");
  // The directory exists this time, so the open fails for another reason, and the system's text in
  // the message changes with it.
  std::strcpy(request.outfile, dir.path().c_str());  // a directory
  EXPECT_EQ(Invoke(), -1);
  EXPECT_EQ(std::string(strErrInfo), "Error: failed to open specified output file. (" + dir.path() + ": Is a directory)\n");
}

// A full device: the failed write is reported, and the device is not
// removed like a partial copy would be.
TEST_F(DrawvellCopy, FailedWriteIsReported) {
  host.WriteHostFile("/var/log/vmkernel.log", std::string(200000, 'x'));
  // Opening this device works but writing to it fails for lack of space, which reaches the write
  // error without filling a disk.
  std::strcpy(request.outfile, "/dev/full");
  EXPECT_EQ(Invoke(), -1);
  EXPECT_EQ(std::string(strErrInfo), "Error: failed to write the output.\n");
  struct stat st;
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Expected alike for a stop at the deadline, a non-zero exit and an end by signal.
const char kNoResult[] = "Error: failed to get the result of the esxcli command.\n";

// A transfer that stops part way: at the deadline esxcli is stopped, the
// copy fails and its partial output file is removed.
TEST_F(DrawvellCopy, StalledTransferIsStoppedAtTheDeadline) {
  // A one-second deadline keeps the test short. The file has 5001 bytes, so a stall after 3000
  // falls inside the transfer, and the ten-second bound below leaves room for a slow machine.
  gHostToolDeadlines.esxcliGetsyslogSec = 1;
  host.WriteHostFile("/var/log/vmkernel.log", std::string(5000, 'x') + "\n");
  host.StallGetsyslogAfter(3000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Invoke(), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(std::string(strErrInfo), kNoResult);
  EXPECT_FALSE(testenv::PathExists(output));
  const pid_t esxcli = host.LastEsxcliPid();
  ASSERT_GT(esxcli, 0);
  // Polls because the process may take a moment to disappear after Invoke has returned.
  EXPECT_TRUE(testenv::WaitUntil([&] { return testenv::ProcessGone(esxcli); }, 5000));
}

// esxcli printed part of the file, then failed: no copy is left that could
// pass for the whole file.
TEST_F(DrawvellCopy, FailedEsxcliLeavesNoCopy) {
  // The first script exits with status 1, the second kills its own shell with SIGTERM. Both come
  // after valid lines, so only the way esxcli ended tells that the copy is incomplete; its stderr
  // text is not part of the message.
  for (const char* then : {"echo 'connection reset' >&2\nexit 1\n", "kill -TERM $$\n"}) {
    UseEsxcliPrinting("getsyslog start\nline 1\nline 2\n", then);
    EXPECT_EQ(Invoke(), -1) << then;
    EXPECT_EQ(std::string(strErrInfo), kNoResult) << then;
    EXPECT_FALSE(testenv::PathExists(output)) << then;
  }
}

}  // namespace
