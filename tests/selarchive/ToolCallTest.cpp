// IPMI requests through the stand-in tool: command lines, reply parsing,
// bad output of every kind, failing, killed and hanging tools, and the
// codes each request passes up.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "EvlarchFixture.h"
#include "figures.h"
#include "toolcall.h"

namespace {

using evltest::EvlarchTest;

class ToolCallTest : public EvlarchTest {
 protected:
  void SetUp() override {
    EvlarchTest::SetUp();
    sel.Add(3);
    sel.Save();
  }
};

TEST_F(ToolCallTest, CommandLinesAndParsedReplies) {
  uint8_t info[evlarch::kResponseBytes];
  ASSERT_EQ(getSelInfo(info), 0);
  EXPECT_EQ(info[1] | info[2] << 8, 3);
  EXPECT_EQ(info[3] | info[4] << 8, 16000 - 48);
  EXPECT_EQ(info[13], 0x0a);
  uint16_t reservation = 0;
  ASSERT_EQ(reserveSel(&reservation), 0);
  EXPECT_EQ(reservation, 1);
  gReservationId = 0x0201;
  uint8_t record[16];
  uint16_t next = 0;
  ASSERT_EQ(getSelEntry(0x0002, record, &next), 0);
  EXPECT_EQ(next, 3);
  EXPECT_EQ(evltest::RecordHex(2), [&] {
    char hex[33];
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", record[i]);
    return std::string(hex);
  }());
  gReservationId = reservation;
  uint8_t progress = 0;
  ASSERT_EQ(clearSel(0xAA, &progress), 0);
  EXPECT_EQ(progress, 1);
  const std::vector<std::string> expected = {
      "raw 0x0a 0x40", "raw 0x0a 0x42", "raw 0x0a 0x43 0x01 0x02 0x02 0x00 0x00 0xff",
      "raw 0x0a 0x47 0x01 0x00 0x43 0x4c 0x52 0xaa"};
  EXPECT_EQ(sel.Commands(), expected);
  EXPECT_EQ(LogLike(", DEBUG, toolCall(): Get SEL Entry, 0, (_), 0x0a 0x43 0x01 0x02 0x02 0x00 0x00 0xff").size(), 1u);
  EXPECT_EQ(LogLike(", DEBUG, toolCall(): Get SEL Info , 0, (_), 0x0a 0x40").size(), 1u);
  EXPECT_EQ(LogLike("toolCall(): response, 0, (_), 51 03 00 50 3e").size(), 1u);
  EXPECT_EQ(LogLike("toolCall(): Clear SEL    , 0, (_), 0x0a 0x47 0x01 0x00 0x43 0x4c 0x52 0xaa").size(), 1u);
}

TEST_F(ToolCallTest, EntryRepliesOnOneLineOrTwoParse) {
  for (const char* faults : {"", "43 0 oneline\n"}) {
    sel.SetFaults(faults);
    uint8_t record[16] = {};
    uint16_t next = 0;
    EXPECT_EQ(getSelEntry(0xFFFF, record, &next), 0) << faults;
    EXPECT_EQ(next, 0xFFFF);
    EXPECT_EQ(record[0], 3);
  }
}

// Every kind of bad reply ends each request with its code and leaves the
// outputs in their failure state.
TEST_F(ToolCallTest, BadOutputEndsEveryRequestWithItsCode) {
  for (const char* mode : {"few", "threedigit", "longjunk", "warn", "garbage", "exit1", "signal"}) {
    std::string faults;
    for (const char* cmd : {"40", "42", "43", "47"}) faults += std::string(cmd) + " 0 " + mode + "\n";
    sel.SetFaults(faults);
    uint8_t record[16] = {0xEE}, progress = 9;
    uint16_t reservation = 7, next = 0;
    uint8_t info[evlarch::kResponseBytes];
    EXPECT_EQ(getSelInfo(info), 580) << mode;
    EXPECT_EQ(reserveSel(&reservation), 598) << mode;
    EXPECT_EQ(reservation, 0) << mode;
    EXPECT_EQ(getSelEntry(0, record, &next), 623) << mode;
    EXPECT_EQ(next, 0xFFFF) << mode;
    EXPECT_EQ(record[0], 0xEE) << mode;  // unchanged
    EXPECT_EQ(clearSel(0, &progress), 647) << mode;
    EXPECT_EQ(progress, 0) << mode;
  }
}

TEST_F(ToolCallTest, ToolCallPassesTheDetailedCode) {
  const std::pair<const char*, std::vector<int>> cases[] = {
      {"few", {528, 538, 549, 560}},
      {"threedigit", {528, 538, 549, 560}},
      {"exit1", {425, 425, 425, 425}},
  };
  for (const auto& c : cases) {
    std::string faults;
    for (const char* cmd : {"40", "42", "43", "47"}) faults += std::string(cmd) + " 0 " + c.first + "\n";
    sel.SetFaults(faults);
    uint8_t response[evlarch::kResponseBytes];
    std::vector<int> codes;
    for (uint8_t cmd : {0x40, 0x42, 0x43, 0x47}) {
      sel.Load();  // Clear SEL must name the current reservation
      const uint8_t clear[6] = {static_cast<uint8_t>(sel.reservation), static_cast<uint8_t>(sel.reservation >> 8),
                                0x43, 0x4c, 0x52, 0x00};
      const uint8_t entry[6] = {0, 0, 0, 0, 0x00, 0xff};
      const uint8_t* data = cmd == 0x43 ? entry : clear;
      codes.push_back(toolCall(0x28, cmd, data, response));
    }
    EXPECT_EQ(codes, c.second) << c.first;
  }
  // A parse failure is not reported; a tool failure is.
  EXPECT_EQ(LogWith("tool failed.").size(), 4u);
}

TEST_F(ToolCallTest, LongOutputIsDrainedAndItsHeadParsed) {
  sel.SetFaults("40 0 longtail\n");
  uint8_t info[evlarch::kResponseBytes];
  EXPECT_EQ(getSelInfo(info), 0);  // the tool wrote 128 KB and still ended
  EXPECT_EQ(info[1], 3);
}

TEST_F(ToolCallTest, FailingToolIsReported) {
  sel.SetFaults("40 1 exit1\n");
  uint8_t info[evlarch::kResponseBytes];
  EXPECT_EQ(getSelInfo(info), 580);
  const auto lower = LogWith("Lower 8 bit of return value");
  ASSERT_EQ(lower.size(), 1u);
  EXPECT_EQ(lower[0].rfind(", INFO , forkExec(): Lower 8 bit of return value, 1, (", 0), 0u) << lower[0];
  EXPECT_NE(lower[0].find("Unable to send RAW command (channel=0x0 netfn=0xa lun=0x0 cmd=0x40 rsp=0xc0)"),
            std::string::npos);
  EXPECT_EQ(LogWith("child process finished normally?, 1, (").size(), 1u);
  EXPECT_EQ(LogWith("did not do catch?, 0, (").size(), 1u);
  EXPECT_EQ(LogWith("number of the signal").size(), 0u);
  EXPECT_EQ(LogWith(", INFO , toolCall(): tool failed., 425, (").size(), 1u);
  // The detail names the command plainly; only the command line is padded.
  EXPECT_EQ(LogLike("tool failed., 425, (_), \"Get SEL Info\" command failed.").size(), 1u);
  // The tool's first line is kept as the run's cause, until the next request.
  EXPECT_STREQ(lastToolFailure(), "Unable to send RAW command (channel=0x0 netfn=0xa lun=0x0 cmd=0x40 rsp=0xc0): Node busy");
  EXPECT_EQ(getSelInfo(info), 0);
  EXPECT_STREQ(lastToolFailure(), "");
}

TEST_F(ToolCallTest, MissingToolEndsWith243) {
  copyBounded(gCommandPath, sizeof gCommandPath, (dir / "no-such-tool").c_str());
  uint8_t info[evlarch::kResponseBytes];
  EXPECT_EQ(getSelInfo(info), 580);
  EXPECT_EQ(LogWith("Lower 8 bit of return value, 243, (").size(), 1u);
  EXPECT_EQ(LogWith("tool failed., 425, (").size(), 1u);
  EXPECT_EQ(std::string(lastToolFailure()), dir / "no-such-tool" + ": No such file or directory");
}

TEST_F(ToolCallTest, KilledToolReportsItsSignal) {
  sel.SetFaults("40 0 signal\n");
  uint8_t info[evlarch::kResponseBytes];
  EXPECT_EQ(getSelInfo(info), 580);
  EXPECT_EQ(LogWith("Lower 8 bit of return value, 0, (").size(), 1u);
  EXPECT_EQ(LogWith("child process finished normally?, 0, (").size(), 1u);
  EXPECT_EQ(LogWith("did not do catch?, 1, (").size(), 1u);
  EXPECT_EQ(LogWith(", DEBUG, forkExec(): number of the signal which let child process finish, 15, (").size(), 1u);
  EXPECT_STREQ(lastToolFailure(), "ended by signal 15, no output");
}

// A stop request ends a tool run soon, long before its time-out, whether the
// tool still holds its output or has closed it: the tool's group is killed
// and the request fails.
TEST_F(ToolCallTest, StopRequestEndsARunningTool) {
  for (const char* mode : {"hang", "hangclosed"}) {
    ClearLog();
    gProcessStatus = 1;
    sel.SetFaults(std::string("40 0 ") + mode + "\n");
    signal(SIGALRM, [](int) { gProcessStatus = 0; });
    alarm(1);
    const auto start = std::chrono::steady_clock::now();
    uint8_t info[evlarch::kResponseBytes];
    EXPECT_EQ(getSelInfo(info), 580) << mode;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    signal(SIGALRM, SIG_DFL);
    EXPECT_LT(seconds.count(), 4) << mode;  // the time-out is 60 s
    EXPECT_EQ(LogWith("number of the signal which let child process finish, 9, (").size(), 1u) << mode;
  }
}

// Whether the hanging tool still holds its output or has closed it, the run
// ends with the time-out.
TEST_F(ToolCallTest, HangingToolIsKilledAfterTheTimeOut) {
  gToolTimeoutSec = 1;
  for (const char* mode : {"hang", "hangclosed"}) {
    ClearLog();
    sel.SetFaults(std::string("40 0 ") + mode + "\n");
    uint8_t info[evlarch::kResponseBytes];
    EXPECT_EQ(getSelInfo(info), 580) << mode;
    EXPECT_EQ(LogWith("number of the signal which let child process finish, 9, (").size(), 1u) << mode;
  }
}

// A ToolPath wrapper that does not exec leaves the real tool as its own
// child. At the time-out the whole group goes, the tool included.
TEST_F(ToolCallTest, TimeOutEndsAWrapperScriptsChildrenToo) {
  gToolTimeoutSec = 1;
  sel.SetFaults("40 0 hang\n");
  const std::string pidFile = dir / "tool.pid";
  const std::string wrapper = dir / "wrapper.sh";
  testenv::WriteText(wrapper, "#!/bin/sh\n\"" + testenv::ProgramPath("fake_ipmitool") + "\" \"$@\" &\necho $! > " +
                                  pidFile + "\nwait $!\n", 0755);
  copyBounded(gCommandPath, sizeof gCommandPath, wrapper.c_str());
  uint8_t info[evlarch::kResponseBytes];
  EXPECT_EQ(getSelInfo(info), 580);
  const int toolPid = std::atoi(testenv::ReadText(pidFile).c_str());
  ASSERT_GT(toolPid, 0);
  auto gone = [toolPid] {
    const std::string stat = testenv::ReadText("/proc/" + std::to_string(toolPid) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren == std::string::npos || stat[paren + 2] == 'Z';
  };
  EXPECT_TRUE(testenv::WaitUntil(gone, 5000)) << "the tool outlived its wrapper";
  if (!gone()) kill(toolPid, SIGKILL);
}

// Every failed run counts as a tool failure; one the time limit ended also
// as a time-out, one that a stop request cut short not.
TEST_F(ToolCallTest, FailedRunsAndTimeOutsAreCounted) {
  gToolTimeoutSec = 1;
  struct Case {
    const char* fault;
    bool stop;
    uint64_t failures, timeouts;
  } cases[] = {{"", false, 0, 0}, {"40 0 exit1\n", false, 1, 0}, {"40 0 hang\n", false, 1, 1}, {"40 0 hang\n", true, 1, 0}};
  for (const Case& c : cases) {
    gFigures = EvlarchFigures();
    gProcessStatus = c.stop ? 0 : 1;
    sel.SetFaults(c.fault);
    uint8_t info[evlarch::kResponseBytes];
    getSelInfo(info);
    EXPECT_EQ(gFigures.toolFailures, c.failures) << c.fault << c.stop;
    EXPECT_EQ(gFigures.toolTimeouts, c.timeouts) << c.fault << c.stop;
  }
  gProcessStatus = 1;
  copyBounded(gCommandPath, sizeof gCommandPath, (dir / "no-such-tool").c_str());
  gFigures = EvlarchFigures();
  uint8_t info[evlarch::kResponseBytes];
  EXPECT_EQ(getSelInfo(info), 580);
  EXPECT_EQ(gFigures.toolFailures, 1u);
}

}  // namespace
