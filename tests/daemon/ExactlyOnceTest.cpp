// Every forwarded record in the output once and whole, whatever fails: the
// merge at start run in-process over a run cut short, a full output file
// system, a full configuration file system, unusable stored values, a
// quiet run before a restart and a forwarded file of blank lines.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "WatchVmLogFixture.h"

namespace {

using quorvandtest::WatchVmLogTest;

class ExactlyOnceTest : public WatchVmLogTest {
 protected:
  void SetUp() override {
    WatchVmLogTest::SetUp();
    testenv::MakeDirs(varDir + "temp");
    forwarded = dir / "esxi5-syslog_for_tesrin.log";
    output = varDir + "log/vmsyslog_Nolvex";
    testenv::WriteText(forwarded, Record(-1));  // the host's past
    ASSERT_TRUE(watch->AddVmkernelLog());      // a first start notes where it stands
  }
  void TearDown() override {
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    WatchVmLogTest::TearDown();
  }

  static std::string Record(int seq) {
    char text[96];
    std::snprintf(text, sizeof text, "Dec 16 21:03:15 esxi5 tag: seq %06d %s\n", seq, std::string(20, 'r').c_str());
    return text;
  }
  static std::string Records(int from, int count) {
    std::string text;
    for (int seq = from; seq < from + count; ++seq) text += Record(seq);
    return text;
  }
  void Append(const std::string& path, const std::string& text) const {
    FILE* file = std::fopen(path.c_str(), "a");
    ASSERT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
  std::string Output() const { return testenv::ReadText(output + ".1") + testenv::ReadText(output); }
  // Makes the current forwarded file's stored resume point unusable (its
  // offset no number), as a damaged configuration holds it.
  void DamageForwardedResumePoint() const {
    const std::string data = installDir + "data/Quorvand.conf";
    std::string text = testenv::ReadText(data);
    const size_t at = text.find("LastRecordSys=[0x", text.find("[VmaSysLog]"));
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 17, "LastRecordSys=[0xq");
    testenv::WriteText(data, text);
  }

  // A tmpfs of sizeKb kilobytes over path, in a mount namespace of the test
  // process; false (the test skips) where that is not possible.
  bool MountSmall(const std::string& path, int sizeKb) {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    const std::string options = "size=" + std::to_string(sizeKb) + "k";
    if (mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    mounts.push_back(path);
    return true;
  }
  void Resize(const std::string& path, int sizeKb) {
    const std::string options = "size=" + std::to_string(sizeKb) + "k";
    ASSERT_EQ(mount("tmpfs", path.c_str(), "tmpfs", MS_REMOUNT, options.c_str()), 0) << std::strerror(errno);
  }

  std::string forwarded, output;
  std::vector<std::string> mounts;
};

// A run cut short (killed, or power lost) left a torn record and records
// whose resume points were never stored, in the current output or, when it
// rotated the output, in both generations: the next start cuts them off
// before it copies, so each record is in the output once.
TEST_F(ExactlyOnceTest, RunCutShortIsCutBackAtTheNextStart) {
  Append(forwarded, Records(0, 3));
  ASSERT_TRUE(watch->AddVmkernelLog());
  ASSERT_EQ(Output(), Records(0, 3));
  for (bool rotated : {false, true}) {
    SCOPED_TRACE(rotated ? "cut short after a rotation" : "cut short in the current file");
    const int next = rotated ? 6 : 3;
    Append(forwarded, Records(next, 3));
    Append(output, Records(next, 2) + "Dec 16 21:");  // copied, but never remembered
    if (rotated) {
      ASSERT_EQ(std::rename(output.c_str(), (output + ".1").c_str()), 0);
      Append(output, Record(next + 2));
    }
    Reload();
    ASSERT_TRUE(watch->AddVmkernelLog());
    EXPECT_EQ(Output(), Records(0, next + 3));
  }
  EXPECT_NE(Trace().find("Output cut back to where the resume points were stored"), std::string::npos);
}

// An output file system that fills up: the merge stops with no partial
// record left, and once there is room again each record is copied once.
TEST_F(ExactlyOnceTest, FullOutputFileSystem) {
  if (!MountSmall(varDir + "log", 40)) GTEST_SKIP() << "no tmpfs mount possible here: " << std::strerror(errno);
  Append(forwarded, Records(0, 1200));
  EXPECT_FALSE(watch->AddVmkernelLog());
  EXPECT_NE(Trace().find("Write error(AddVmkernelLog) : " + output + " ("), std::string::npos);
  EXPECT_TRUE(Output().empty()) << "the output holds what was stored, nothing: " << Output().size() << " bytes";

  Resize(varDir + "log", 1024);
  Reload();
  ASSERT_TRUE(watch->AddVmkernelLog());
  EXPECT_TRUE(Output() == Records(0, 1200)) << Output().size() << " bytes";
}

// A configuration file system that fills up: the resume state can't be
// stored, the merge stops and its output is taken back; with room again
// each record is copied once.
TEST_F(ExactlyOnceTest, FullConfigurationFileSystem) {
  const std::string data = installDir + "data";
  const std::string conf = testenv::ReadText(data + "/Quorvand.conf");
  const std::string backup = testenv::ReadText(data + "/Quorvand.conf.bak");
  if (!MountSmall(data, 16)) GTEST_SKIP() << "no tmpfs mount possible here: " << std::strerror(errno);
  testenv::WriteText(data + "/Quorvand.conf", conf);
  testenv::WriteText(data + "/Quorvand.conf.bak", backup);
  Reload();
  const int filler = open((data + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
  const std::string block(1024, 'f');
  while (write(filler, block.data(), block.size()) > 0) {
  }
  close(filler);

  Append(forwarded, Records(0, 5));
  EXPECT_FALSE(watch->AddVmkernelLog());
  EXPECT_NE(Trace().find("Stopped the log monitor. Because the Quorvand.conf writing fails."), std::string::npos);
  EXPECT_EQ(Output(), "");
  EXPECT_NE(Trace().find("Output cut back to where the resume points were stored : " + output + " (" +
                         std::to_string(Records(0, 5).size()) + " bytes cut)"),
            std::string::npos)
      << Trace();
  EXPECT_EQ(testenv::ReadText(data + "/Quorvand.conf"), conf) << "the configuration stays intact";

  ASSERT_EQ(unlink((data + "/filler").c_str()), 0);
  Reload();
  ASSERT_TRUE(watch->AddVmkernelLog());
  EXPECT_EQ(Output(), Records(0, 5));
}

// A stored value that is not one (a hand edit) is taken with the backup's
// state, else rebuilt from the bookmark, else dropped with a warning; the
// daemon goes on and copies nothing twice.
TEST_F(ExactlyOnceTest, UnusableStoredValueIsRepairedOrDropped) {
  Append(forwarded, Records(0, 2));
  ASSERT_TRUE(watch->AddVmkernelLog());
  const std::string data = installDir + "data/";
  const std::string stored = conf->GetVmaSyslogLastMsg(NEW_FILE);
  testenv::WriteText(data + "Quorvand.conf.bak", testenv::ReadText(data + "Quorvand.conf"));
  auto breakValue = [&](const std::string& file, const std::string& key = "LastRecordSys") {
    std::string text = testenv::ReadText(data + file);
    const size_t at = text.find("\n" + key + "=[0x");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, key.size() + 5, "\n" + key + "=[0xq");
    testenv::WriteText(data + file, text);
  };

  breakValue("Quorvand.conf");
  Reload();
  EXPECT_EQ(std::string(conf->GetVmaSyslogLastMsg(NEW_FILE)), stored);
  Append(forwarded, Record(2));
  ASSERT_TRUE(watch->AddVmkernelLog());

  breakValue("Quorvand.conf");
  breakValue("Quorvand.conf.bak");
  Append(forwarded, Record(3));  // while the daemon is down: after the bookmark
  Reload();
  ASSERT_TRUE(watch->AddVmkernelLog());
  EXPECT_EQ(Output(), Records(0, 4)) << "rebuilt from the bookmark";

  breakValue("Quorvand.conf");
  breakValue("Quorvand.conf", "LastRecordSysValid");
  Reload();
  Append(forwarded, Record(4));
  ASSERT_TRUE(watch->AddVmkernelLog());
  EXPECT_EQ(Output(), Records(0, 5)) << "dropped: the file is noted where it stands, never copied again";

  const std::vector<std::string> warnings = SyslogTexts();
  for (const char* how : {"recovered from backup config.", "recovered from [VmaSysLog]LastRecordSysValid.", "dropped."}) {
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        std::string("[WARN] The remembered value [VmaSysLog]LastRecordSys of Quorvand.conf was "
                                    "unusable. It is ") + how),
              warnings.end())
        << how;
  }
}

// A damaged resume point while the backup is older than the output's two
// generations: the backup's end can't be cut back to, so its state is not
// taken whole; the value is rebuilt from the bookmark, and no record is
// copied twice or lost, also those that came while the daemon was down,
// into the file or into a new one that replaced it. With no reader holding
// the backup's generation open, a later generation may get its inode.
TEST_F(ExactlyOnceTest, DamagedResumePointWithABackupOlderThanTwoOutputRotations) {
  const struct {
    const char* name;
    bool readerHoldsIt;
    bool replacedWhileDown;
  } kCases[] = {{"the backup's generation held open", true, false},
                {"its inode free for reuse", false, false},
                {"the forwarded file replaced while down", false, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const std::string& generation : {output, output + ".1"}) unlink(generation.c_str());
    testenv::WriteText(forwarded, Record(-1));
    // 1000 bytes a generation: 16 records of 59 bytes fit, the 17th rotates.
    Load({{"TesrinRotateSize", "1"}});
    ASSERT_TRUE(watch->AddVmkernelLog());
    Append(forwarded, Records(0, 16));
    Reload();
    ASSERT_TRUE(watch->AddVmkernelLog());
    conf->BackupConf(true, CVmLogConf::kBackupInterval);
    const int reader = c.readerHoldsIt ? open(output.c_str(), O_RDONLY) : -1;
    Append(forwarded, Records(16, 20));  // two rotations: records 34 and 35 in the current file
    Reload();
    ASSERT_TRUE(watch->AddVmkernelLog());
    ASSERT_EQ(testenv::ReadText(output), Records(34, 2));

    DamageForwardedResumePoint();
    if (c.replacedWhileDown) testenv::WriteText(forwarded, "");
    Append(forwarded, Records(36, 3));  // while the daemon is down
    Reload();
    ASSERT_TRUE(watch->AddVmkernelLog());
    if (reader >= 0) close(reader);

    EXPECT_EQ(Output(), Records(17, 22));
    EXPECT_NE(Trace().find("The following state of backup config is not taken. Because its output end is in "
                           "neither output file."),
              std::string::npos);
    const std::vector<std::string> warnings = SyslogTexts();
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "[WARN] The remembered value [VmaSysLog]LastRecordSys of Quorvand.conf was unusable. It is "
                        "recovered from [VmaSysLog]LastRecordSysValid."),
              warnings.end());
  }
}

// A damaged resume point while the forwarded file was replaced since the
// backup: the backup's state would cut the output back to records that no
// file holds any more, so it is not taken; nothing is lost.
TEST_F(ExactlyOnceTest, DamagedResumePointWithABackupWhoseForwardedRecordIsGone) {
  Append(forwarded, Records(0, 2));
  ASSERT_TRUE(watch->AddVmkernelLog());
  conf->BackupConf(true, CVmLogConf::kBackupInterval);
  Append(forwarded, Records(2, 2));
  Reload();
  ASSERT_TRUE(watch->AddVmkernelLog());

  DamageForwardedResumePoint();
  testenv::WriteText(forwarded, Records(4, 2));  // a new file, while the daemon is down
  Reload();
  ASSERT_TRUE(watch->AddVmkernelLog());

  EXPECT_EQ(Output(), Records(0, 6));
  EXPECT_NE(Trace().find("The following state of backup config is not taken. Because its forwarded syslog record "
                         "is in neither forwarded syslog file."),
            std::string::npos);
}

// A quiet run stores no bookmark: at the next start the kernel records after
// where the kernel log was left are new all the same.
TEST_F(ExactlyOnceTest, KernelRecordsAfterTheirResumePointWithoutBookmark) {
  const std::string kernel = varDir + "temp/vmkernel.log_reform";  // the reformatted copy of each start
  const std::string first = "Dec 16 21:03:10 esxi5 vmkernel: cpu0:1)first\n";
  Load();
  testenv::WriteText(kernel, first);
  ASSERT_TRUE(watch->AddVmkernelLog());  // a first start: notes where the kernel log stands
  ASSERT_EQ(conf->GetVmaSyslogLastMsg(KEY_DATE_VALID), nullptr);
  const std::string later =
      "Dec 16 21:03:20 esxi5 vmkernel: cpu0:1)second\nDec 16 21:03:30 esxi5 vmkernel: cpu0:1)third\n";
  Reload();
  testenv::WriteText(kernel, first + later);
  ASSERT_TRUE(watch->AddVmkernelLog());
  EXPECT_EQ(Output(), later);
}

// The host rotates its kernel log by renaming, and each start takes fresh
// copies of both generations. A rotated copy that doesn't hold the current
// file's record at its offset was renamed twice since and holds only newer
// records, also when it is shorter than that offset; a current copy that
// holds its record means nothing was rotated, and the rotated copy is old.
TEST_F(ExactlyOnceTest, KernelLogRotatedByRenamingWhileDown) {
  const std::string rotated = varDir + "temp/vmkernel.0.log_reform";
  const std::string current = varDir + "temp/vmkernel.log_reform";
  const auto kernel = [](int from, int count) {
    std::string text;
    for (int seq = from; seq < from + count; ++seq) {
      text += "Dec 16 21:03:" + std::to_string(10 + seq) + " esxi5 vmkernel: cpu0:1)seq " + std::to_string(seq) + "\n";
    }
    return text;
  };
  struct Case {
    const char* name;
    std::string rotated;
    bool currentCopied;
    std::string current;
    std::string expected;
  };
  const Case cases[] = {
      {"not rotated", kernel(0, 1), true, kernel(1, 4), kernel(4, 1)},
      {"renamed once", kernel(1, 4), true, kernel(5, 1), kernel(4, 2)},
      {"renamed twice, no current copy", kernel(4, 2), false, "", kernel(4, 2)},
      {"renamed twice, empty current copy", kernel(4, 2), true, "", kernel(4, 2)},
      {"renamed twice, records in the current copy", kernel(4, 2), true, kernel(6, 1), kernel(4, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(output.c_str());
    std::remove((output + ".1").c_str());
    Load();
    testenv::WriteText(rotated, kernel(0, 1));
    testenv::WriteText(current, kernel(1, 3));
    ASSERT_TRUE(watch->AddVmkernelLog());  // a first start: notes where both copies stand
    Reload();
    testenv::WriteText(rotated, c.rotated);
    std::remove(current.c_str());
    if (c.currentCopied) testenv::WriteText(current, c.current);
    ASSERT_TRUE(watch->AddVmkernelLog());
    EXPECT_EQ(Output(), c.expected);
  }
}

// A copytruncate copy that ends before the remembered record, of the file
// that record was read from, is told by its birth time. Born before the
// record was stored, it holds only records read already (copytruncate
// copied before the record arrived): left alone. Born after, it was made
// by a second copytruncate while the daemon was down and holds records
// written since: read whole.
TEST_F(ExactlyOnceTest, CopytruncateCopyIsToldByItsBirthTime) {
  const std::string copy = forwarded + ".1";
  Append(forwarded, Records(0, 3));
  testenv::WriteText(copy, testenv::ReadText(forwarded));  // copied before records 3 to 5 arrived
  Append(forwarded, Records(3, 3));
  Reload();
  ASSERT_TRUE(watch->AddVmkernelLog());
  ASSERT_EQ(truncate(forwarded.c_str(), 0), 0);
  Append(forwarded, Records(6, 3));
  Reload();
  ASSERT_TRUE(watch->AddVmkernelLog());
  EXPECT_EQ(Output(), Records(0, 9));

  const auto copytruncate = [&] {
    ASSERT_EQ(std::rename(copy.c_str(), (forwarded + ".2").c_str()), 0);
    testenv::WriteText(copy, testenv::ReadText(forwarded));
    ASSERT_EQ(truncate(forwarded.c_str(), 0), 0);
  };
  usleep(20 * 1000);  // file times come from the kernel's coarse clock, up to a tick behind
  copytruncate();
  Append(forwarded, Records(9, 1));
  copytruncate();
  Append(forwarded, Records(10, 1));
  Reload();
  ASSERT_TRUE(watch->AddVmkernelLog());
  EXPECT_EQ(Output(), Records(0, 11));
}

// The remembered record begins with more blanks than its value keeps, so
// its text is a run of blanks. After a rename the new current file is
// another file, though a run of blanks stands at that offset in it too: it
// does not hold the record, and the renamed copy is read on after it.
TEST_F(ExactlyOnceTest, AnotherCurrentFileDoesNotHoldTheRecordOfTheOld) {
  const std::string blanks(1100, ' ');
  Append(forwarded, Records(0, 1) + blanks + "continued 1\n");
  Reload();
  ASSERT_TRUE(watch->AddVmkernelLog());
  ASSERT_EQ(std::rename(forwarded.c_str(), (forwarded + ".1").c_str()), 0);
  Append(forwarded + ".1", Records(1, 1));  // the writer reopens late
  testenv::WriteText(forwarded, blanks + "continued 2\n" + Record(2));
  Reload();
  ASSERT_TRUE(watch->AddVmkernelLog());
  EXPECT_EQ(Output(), Records(0, 3));
}

// A first start on a forwarded file that ends in many blank lines notes the
// last record in one pass back, not one window per blank line.
TEST_F(ExactlyOnceTest, FirstStartOnManyBlankLines) {
  testenv::WriteText(forwarded, Record(0) + std::string(200000, '\n'));
  Load();  // nothing remembered: a first start
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(watch->AddVmkernelLog());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_LT(seconds, 1.0);
  EXPECT_EQ(std::string(conf->GetVmaSyslogLastMsg(NEW_FILE)), "[0x0]" + Record(0).substr(0, Record(0).size() - 1));
}

}  // namespace
