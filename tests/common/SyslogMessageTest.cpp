// System-log entries: ident, options, facility, priority and the exact text.
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Sandbox.h"
#include "SyslogMessage.h"

namespace {

// Sends each test's log entries to a capture file in its own directory, so that entries of one
// test are never counted in another. The variable is set before the test body and removed while
// the directory object still exists, because TearDown runs before the members are destroyed.
class SyslogMessageTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("AGENT_TEST_SYSLOG", (dir_ / "syslog").c_str(), 1); }
  void TearDown() override { unsetenv("AGENT_TEST_SYSLOG"); }
  // Reads the capture file anew on each call, so call it after the last message of interest.
  std::vector<testenv::SyslogEntry> Entries() const { return testenv::ReadSyslogCapture(dir_ / "syslog"); }
  testenv::TempDir dir_;
};

TEST_F(SyslogMessageTest, WarningUnderDaemonIdent) {
  PutSyslogMessage(SYSLOG_ID_QUORVAND, LEVEL_WARN, EVENT_CODE_QUORVAND, 1, "Master Config is initialized.");
  auto entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].ident, "Quorvand");
  EXPECT_EQ(entries[0].option, LOG_PID);
  EXPECT_EQ(entries[0].facility, LOG_DAEMON);
  EXPECT_EQ(entries[0].priority, LOG_WARNING);
  EXPECT_EQ(entries[0].pid, getpid());
  EXPECT_EQ(entries[0].text, "[WARN] Master Config is initialized.");
}

TEST_F(SyslogMessageTest, SelectorsAndLevels) {
  struct Case { int selector; int level; const char* ident; const char* text; int priority; };
  const Case cases[] = {
      {SYSLOG_ID_AGENT, LEVEL_ERROR, "Brenix_DaltrexAgtSvc", "[ERROR] m", LOG_ERR},
      {SYSLOG_ID_QUORVAND, LEVEL_INFO, "Quorvand", "[INFO] m", LOG_INFO},
      {SYSLOG_ID_QUORVAND, 0, "Quorvand", "[INFO] m", LOG_INFO},  // level 0 is no error
      {7, LEVEL_WARN, "", "[WARN] m", LOG_WARNING},              // unknown selector: no ident of its own
  };
  // All messages go out before the capture is read, so entry i belongs to case i and the order of
  // the entries is checked as well.
  for (const Case& c : cases) PutSyslogMessage(c.selector, c.level, EVENT_CODE_QUORVAND, 1, "m");
  auto entries = Entries();
  // Must stop the test on failure, since the loop below indexes four entries.
  ASSERT_EQ(entries.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(entries[i].ident, cases[i].ident) << i;
    EXPECT_EQ(entries[i].text, cases[i].text) << i;
    EXPECT_EQ(entries[i].priority, cases[i].priority) << i;
  }
}

TEST_F(SyslogMessageTest, TextIsNeverAFormatAndEventCodeIsIgnored) {
  PutSyslogMessage(SYSLOG_ID_QUORVAND, LEVEL_ERROR, 0x40000001u, 1, "file %s at %d%% (%n)");
  PutSyslogMessage(SYSLOG_ID_QUORVAND, LEVEL_ERROR, 0x800003F2u, 1, "file %s at %d%% (%n)");
  auto entries = Entries();
  ASSERT_EQ(entries.size(), 2u);
  // Were the message used as a format, %% would shrink to a single % and %s, %d and %n would fetch
  // arguments that don't exist.
  EXPECT_EQ(entries[0].text, "[ERROR] file %s at %d%% (%n)");
  EXPECT_EQ(entries[1].text, entries[0].text);
}

TEST_F(SyslogMessageTest, LongMessageCutTo1023CharactersWithPrefix) {
  PutSyslogMessage(SYSLOG_ID_QUORVAND, LEVEL_ERROR, EVENT_CODE_QUORVAND, 1, std::string(2000, 'x').c_str());
  auto entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  // The prefix "[ERROR] " takes 8 of the 1023 characters, so 1015 of the 2000 remain.
  EXPECT_EQ(entries[0].text, "[ERROR] " + std::string(1023 - 8, 'x'));
}

}  // namespace
