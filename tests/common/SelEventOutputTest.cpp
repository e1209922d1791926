// The BMC SEL event output, run through sel_event_driver in a sandbox with a
// shell script standing in for the raw IPMI bridge: the program chosen, the
// request in both forms, retries, failures and every system-log report. The
// real ten-second pacing is shown on the whole road, in the daemon's tests.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Sandbox.h"
#include "SelEventOutput.h"

namespace {

using testenv::RunResult;
using testenv::Sandbox;

const char kBridge[] = "/opt/velmora/tools/tesrin/Pentrix";
const char kProviderBridge[] = "/opt/velmora/pyx/provider/BMC_IPMI/Pentrix";
const char kSetup[] = "/opt/velmora/tesrin/DaltrexData/ast_setup.conf";
const char kCalls[] = "/var/opt/bridge.calls";  // one line per run: its arguments
const char kQuorvandTemp[] = "/var/opt/velmora/Quorvand/temp";
const char kAgentTemp[] = "/var/opt/velmora/tesrin/Temp/DaltrexAgtTmp";

const char kRecord241[] = "raw 0x0A 0x44 0xFF 0xFF 0xD3 0xFF 0xFF 0xFF 0xFF 0x6A 0x01 0x22 0xF0 0xFF 0xF1 0xFF 0xFF 0xFF";
const char kRecord240[] = "raw 0x0A 0x44 0xFF 0xFF 0xD3 0xFF 0xFF 0xFF 0xFF 0x6A 0x01 0x00 0xF0 0xFF 0xF0 0xFF 0xFF 0xFF";
const char kPlatformEvent240[] = "raw 0x04 0x02 0x4D 0x04 0xD0 0xF0 0x7E 0xA0 0x00 0xF0";
const char kPlatformEvent241[] = "raw 0x04 0x02 0x4D 0x04 0xD0 0xF0 0x7E 0xA2 0x20 0xF1";

// Expected for selector 1. This line is reported even when no bridge program was found.
const std::string kQuorvandSettings =
    "[INFO] pipmiout=/var/opt/velmora/Quorvand/temp/out_rcvr.txt, pipmierr=/var/opt/velmora/Quorvand/temp/err_rcvr.txt, "
    "pologout=/var/opt/velmora/Quorvand/log/, pipmilog=/var/opt/velmora/Quorvand/log/";

// The stand-in bridge: records its arguments, writes to both outputs, then
// runs exitWith (a shell fragment that ends it).
std::string BridgeScript(const std::string& exitWith) {
  // "$*" joins the arguments with blanks, so a line of kCalls compares directly with a request
  // string. The line is appended before exitWith runs, so a refused run is recorded too, and a
  // fragment that counts the lines already sees its own run.
  return std::string("#!/bin/sh\n") + "echo \"$*\" >>" + kCalls + "\n" +
         "echo \"answer to $# arguments\"\necho complaint >&2\n" + exitWith + "\n";
}

// The text with a time stamp "Date:YYYY/MM/DD hh:mm:ss" shown as "Date:<date>".
std::string MaskDate(const std::string& text) {
  // The array holds 19 characters and the terminating zero, hence the "- 1" and "i + 1" wherever
  // sizeof shape is used.
  const char shape[] = "dddd/dd/dd dd:dd:dd";
  const size_t at = text.find("Date:");
  // A text without a complete stamp comes back unchanged, so a malformed date shows up as a
  // mismatch in the calling test instead of being masked.
  if (at == std::string::npos || text.size() < at + 5 + sizeof shape - 1) return text;
  for (size_t i = 0; i + 1 < sizeof shape; ++i) {
    const char c = text[at + 5 + i];
    // A 'd' in the shape takes any digit, every other character must match exactly. The cast is
    // needed because isdigit is undefined for negative char values.
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != shape[i]) return text;
  }
  // With "Date:" at position 10, the stamp fills positions 15 to 33 and the copy resumes at 34.
  // Only the first "Date:" in the text is looked at.
  return text.substr(0, at + 5) + "<date>" + text.substr(at + 5 + sizeof shape - 1);
}

// Drops the ident of each entry; tests that care about it read Syslog() themselves.
std::vector<std::string> ReportTexts(const Sandbox& box) {
  std::vector<std::string> texts;
  for (const testenv::SyslogEntry& e : box.Syslog()) texts.push_back(MaskDate(e.text));
  return texts;
}

// Each case runs in a fresh sandbox (NewBox) with both output directories.
class SelOutput : public ::testing::Test {
 protected:
  SelOutput() { NewBox(); }
  void NewBox(bool outputDirs = true) {
    // From here on Calls() and Reports() read the new sandbox, so results of the previous case
    // must be checked before this call.
    box_.reset(new Sandbox);
    // Without the directories the bridge's output file cannot be opened, which the fatal-error
    // test relies on.
    if (!outputDirs) return;
    box_->MakeDir(kQuorvandTemp);
    box_->MakeDir(kAgentTemp);
  }
  // With mode 0644 the bridge is still found by stat but cannot be started.
  void InstallBridge(const char* path, const std::string& exitWith, mode_t mode = 0755) {
    box_->WriteFile(path, BridgeScript(exitWith), mode);
  }
  // Runs the output with a short pause between attempts; true when written.
  bool Output(int selector, int event, int pauseMsec = 20) {
    RunResult r = box_->Run({testenv::ProgramPath("sel_event_driver"), std::to_string(selector), std::to_string(event),
                           std::to_string(pauseMsec)});
    // The driver answers with 0 or 1 only. Without this check a crashed or missing driver would
    // look like an ordinary "not written" and satisfy the tests that expect false.
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;
    return r.status == 0;
  }
  // One element per bridge run, in order; empty when the bridge never ran.
  std::vector<std::string> Calls() const { return testenv::SplitLines(box_->ReadFile(kCalls)); }
  std::vector<std::string> Reports() const { return ReportTexts(*box_); }

  std::unique_ptr<Sandbox> box_;
};

TEST_F(SelOutput, EventWrittenWithEveryStepReported) {
  InstallBridge(kBridge, "exit 0");
  EXPECT_TRUE(Output(1, 241));
  EXPECT_EQ(Calls(), std::vector<std::string>{kRecord241});
  const std::vector<std::string> expected = {
      "[INFO] stat(/opt/velmora/tools/tesrin/Pentrix)=0",
      "[INFO] pipmicmd=/opt/velmora/tools/tesrin/Pentrix, m_ulmode=1, m_ulretry=3, ultmout=60",
      kQuorvandSettings,
      std::string("[INFO] strSEL=") + kRecord241,
      "[INFO] Exec Info: mode = 1,pos = 0,return code = 0,retry = 0",
      std::string("[INFO] SEL was written in BMC., Date:<date>, SEL:") + kRecord241,
  };
  EXPECT_EQ(Reports(), expected);
  for (const testenv::SyslogEntry& e : box_->Syslog()) EXPECT_EQ(e.ident, "Quorvand");
  // Calls() cannot show where one argument ends, since the script joins them. The count proves
  // that the request arrived as 19 separate arguments and not as one string.
  EXPECT_EQ(box_->ReadFile("/var/opt/velmora/Quorvand/temp/out_rcvr.txt"), "answer to 19 arguments\n");
  EXPECT_EQ(box_->ReadFile("/var/opt/velmora/Quorvand/temp/err_rcvr.txt"), "complaint\n");
}

// Only KRVO=1 in [COMMON] selects the short platform event request; any other value, an empty one,
// another section or no file at all leaves the record form.
TEST_F(SelOutput, RequestFormFollowsTheKrvoSetting) {
  struct Case { const char* name; const char* setup; int event; const char* request; };
  const Case cases[] = {
      {"no setup file, 241", nullptr, 241, kRecord241},
      {"KRVO=1, 240", "[COMMON]\nKRVO=1\n", 240, kPlatformEvent240},
      {"KRVO=1, 241", "[COMMON]\nKRVO=1\n", 241, kPlatformEvent241},
      {"KRVO=0", "[COMMON]\nKRVO=0\n", 240, kRecord240},
      {"KRVO=2", "[COMMON]\nKRVO=2\n", 241, kRecord241},
      {"KRVO empty", "[COMMON]\nKRVO=\n", 240, kRecord240},
      {"KRVO=1 in another section", "[OTHER]\nKRVO=1\n", 240, kRecord240},
  };
  for (const Case& c : cases) {
    // A new sandbox for each case keeps the setup file and the recorded calls of the previous one
    // out.
    NewBox();
    if (c.setup != nullptr) box_->WriteFile(kSetup, c.setup);
    InstallBridge(kBridge, "exit 0");
    EXPECT_TRUE(Output(1, c.event)) << c.name;
    EXPECT_EQ(Calls(), std::vector<std::string>{c.request}) << c.name;
    const auto reports = Reports();
    // Guards the index below: the request is the fourth report, after the stat, command and
    // settings lines.
    ASSERT_GE(reports.size(), 4u) << c.name;
    EXPECT_EQ(reports[3], std::string("[INFO] strSEL=") + c.request) << c.name;
  }
}

TEST_F(SelOutput, SecondProgramAndAgentFiles) {
  // Only the second path exists, so the lookup reports a failed stat first and every later report
  // moves down by one: seven instead of six.
  InstallBridge(kProviderBridge, "exit 0");
  EXPECT_TRUE(Output(0, 240));
  EXPECT_EQ(Calls(), std::vector<std::string>{kRecord240});
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 7u);
  EXPECT_EQ(reports[0], "[INFO] stat(/opt/velmora/tools/tesrin/Pentrix)=-1");
  EXPECT_EQ(reports[1], "[INFO] stat(/opt/velmora/pyx/provider/BMC_IPMI/Pentrix)=0");
  EXPECT_EQ(reports[2], "[INFO] pipmicmd=/opt/velmora/pyx/provider/BMC_IPMI/Pentrix, m_ulmode=1, m_ulretry=3, ultmout=60");
  EXPECT_EQ(reports[3],
            "[INFO] pipmiout=/var/opt/velmora/tesrin/Temp/DaltrexAgtTmp/out_rcvr.txt, "
            "pipmierr=/var/opt/velmora/tesrin/Temp/DaltrexAgtTmp/err_rcvr.txt, "
            "pologout=/var/opt/velmora/tesrin/Temp/DaltrexAgtTmp/Log, pipmilog=/var/opt/velmora/tesrin/Temp/DaltrexAgtTmp/Log");
  for (const testenv::SyslogEntry& e : box_->Syslog()) EXPECT_EQ(e.ident, "Brenix_DaltrexAgtSvc");
  EXPECT_EQ(box_->ReadFile(std::string(kAgentTemp) + "/out_rcvr.txt"), "answer to 19 arguments\n");
}

TEST_F(SelOutput, NothingRunsWithoutAProgramOrForAnotherEvent) {
  EXPECT_FALSE(Output(1, 241));
  const std::vector<std::string> noProgram = {
      "[INFO] stat(/opt/velmora/tools/tesrin/Pentrix)=-1",
      "[INFO] stat(/opt/velmora/pyx/provider/BMC_IPMI/Pentrix)=-1",
      "[INFO] pipmicmd=, m_ulmode=0, m_ulretry=0, ultmout=0",
      kQuorvandSettings,
  };
  EXPECT_EQ(Reports(), noProgram);

  NewBox();
  InstallBridge(kBridge, "exit 0");
  EXPECT_FALSE(Output(1, 239));
  const std::vector<std::string> otherEvent = {
      "[INFO] stat(/opt/velmora/tools/tesrin/Pentrix)=0",
      "[INFO] pipmicmd=/opt/velmora/tools/tesrin/Pentrix, m_ulmode=1, m_ulretry=3, ultmout=60",
      kQuorvandSettings,
  };
  EXPECT_EQ(Reports(), otherEvent);
  EXPECT_TRUE(Calls().empty());

  NewBox();
  InstallBridge(kBridge, "exit 0");
  EXPECT_FALSE(Output(2, 241));  // no such selector
  // Not even the stat line appears, so an unknown selector is turned away before the program
  // lookup is reported.
  EXPECT_TRUE(Reports().empty());
  EXPECT_TRUE(Calls().empty());
}

// m_ulretry=3 counts the repeats after the first run, so the bridge runs four times, reported as
// retry 0 to 3.
TEST_F(SelOutput, RefusedRequestIsTriedFourTimes) {
  InstallBridge(kBridge, "exit 1");
  EXPECT_FALSE(Output(1, 241));
  EXPECT_EQ(Calls(), std::vector<std::string>(4, kRecord241));
  auto reports = Reports();
  // Four opening reports, four RETRY lines, the "retry over" line and the final failure. The
  // opening four are erased so that only the attempts are compared. In the final line ErrorCode
  // stays 0 because the bridge did run; its exit status 1 is the DetailCode.
  ASSERT_EQ(reports.size(), 10u);
  reports.erase(reports.begin(), reports.begin() + 4);
  const std::vector<std::string> expected = {
      "[WARN] RETRY: mode = 1,pos = 0,return code = 1,retry = 0",
      "[WARN] RETRY: mode = 1,pos = 0,return code = 1,retry = 1",
      "[WARN] RETRY: mode = 1,pos = 0,return code = 1,retry = 2",
      "[WARN] RETRY: mode = 1,pos = 0,return code = 1,retry = 3",
      "[WARN] RETRY:retry over!!",
      std::string("[WARN] Failed in the SEL output.(ErrorCode:0, DetailCode:1), Date:<date>, SEL:") + kRecord241,
  };
  EXPECT_EQ(reports, expected);
}

TEST_F(SelOutput, AcceptedOnTheThirdRun) {
  // The script counts the lines of kCalls including its own: runs one and two see 1 and 2 and exit
  // with 4, run three sees 3 and exits with 0.
  InstallBridge(kBridge, std::string("[ \"$(wc -l <") + kCalls + ")\" -ge 3 ] || exit 4\nexit 0");
  EXPECT_TRUE(Output(1, 240));
  EXPECT_EQ(Calls().size(), 3u);
  auto reports = Reports();
  ASSERT_EQ(reports.size(), 8u);
  EXPECT_EQ(reports[4], "[WARN] RETRY: mode = 1,pos = 0,return code = 4,retry = 0");
  EXPECT_EQ(reports[5], "[WARN] RETRY: mode = 1,pos = 0,return code = 4,retry = 1");
  EXPECT_EQ(reports[6], "[INFO] Exec Info: mode = 1,pos = 0,return code = 0,retry = 2");
  EXPECT_EQ(reports[7], std::string("[INFO] SEL was written in BMC., Date:<date>, SEL:") + kRecord240);
}

// A run the runner cannot start ends the attempts with its result code.
TEST_F(SelOutput, FatalErrorsEndTheAttemptsAtOnce) {
  struct Case { const char* name; mode_t mode; bool outputDir; int code; };
  const Case cases[] = {
      {"bridge not executable", 0644, true, 5},
      {"output directory missing", 0755, false, 3},
  };
  for (const Case& c : cases) {
    NewBox(c.outputDir);
    InstallBridge(kBridge, "exit 0", c.mode);
    EXPECT_FALSE(Output(1, 241)) << c.name;
    EXPECT_TRUE(Calls().empty()) << c.name;
    auto reports = Reports();
    // Four opening reports, then the fatal error and the final failure, with no RETRY line
    // between. The code appears as pos and again as ErrorCode, while DetailCode is 0 because no
    // bridge ran to give an exit status.
    ASSERT_EQ(reports.size(), 6u) << c.name;
    EXPECT_EQ(reports[4], "[WARN] Fatal Error: mode = 1,pos = " + std::to_string(c.code)) << c.name;
    EXPECT_EQ(reports[5], "[WARN] Failed in the SEL output.(ErrorCode:" + std::to_string(c.code) +
                              ", DetailCode:0), Date:<date>, SEL:" + kRecord241)
        << c.name;
  }
}

// Leading zeros, blanks around the value and text after it are accepted. The value must be exactly
// 1, so 11 and -1 give 0, and a number too large for an integer must not wrap or clamp to 1. Key
// case and the [COMMON] section both matter.
TEST(GetKrvoSetting, OneOnlyForTheDecimalValueOne) {
  struct Case { const char* file; int krvo; };
  const Case cases[] = {
      {"[COMMON]\nKRVO=1\n", 1},
      {"[COMMON]\nKRVO = 1 \n", 1},
      {"[COMMON]\nKRVO=01\n", 1},
      {"[COMMON]\nKRVO=1 (platform event)\n", 1},
      {"[COMMON]\nKRVO=11\n", 0},
      {"[COMMON]\nKRVO=-1\n", 0},
      {"[COMMON]\nKRVO=0x1\n", 0},
      {"[COMMON]\nKRVO=99999999999999999999\n", 0},
      {"[COMMON]\nKRVO=\n", 0},
      {"[COMMON]\nkrvo=1\n", 0},
      {"KRVO=1\n", 0},
  };
  testenv::TempDir dir;
  const std::string path = dir / "ast_setup.conf";
  for (const Case& c : cases) {
    testenv::WriteText(path, c.file);
    EXPECT_EQ(GetKrvoSetting(path.c_str()), c.krvo) << c.file;
  }
  // A missing file counts as 0, the same as a file without the setting.
  EXPECT_EQ(GetKrvoSetting((dir / "missing.conf").c_str()), 0);
}

}  // namespace
