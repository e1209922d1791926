// In-process fixture for the SEL archiving daemon's units: a working
// directory per test (the daemon's files are relative), the system log
// captured into a file of the test, the stand-in tool with its own SEL, and
// the process-wide settings reset.
#ifndef EVLARCH_TEST_FIXTURE_H
#define EVLARCH_TEST_FIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "FakeSel.h"
#include "Sandbox.h"
#include "TextBound.h"
#include "settings.h"

namespace evltest {

class EvlarchTest : public ::testing::Test {
 protected:
  EvlarchTest() : sel(dir / "sel") {}

  void SetUp() override {
    testenv::MakeDirs(dir / "work");
    testenv::MakeDirs(sel.dir);
    char cwd[4096];
    oldCwd_ = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/";
    ASSERT_EQ(chdir((dir / "work").c_str()), 0);
    setenv("AGENT_TEST_SYSLOG", (dir / "syslog").c_str(), 1);
    setenv("FAKE_IPMI_DIR", sel.dir.c_str(), 1);
    setDefaultSettings();
    gOutputLevel = 7;
    gProcessStatus = 1;
    gReservationId = 0;
    gCommandWait = 100;  // one tick between attempts and erase polls
    copyBounded(gCommandPath, sizeof gCommandPath, testenv::ProgramPath("fake_ipmitool").c_str());
    // The health figures go to the test's own directory (made by a test
    // that reads them), never to the machine's node exporter.
    copyBounded(gMetricsDir, sizeof gMetricsDir, (dir / "metrics").c_str());
  }
  void TearDown() override {
    if (chdir(oldCwd_.c_str()) != 0) ADD_FAILURE() << "chdir back";
  }

  std::string Work(const std::string& name) const { return dir / ("work/" + name); }
  // Texts of the captured log lines, in order.
  std::vector<std::string> Log() const {
    std::vector<std::string> texts;
    for (const auto& e : testenv::ReadSyslogCapture(dir / "syslog")) texts.push_back(e.text);
    return texts;
  }
  // Log lines that contain part.
  std::vector<std::string> LogWith(const std::string& part) const {
    std::vector<std::string> found;
    for (const std::string& t : Log()) {
      if (t.find(part) != std::string::npos) found.push_back(t);
    }
    return found;
  }
  // Log lines containing part, where "(_)" in part stands for any errno
  // field of the line.
  std::vector<std::string> LogLike(const std::string& part) const {
    std::vector<std::string> found;
    for (const std::string& t : Log()) {
      if (WithoutErrno(t).find(part) != std::string::npos) found.push_back(t);
    }
    return found;
  }
  static std::string WithoutErrno(std::string text) {
    const size_t open = text.find(", (");
    const size_t close = open == std::string::npos ? open : text.find("), ", open);
    if (close != std::string::npos) text.replace(open + 3, close - open - 3, "_");
    return text;
  }
  void ClearLog() const { testenv::WriteText(dir / "syslog", ""); }

  testenv::TempDir dir;
  FakeSel sel;

 private:
  std::string oldCwd_;
};

}  // namespace evltest

#endif
