// A CWatchVmLog in-process on a complete configuration whose directories
// lie in a temporary directory: its trace goes to a file of the test, the
// system log is captured, the date form setting is unset and both stamp
// warnings are allowed. Helpers read the trace without time stamps and the
// captured system-log texts.
#ifndef QUORVAND_TEST_WATCH_VM_LOG_FIXTURE_H
#define QUORVAND_TEST_WATCH_VM_LOG_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CPutLog.h"
#include "CVmLogConf.h"
#include "CWatchVmLog.h"
#include "QuorvandScenario.h"
#include "Sandbox.h"

namespace quorvandtest {

class WatchVmLogTest : public testing::Test {
 protected:
  using KeyValues = std::vector<std::pair<std::string, std::string>>;

  void SetUp() override {
    setenv("AGENT_TEST_SYSLOG", (dir / "syslog").c_str(), 1);
    g_DateTimeFormat = nullptr;
    g_RefDateWarning = g_CandDateWarning = true;
    installDir = dir.path() + "/inst/";
    varDir = dir.path() + "/var/";
    testenv::MakeDirs(installDir + "data");
    testenv::MakeDirs(varDir + "log");
    ASSERT_TRUE(trace.Open((dir / "trace").c_str(), false));
    Load();
  }

  void TearDown() override {
    watch.reset();
    unsetenv("AGENT_TEST_SYSLOG");
    g_DateTimeFormat = nullptr;
  }

  // (Re)creates the watch on a complete configuration with the default
  // variable-data directory moved into the test's and the given keys set.
  void Load(const KeyValues& keys = {}) {
    watch.reset();
    std::string content = CompleteConf();
    ReplaceAll(&content, "/var/opt/velmora/Quorvand/", varDir);
    ReplaceAll(&content, "/var/log/", dir.path() + "/");
    for (const auto& key : keys) {
      const size_t at = content.find("\n" + key.first + "=");
      ASSERT_NE(at, std::string::npos) << key.first;
      const size_t end = content.find('\n', at + 1);
      content.replace(at + 1, end - at - 1, key.first + "=" + key.second);
    }
    testenv::WriteText(installDir + "data/Quorvand.conf", content);
    testenv::WriteText(installDir + "data/Quorvand.conf.bak", content);
    conf = new CVmLogConf;
    ASSERT_TRUE(conf->InitConf(installDir.c_str(), varDir.c_str(), &trace));
    watch = std::make_unique<CWatchVmLog>();
    watch->Attach(conf, &trace);
  }

  // A new watch on the configuration files as they are now, as after a
  // restart of the daemon.
  void Reload() {
    watch.reset();
    conf = new CVmLogConf;
    ASSERT_TRUE(conf->InitConf(installDir.c_str(), varDir.c_str(), &trace));
    watch = std::make_unique<CWatchVmLog>();
    watch->Attach(conf, &trace);
  }

  // The trace written so far, time stamps removed, one line each.
  std::string Trace() const {
    std::string text;
    for (const std::string& line : testenv::SplitLines(testenv::ReadText(dir / "trace"))) {
      const bool stamped = line.size() >= 20 && line[4] == '/' && line[19] == ' ';
      text += (stamped ? line.substr(20) : line) + "\n";
    }
    return text;
  }

  std::vector<std::string> SyslogTexts() const {
    std::vector<std::string> texts;
    for (const auto& entry : testenv::ReadSyslogCapture(dir / "syslog")) texts.push_back(entry.text);
    return texts;
  }

  static void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
    for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
      text->replace(at, from.size(), to);
    }
  }

  testenv::TempDir dir;
  std::string installDir, varDir;
  CPutLog trace;
  CVmLogConf* conf = nullptr;  // owned by watch
  std::unique_ptr<CWatchVmLog> watch;
};

}  // namespace quorvandtest

#endif
