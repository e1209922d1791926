// The configuration model in-process, on a complete configuration and its
// backup: values read, setters that write the file first, derived names,
// the search for the rotated copy of the watched file, the copier choice,
// and the periodic backup with its counter and its refusals.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "CPutLog.h"
#include "CVmLogConf.h"
#include "QuorvandScenario.h"
#include "Sandbox.h"

namespace {

using testenv::ReadText;
using testenv::TempDir;
using testenv::WriteText;

// A CVmLogConf loaded from complete files under a temporary installation
// directory, tracing into a file of the test.
class VmLogConfTest : public testing::Test {
 protected:
  // The directories end in a slash because names are appended to them directly. Only the data
  // directory is created; the variable directory is no more than a name passed to InitConf.
  void SetUp() override {
    installDir = dir.path() + "/inst/";
    varDir = dir.path() + "/var/";
    testenv::MakeDirs(installDir + "data");
    confPath = installDir + "data/Quorvand.conf";
    backupPath = confPath + ".bak";
    Load(quorvandtest::CompleteConf());
  }

  // (Re)starts the configuration from content in both copies.
  void Load(const std::string& content) {
    // Also serves as a restart in the middle of a test. The old configuration is replaced before
    // the trace it was given, so it never holds a pointer to a trace that is gone. A failed ASSERT
    // here returns from Load only, and the calling test goes on.
    WriteText(confPath, content);
    WriteText(backupPath, content);
    conf = std::make_unique<CVmLogConf>();
    trace = std::make_unique<CPutLog>();
    ASSERT_TRUE(trace->Open((dir / "trace").c_str(), false));
    ASSERT_TRUE(conf->InitConf(installDir.c_str(), varDir.c_str(), trace.get()));
  }

  // The traced messages without their time. The stamp is 19 characters and a blank follows, so the
  // message starts at offset 20; shorter lines are left out.
  std::string Trace() const {
    std::string lines;
    for (const std::string& line : testenv::SplitLines(ReadText(dir / "trace"))) {
      if (line.size() > 20) lines += line.substr(20) + "\n";
    }
    return lines;
  }

  // Declared first and so destroyed last, after the trace file in it has been closed.
  TempDir dir;
  std::string installDir, varDir, confPath, backupPath;
  std::unique_ptr<CVmLogConf> conf;
  std::unique_ptr<CPutLog> trace;
};

TEST_F(VmLogConfTest, ValuesAndDerivedNames) {
  // The names built below start with the directories written in the file, not with those handed to
  // InitConf.
  EXPECT_STREQ(conf->GetInstallDir(), "/opt/velmora/Quorvand/");  // the file's value wins once read
  EXPECT_EQ(conf->GetWatchInterval(), 5);
  EXPECT_EQ(conf->GetTesrinRotateSize(), 1024);
  // An empty text value is reported as null, just like one that isn't there.
  EXPECT_EQ(conf->GetDateTimeFormat(), nullptr);  // present but empty
  EXPECT_EQ(conf->GetVmaSyslogLastMsg(NEW_FILE), nullptr);
  EXPECT_STREQ(conf->GetVmaSyslogName(NEW_FILE), "/var/log/esxi5-syslog_for_tesrin.log");
  // The exception to that: the configuration's own path stays under the directory given to
  // InitConf, whatever InstallDir the file names.
  EXPECT_EQ(conf->GetConfigName(), confPath);
  EXPECT_STREQ(conf->GetTesrinSyslogName(ROTATE_FILE), "/var/opt/velmora/Quorvand/log/vmsyslog_Nolvex.1");
  EXPECT_STREQ(conf->GetTesrinSyslogName(NEW_FILE), "/var/opt/velmora/Quorvand/log/vmsyslog_Nolvex");
  EXPECT_STREQ(conf->GetHypervisorReform(ROTATE_FILE), "/var/opt/velmora/Quorvand/temp/vmkernel.0.log_reform");
  EXPECT_STREQ(conf->GetHypervisorReform(NEW_FILE), "/var/opt/velmora/Quorvand/temp/vmkernel.log_reform");
  EXPECT_STREQ(conf->GetTempSyslogName(), "/var/opt/velmora/Quorvand/temp/esxi5-syslog_for_tesrin.log");
}

// Only the low 32 bits are kept: 4294967297 is 2^32 + 1 and becomes 1. "-1" sets all bits, which
// reads as -1 in an int32_t. Text without a leading number gives 0, not an error.
TEST_F(VmLogConfTest, NumbersReadAsUnsignedDecimalUpToTheFirstNonDigit) {
  struct Case { const char* text; int32_t expected; };
  const Case cases[] = {{"", 0}, {"10abc", 10}, {"abc", 0}, {"-1", -1}, {"4294967297", 1}};
  for (const Case& c : cases) {
    std::string content = quorvandtest::CompleteConf();
    // 15 is the length of "WatchInterval=5" and must change with it. If the text were missing,
    // replace would throw on the position npos.
    content.replace(content.find("WatchInterval=5"), 15, std::string("WatchInterval=") + c.text);
    Load(content);
    EXPECT_EQ(conf->GetWatchInterval(), c.expected) << c.text;
  }
}

// Each value exists in separate slots, chosen by the second argument, and each slot has a key of
// its own in the file.
TEST_F(VmLogConfTest, SettersWriteTheFileFirstThenMemory) {
  EXPECT_TRUE(conf->SetVmaSyslogLastMsg("[0x1f]Dec 16 rec", KEY_DATE_VALID));
  EXPECT_STREQ(conf->GetVmaSyslogLastMsg(KEY_DATE_VALID), "[0x1f]Dec 16 rec");
  EXPECT_NE(ReadText(confPath).find("[VmaSysLog]\n"), std::string::npos);
  EXPECT_NE(ReadText(confPath).find("LastRecordSysValid=[0x1f]Dec 16 rec\n"), std::string::npos);
  EXPECT_TRUE(conf->SetHypervisorLastMsg("[0x0]k", ROTATE_FILE));
  EXPECT_TRUE(conf->SetTesrinSyslogLastMsg("[0x2]t", NEW_FILE));
  EXPECT_TRUE(conf->SetVmaSyslogName("/var/log/other.log", NEW_FILE));
  EXPECT_STREQ(conf->GetVmaSyslogName(NEW_FILE), "/var/log/other.log");

  // A value longer than 1023 characters reaches the file whole.
  const std::string longValue = "[0x0]" + std::string(1500, 'x');
  EXPECT_TRUE(conf->SetVmaSyslogLastMsg(longValue.c_str(), NEW_FILE));
  EXPECT_EQ(std::string(conf->GetVmaSyslogLastMsg(NEW_FILE)), longValue.substr(0, 1023));
  // The leading line feed ties the match to the start of a line, and the = keeps it from matching
  // LastRecordSysValid.
  EXPECT_NE(ReadText(confPath).find("\nLastRecordSys=" + longValue + "\n"), std::string::npos);

  // A restart reads back what the setters wrote.
  CVmLogConf again;
  // The trace may be null. The second object shares nothing with the first but the file, so what
  // it returns was truly written.
  ASSERT_TRUE(again.InitConf(installDir.c_str(), varDir.c_str(), nullptr));
  EXPECT_STREQ(again.GetHypervisorLastMsg(ROTATE_FILE), "[0x0]k");
  EXPECT_STREQ(again.GetTesrinSyslogLastMsg(NEW_FILE), "[0x2]t");
  EXPECT_EQ(std::string(again.GetVmaSyslogLastMsg(NEW_FILE)), longValue.substr(0, 1023));
}

TEST_F(VmLogConfTest, FailedSetterIsTracedAndKeepsMemory) {
  ASSERT_TRUE(conf->SetVmaSyslogLastMsg("old", NEW_FILE));
  EXPECT_FALSE(conf->SetVmaSyslogLastMsg(nullptr, NEW_FILE));
  testenv::MakeDirs(confPath + ".tmp");  // the replace can't create its temporary file
  EXPECT_FALSE(conf->SetVmaSyslogLastMsg("new", NEW_FILE));
  EXPECT_FALSE(conf->SetTesrinSyslogLastMsg("t", ROTATE_FILE));
  // Memory changes only after the file was written, so after a failure both still hold the old
  // value.
  EXPECT_STREQ(conf->GetVmaSyslogLastMsg(NEW_FILE), "old");
  // Searched as one string, so the two messages must follow each other in this order.
  EXPECT_NE(Trace().find("Error : SetVmaSyslogLastMsg(new)\nError : SetTesrinSyslogLastMsg(t)\n"), std::string::npos);
}

TEST_F(VmLogConfTest, RotatedCopyIsTheNewestEntryNamedAfterTheWatchedFile) {
  const std::string logDir = dir / "log";
  testenv::MakeDirs(logDir);
  // The rotated copy is looked for in the directory of the watched file, so that name has to point
  // into the test's directory first.
  ASSERT_TRUE(conf->SetVmaSyslogName((logDir + "/esxi5-syslog_for_tesrin.log").c_str(), NEW_FILE));
  const std::string before = ReadText(confPath);
  EXPECT_STREQ(conf->GetVmaSyslogName(ROTATE_FILE), "");  // nothing rotated yet: empty, never null
  // A search that finds nothing leaves the file as it was, byte for byte.
  EXPECT_EQ(ReadText(confPath), before);

  // The times are set against simple mistakes: the watched file (3000) and the unrelated file
  // (5000) are both newer than the right answer (2000), so age alone would choose wrongly.
  struct File { const char* name; time_t mtime; };
  const File files[] = {{"esxi5-syslog_for_tesrin.log", 3000},
                        {"esxi5-syslog_for_tesrin.log.1", 2000},
                        {"esxi5-syslog_for_tesrin.log.2", 1000},
                        {"other.log", 5000}};
  for (const File& f : files) {
    const std::string path = logDir + "/" + f.name;
    WriteText(path, "x\n");
    // Access time, then modification time. Set after the write, which would otherwise stamp the
    // file with the current time.
    struct utimbuf times = {f.mtime, f.mtime};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
  }
  const std::string newest = logDir + "/esxi5-syslog_for_tesrin.log.1";
  EXPECT_EQ(conf->GetVmaSyslogName(ROTATE_FILE), newest);
  // The getter has a side effect: the name it finds is also stored in the configuration file.
  EXPECT_NE(ReadText(confPath).find("VmaSysLogFileNameOLD=" + newest + "\n"), std::string::npos);
}

// File times after January 2038 (a 32-bit time_t can't hold them; the 32-bit
// build must still see such files and order them).
TEST_F(VmLogConfTest, RotatedCopyFoundWithFileTimesAfter2038) {
  const std::string logDir = dir / "log";
  testenv::MakeDirs(logDir);
  ASSERT_TRUE(conf->SetVmaSyslogName((logDir + "/esxi5-syslog_for_tesrin.log").c_str(), NEW_FILE));
  // Both lie above 2147483647, the largest value of a signed 32-bit time. The file ending in .1 is
  // the newer one.
  const long long year2039 = 2177452800LL, year2040 = 2208988800LL;
  for (const auto& [name, mtime] : {std::pair<const char*, long long>{"esxi5-syslog_for_tesrin.log.1", year2040},
                                    {"esxi5-syslog_for_tesrin.log.2", year2039}}) {
    const std::string path = logDir + "/" + name;
    WriteText(path, "x\n");
    const struct timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  EXPECT_EQ(conf->GetVmaSyslogName(ROTATE_FILE), logDir + "/esxi5-syslog_for_tesrin.log.1");
}

TEST_F(VmLogConfTest, CopierChoiceDecidesWhereTheFetchedLogsAre) {
  // The names of the fetched logs depend on which copier is in use, so they are null until
  // GetDrawvellPath has found one.
  EXPECT_EQ(conf->GetHypervisorLogName(NEW_FILE), nullptr);  // before any choice
  std::string content = quorvandtest::CompleteConf();
  const std::string second = dir / "Drawvell.sh";
  // 37 is the length of the path that is replaced. The first occurrence now points into the test's
  // directory, where nothing exists yet.
  content.replace(content.find("/opt/velmora/Quorvand/bin/Drawvell.sh"), 37, second);
  Load(content);
  EXPECT_EQ(conf->GetDrawvellPath(), nullptr);
  EXPECT_EQ(conf->GetDrawvellKind(), 0);
  // The same object finds the script right after it appears, so an earlier failed search must not
  // be remembered.
  WriteText(second, "#!/bin/sh\n", 0755);
  EXPECT_EQ(conf->GetDrawvellPath(), second);
  EXPECT_EQ(conf->GetDrawvellKind(), 2);
  EXPECT_STREQ(conf->GetHypervisorLogName(ROTATE_FILE), "/var/opt/velmora/Quorvand/vmkernel.0.log");
  EXPECT_STREQ(conf->GetHypervisorLogName(NEW_FILE), "/var/opt/velmora/Quorvand/vmkernel.log");
}

// With an interval of 3, calls 1, 5 and 9 would copy: after each copy three calls only count and
// the next one copies again.
TEST_F(VmLogConfTest, BackupOnTheFirstCallThenEveryIntervalPlusOne) {
  const uint32_t interval = CVmLogConf::kBackupInterval;
  ASSERT_TRUE(conf->SetVmaSyslogLastMsg("first", NEW_FILE));
  EXPECT_TRUE(conf->BackupConf(false, interval));
  EXPECT_EQ(ReadText(backupPath), ReadText(confPath));

  ASSERT_TRUE(conf->SetVmaSyslogLastMsg("second", NEW_FILE));
  // Holds "first" while the configuration already holds "second", so an early copy would show.
  const std::string stale = ReadText(backupPath);
  for (uint32_t call = 0; call < interval; ++call) conf->BackupConf(false, interval);
  EXPECT_EQ(ReadText(backupPath), stale);
  conf->BackupConf(false, interval);
  EXPECT_EQ(ReadText(backupPath), ReadText(confPath));

  ASSERT_TRUE(conf->SetVmaSyslogLastMsg("third", NEW_FILE));
  // The counter was reset by the copy just before, so an unforced call would do nothing here.
  conf->BackupConf(true, interval);  // forced
  EXPECT_EQ(ReadText(backupPath), ReadText(confPath));
}

TEST_F(VmLogConfTest, IncompleteOrMissingConfigurationIsNeverBackedUp) {
  const std::string backup = ReadText(backupPath);
  // The complete configuration without this one key. Only the main file gets it; the backup keeps
  // the full content.
  std::string content = quorvandtest::CompleteConf("WatchInterval");
  WriteText(confPath, content);
  // Forcing skips the counter but not the check. What counts is the file on disk, since the values
  // in memory are still complete.
  conf->BackupConf(true, CVmLogConf::kBackupInterval);
  EXPECT_EQ(ReadText(backupPath), backup);
  std::remove(confPath.c_str());
  conf->BackupConf(true, CVmLogConf::kBackupInterval);
  EXPECT_EQ(ReadText(backupPath), backup);
  // The whole trace is compared, so each refusal must leave exactly one line.
  EXPECT_EQ(Trace(),
            "Failure in Quorvand.conf([VmaSysLog]WatchInterval). Cannot backup.\n"
            "Quorvand.conf not found. Cannot backup.\n");
}

}  // namespace

// The file the current forwarded file's value was read from travels with
// that value through a restart, and stays when a store holds no such value.
TEST_F(VmLogConfTest, WatchedFileTravelsWithTheCurrentFilesValue) {
  testenv::WriteText(dir / "watched", "x\n");
  const FileIdentity watched = IdentityOf(dir / "watched").StoredNow();
  ASSERT_TRUE(watched.known() && watched.storedKnown);
  const OutputEnd unknownEnd;
  ASSERT_TRUE(conf->StoreResumeState({{LastMsgOf::kVmaSyslog, NEW_FILE, "[0x0]x"}}, unknownEnd, watched));
  ASSERT_TRUE(conf->StoreResumeState({{LastMsgOf::kVmaSyslog, ROTATE_FILE, "[0x0]y"}}, unknownEnd, FileIdentity()));
  CVmLogConf again;
  ASSERT_TRUE(again.InitConf(installDir.c_str(), varDir.c_str(), nullptr));
  EXPECT_TRUE(again.GetWatchedFile().Same(watched));
  EXPECT_EQ(again.GetWatchedFile().Text(), watched.Text());
}

TEST(FileIdentity, TextParseAndSameness) {
  FileIdentity born;
  born.inode = 1234;
  born.bornKnown = true;
  born.bornSeconds = 4102444800;  // after 2038
  born.bornNanoseconds = 5;
  EXPECT_EQ(born.Text(), "1234,4102444800.000000005");
  FileIdentity inodeOnly;
  inodeOnly.inode = 1234;
  EXPECT_EQ(inodeOnly.Text(), "1234");
  for (const FileIdentity& identity : {born, inodeOnly}) {
    const FileIdentity back = FileIdentity::Parse(identity.Text().c_str());
    EXPECT_EQ(back.Text(), identity.Text());
  }
  // The inode of a removed file given to a new one: the birth time tells.
  FileIdentity reborn = born;
  reborn.bornSeconds += 1;
  EXPECT_FALSE(born.Same(reborn));
  EXPECT_TRUE(born.Same(inodeOnly));  // a birth time unknown on either side: the inode decides
  inodeOnly.inode = 99;
  EXPECT_FALSE(born.Same(inodeOnly));
  // When the resume point was stored travels too; a text without it (an
  // older configuration) leaves it unknown, and no birth is after it.
  FileIdentity stored = born;
  stored.storedKnown = true;
  stored.storedSeconds = 4102444800;
  stored.storedNanoseconds = 4;
  EXPECT_EQ(stored.Text(), "1234,4102444800.000000005;4102444800.000000004");
  EXPECT_EQ(FileIdentity::Parse(stored.Text().c_str()).Text(), stored.Text());
  EXPECT_TRUE(stored.Same(born));
  EXPECT_EQ(FileIdentity::Parse("1234;7.5").Text(), "1234;7.000000005");
  EXPECT_FALSE(FileIdentity::Parse("1234,4102444800.000000005").storedKnown);
  EXPECT_TRUE(born.BornAfter(stored));
  EXPECT_FALSE(born.BornAfter(born));  // stored time unknown
  stored.storedNanoseconds = 5;
  EXPECT_FALSE(born.BornAfter(stored));  // at the same moment is not after
  EXPECT_FALSE(FileIdentity().BornAfter(stored));  // birth time unknown
  for (const char* garbage : {"", "x", "12x", "12,3", "12,3.4x", "12,3.1000000000", "0", "12;", "12;3", "12,3.4;5",
                              "12;3.4,5.6", "12,3.4;5.6x", "0;3.4"}) {
    EXPECT_FALSE(FileIdentity::Parse(garbage).known()) << garbage;
  }
  EXPECT_FALSE(FileIdentity::Parse(nullptr).known());
  EXPECT_FALSE(IdentityOf(std::string("/nonexistent/file")).known());
}
