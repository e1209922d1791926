// The host connection query against canned outputs of the connection-data
// tool: accepted status lines, field splitting and cutting, every failure
// message, a record left untouched by a failure, and a tool that hangs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "Sandbox.h"
#include "ServerInfo.h"

namespace {

struct QueryResult {
  int result;
  std::string message;
  ServerInfoData info;
};

// Runs the query with a command that prints output.
QueryResult Query(const std::string& output) {
  testenv::TempDir dir;
  testenv::WriteText(dir / "output", output);
  const std::string command = "/bin/cat " + (dir / "output");
  QueryResult r;
  char strErrInfo[RawIpmiLimits::kErrInfoChars];
  std::memset(strErrInfo, 0, sizeof strErrInfo);
  std::memset(&r.info, 0, sizeof r.info);
  r.result = getServerInfo(strErrInfo, &r.info, command.c_str());
  r.message = strErrInfo;
  return r;
}

struct FieldsCase {
  const char* name;
  std::string output;
  const char* address;
  const char* user;
  const char* password;
};
// Test names show the case name, not its bytes.
void PrintTo(const FieldsCase& c, std::ostream* os) { *os << c.name; }

class ServerInfoFields : public testing::TestWithParam<FieldsCase> {};

TEST_P(ServerInfoFields, FillsRecordFromSecondLine) {
  const FieldsCase& c = GetParam();
  QueryResult r = Query(c.output);
  ASSERT_EQ(r.result, 0) << r.message;
  EXPECT_EQ(r.message, "");
  EXPECT_STREQ(r.info.ipAddress, c.address);
  EXPECT_STREQ(r.info.username, c.user);
  EXPECT_STREQ(r.info.password, c.password);
}

const std::string k70(70, 'u');
const std::string k63(63, 'u');

INSTANTIATE_TEST_SUITE_P(
    Outputs, ServerInfoFields,
    testing::Values(
        FieldsCase{"Plain", "Get complete.\n192.0.2.1,root,secret\n", "192.0.2.1", "root", "secret"},
        FieldsCase{"StatusWithMoreText", "Get complete. (host 1)\nh,u,p\nmore\n", "h", "u", "p"},
        FieldsCase{"NoPassword", "Get complete.\nh,u\n", "h", "u", ""},
        FieldsCase{"EmptyFieldSkipped", "Get complete.\nh,,p\n", "h", "p", ""},
        FieldsCase{"LeadingCommas", "Get complete.\n,,h,u,p\n", "h", "u", "p"},
        FieldsCase{"ExtraFieldsIgnored", "Get complete.\nh,u,p,x\n", "h", "u", "p"},
        FieldsCase{"LongUserCut", "Get complete.\nh," + k70 + ",p\n", "h", k63.c_str(), "p"},
        FieldsCase{"CarriageReturnKept", "Get complete.\r\nh,u,p\r\n", "h", "u", "p\r"},
        FieldsCase{"NoFinalLineFeed", "Get complete.\nh,u,p", "h", "u", "p"},
        FieldsCase{"ShellCharactersKept", "Get complete.\nh;ls,$(id),'p \"q\"'\n", "h;ls", "$(id)", "'p \"q\"'"}),
    [](const testing::TestParamInfo<FieldsCase>& info) { return std::string(info.param.name); });

struct FailureCase {
  const char* name;
  std::string output;
  std::string message;
};
// Test names show the case name, not its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ServerInfoFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(ServerInfoFailures, WritesMessageAndLeavesRecordEmpty) {
  const FailureCase& c = GetParam();
  QueryResult r = Query(c.output);
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.message, c.message);
  const ServerInfoData empty{};
  EXPECT_EQ(std::memcmp(&r.info, &empty, sizeof empty), 0);
}

const std::string kLongStatus(300, 's');

INSTANTIATE_TEST_SUITE_P(
    Outputs, ServerInfoFailures,
    testing::Values(
        FailureCase{"NoOutput", "",
                    "Error: failed to get the result of the command to get server information.\n"},
        FailureCase{"NoFullStop", "Get complete\nh,u,p\n", "Error: Ferrilan (Get complete)\n"},
        FailureCase{"FailureStatus", "Get failed.\n", "Error: Ferrilan (Get failed.)\n"},
        // A status line is read 195 characters at a time.
        FailureCase{"LongStatusQuotedByPiece", kLongStatus + "\n", "Error: Ferrilan (" + kLongStatus.substr(0, 195) + ")\n"},
        FailureCase{"NoSecondLine", "Get complete.\n", "Error: failed to get server information.\n"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A tool that does not end (here with a program of its own holding the
// pipe open) has its whole process group stopped at the deadline; the query
// fails with the no-result message whatever the tool had printed.
TEST(ServerInfoDeadline, HungToolIsStoppedWithItsGroup) {
  const char* const printed[] = {"", "Get complete.\\nh,u,p\\n"};
  gHostToolDeadlines.ferrilanSec = 1;
  for (const char* output : printed) {
    testenv::TempDir dir;
    const std::string tool = dir / "Ferrilan";
    testenv::WriteText(tool,
                       std::string("#!/bin/sh\necho $$ >\"$0.pid\"\nprintf '") + output +
                           "'\nsleep 600 &\necho $! >\"$0.sleeper\"\nwait\n",
                       0755);
    char strErrInfo[RawIpmiLimits::kErrInfoChars] = {};
    ServerInfoData info{};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(getServerInfo(strErrInfo, &info, (tool + " Get").c_str()), -1) << output;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << output;
    EXPECT_STREQ(strErrInfo, "Error: failed to get the result of the command to get server information.\n");
    for (const char* pidFile : {".pid", ".sleeper"}) {
      const pid_t pid = std::atoi(testenv::ReadText(tool + pidFile).c_str());
      ASSERT_GT(pid, 0) << output << pidFile;
      EXPECT_TRUE(testenv::WaitUntil([&] { return testenv::ProcessGone(pid); }, 5000)) << output << pidFile;
    }
  }
}

}  // namespace
