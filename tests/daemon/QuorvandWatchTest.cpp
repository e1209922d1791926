// Quorvand following the host's forwarded syslog as a real rsyslogd writes
// it (over TCP from logger) and logrotate rotates it: every record reaches
// the output file once and in order, across rotations, restarts and kills
// at random moments. Each scenario runs the daemon for real in a sandbox
// with a one-second watch interval and a copier that fetches nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ForwardedSyslog.h"
#include "QuorvandScenario.h"
#include "Sandbox.h"

namespace {

using quorvandtest::kBackup;
using quorvandtest::kConf;
using quorvandtest::WatchConf;

using quorvandtest::kForwarded;
using quorvandtest::kOutput;
using quorvandtest::kOutputRotated;
constexpr char kCopier[] = "/opt/velmora/Quorvand/bin/Drawvell.sh";
constexpr char kTag[] = "soak";
constexpr int kCopyWaitMs = 60000;
constexpr int kRotationPeriodSeconds = 3;

// Record number seq: its number, its length and a body that tells whether
// any byte of it was lost or changed.
std::string Message(int seq, size_t length) {
  std::string body = "seq=" + std::to_string(seq) + " len=" + std::to_string(length) + " ";
  do {
    body += static_cast<char>('a' + (seq + body.size()) % 26);
  } while (body.size() < length);
  return body;
}

struct OutputCheck {
  std::vector<int> seqs;  // in output order
  int corrupted = 0;
};

// The records of the tag in the output's two generations, oldest first. A
// record is whole when it is Message(seq, length), or with asWritten given,
// the line that the forwarded file held for its number.
OutputCheck ReadOutput(const testenv::Sandbox& box, const std::map<int, std::string>* asWritten = nullptr) {
  OutputCheck check;
  const std::string mark = std::string(" ") + kTag + ": ";
  for (const char* path : {kOutputRotated, kOutput}) {
    for (const std::string& line : testenv::SplitLines(box.ReadFile(path))) {
      const size_t at = line.find(mark);
      if (at == std::string::npos) continue;
      const std::string message = line.substr(at + mark.size());
      int seq = -1;
      size_t length = 0;
      const bool numbered = std::sscanf(message.c_str(), "seq=%d len=%zu", &seq, &length) == 2;
      const bool whole = numbered && (asWritten != nullptr ? asWritten->count(seq) > 0 && asWritten->at(seq) == line
                                                           : message == Message(seq, length));
      if (!whole) {
        ++check.corrupted;
        continue;
      }
      check.seqs.push_back(seq);
    }
  }
  return check;
}

std::vector<int> Range(int from, int count) {
  std::vector<int> seqs;
  for (int seq = from; seq < from + count; ++seq) seqs.push_back(seq);
  return seqs;
}

class WatchScenario : public quorvandtest::QuorvandScenario {
 protected:
  void SetUp() override {
    quorvandtest::InstallWatch(box, 1000000);
    syslog.reset(new testenv::ForwardedSyslog(syslogDir.path(), box.Host(kForwarded)));
    ASSERT_TRUE(syslog->ok());
  }

  testenv::Process StartQuorvand() { return box.Start({testenv::ProgramPath("Quorvand")}); }
  bool WaitForMonitoring() {
    return testenv::WaitUntil(
        [&] { return box.ReadFile(quorvandtest::kTrace).find("start:Regular monitoring.") != std::string::npos; },
        kCopyWaitMs);
  }
  // Until the trace shows the monitoring loop's start for the starts-th time.
  bool WaitForMonitoringStarts(size_t starts) {
    return testenv::WaitUntil(
        [&] {
          const std::vector<std::string> steps = quorvandtest::TraceSteps(box.ReadFile(quorvandtest::kTrace));
          return static_cast<size_t>(std::count(steps.begin(), steps.end(), "start:Regular monitoring.")) >= starts;
        },
        kCopyWaitMs);
  }
  bool WaitForOutput(size_t records) {
    return testenv::WaitUntil([&] { return ReadOutput(box).seqs.size() >= records; }, kCopyWaitMs);
  }
  std::vector<std::string> Messages(int from, int count, size_t length = 60) {
    std::vector<std::string> messages;
    for (int seq = from; seq < from + count; ++seq) messages.push_back(Message(seq, length));
    return messages;
  }
  // The daemon's starts-th run: it copies the records from to from +
  // count - 1, all there are so far, and is stopped.
  void RunAndStop(size_t starts, int from, int count, size_t length = 60) {
    testenv::Process daemon = StartQuorvand();
    ASSERT_TRUE(WaitForMonitoringStarts(starts));
    ASSERT_TRUE(syslog->Send(Messages(from, count, length), kTag));
    ASSERT_TRUE(WaitForOutput(static_cast<size_t>(from + count)));
    daemon.Signal(SIGTERM);
    ASSERT_EQ(daemon.Wait(kCopyWaitMs).status, 0);
  }
  // The daemon's output comes to hold the records 0 to count - 1, two more
  // cycles bring nothing, and it stops: each record once, whole, in order.
  void ExpectRecordsOnceInOrder(testenv::Process& daemon, int count) {
    ASSERT_TRUE(WaitForOutput(static_cast<size_t>(count))) << testing::PrintToString(ReadOutput(box).seqs);
    usleep(2500 * 1000);
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.Wait(kCopyWaitMs).status, 0);
    const OutputCheck check = ReadOutput(box);
    EXPECT_EQ(check.corrupted, 0);
    EXPECT_EQ(check.seqs, Range(0, count));
  }

  testenv::TempDir syslogDir;
  std::unique_ptr<testenv::ForwardedSyslog> syslog;
};

size_t CountOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// A forwarded file that isn't there is traced once, not every cycle, and
// its arrival once; its records are then copied.
TEST(QuorvandWatch, MissingWatchedFileIsTracedOnceAndItsArrivalToo) {
  testenv::Sandbox box;
  quorvandtest::InstallWatch(box, 1000000);
  testenv::Process daemon = box.Start({testenv::ProgramPath("Quorvand")});
  const std::string missing = std::string("Watched file not found, waiting for it : ") + kForwarded;
  const std::string found = std::string("Watched file found : ") + kForwarded;
  auto trace = [&] { return quorvandtest::TraceSteps(box.ReadFile(quorvandtest::kTrace)); };
  ASSERT_TRUE(testenv::WaitUntil([&] { return CountOf(trace(), missing) > 0; }, kCopyWaitMs));
  usleep(2500 * 1000);  // two more cycles
  EXPECT_EQ(CountOf(trace(), missing), 1u);
  box.WriteFile(kForwarded, "Dec 17 01:02:03 esx soak: arrived\n");
  ASSERT_TRUE(testenv::WaitUntil([&] { return box.ReadFile(kOutput).find("arrived") != std::string::npos; },
                                 kCopyWaitMs));
  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.Wait(kCopyWaitMs).status, 0);
  EXPECT_EQ(CountOf(trace(), missing), 1u);
  EXPECT_EQ(CountOf(trace(), found), 1u);
}

// Records before the first start are the host's past: skipped. Then every
// record once, in order, across two rotations and a restart, including a
// record that arrives while the daemon is down.
TEST_F(WatchScenario, EveryNewRecordOnceInOrderAcrossRotationsAndARestart) {
  ASSERT_TRUE(syslog->Send(Messages(0, 3), kTag));
  testenv::Process daemon = StartQuorvand();
  ASSERT_TRUE(WaitForMonitoring());
  ASSERT_TRUE(syslog->Send(Messages(3, 5), kTag));
  ASSERT_TRUE(WaitForOutput(5));
  ASSERT_TRUE(syslog->Rotate());
  ASSERT_TRUE(syslog->Send(Messages(8, 5), kTag));
  ASSERT_TRUE(WaitForOutput(10));
  daemon.Signal(SIGTERM);
  const auto stopped = std::chrono::steady_clock::now();
  EXPECT_EQ(daemon.Wait(kCopyWaitMs).status, 0);
  // The signal ends the pause between two watches (5 s) at once.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count(), 2.0);

  ASSERT_TRUE(syslog->Send(Messages(13, 2), kTag));  // while the daemon is down
  testenv::Process again = StartQuorvand();
  ASSERT_TRUE(WaitForOutput(12));
  ASSERT_TRUE(syslog->Rotate());
  ASSERT_TRUE(syslog->Send(Messages(15, 3, 3000), kTag));
  ASSERT_TRUE(WaitForOutput(15));
  again.Signal(SIGTERM);
  EXPECT_EQ(again.Wait(kCopyWaitMs).status, 0);

  const OutputCheck check = ReadOutput(box);
  EXPECT_EQ(check.corrupted, 0);
  EXPECT_EQ(check.seqs, Range(3, 15));
}

// The resume point of the forwarded file is damaged and the backup is
// older than the configuration: the backup's whole state is taken and the
// output cut back to its end, so that what the output held since is
// copied again once, not twice.
TEST_F(WatchScenario, DamagedResumePointAndAnOlderBackupDoubleNothing) {
  ASSERT_NO_FATAL_FAILURE(RunAndStop(1, 0, 2));
  const std::string older = box.ReadFile(kConf);
  ASSERT_NO_FATAL_FAILURE(RunAndStop(2, 2, 2));

  std::string conf = box.ReadFile(kConf);
  const size_t section = conf.find("[VmaSysLog]");
  const size_t key = conf.find("\nLastRecordSys=", section);
  ASSERT_NE(key, std::string::npos);
  const size_t lineEnd = conf.find('\n', key + 1);
  conf.replace(key, lineEnd - key, "\nLastRecordSys=damaged");
  box.WriteFile(kConf, conf);
  box.WriteFile(kBackup, older);
  ASSERT_TRUE(syslog->Send(Messages(4, 2), kTag));  // while the daemon is down

  testenv::Process third = StartQuorvand();
  ExpectRecordsOnceInOrder(third, 6);
  EXPECT_NE(box.ReadFile(quorvandtest::kTrace).find("taken whole from backup config."), std::string::npos);
}

// Two rotations by renaming while the daemon is down: the rotated copy is
// then a newer file than the one the last record was read from, shorter
// than that record's place. It is read whole, before the current file, and
// nothing is lost or out of order.
TEST_F(WatchScenario, TwoRenamesWhileDownLoseNothingAndKeepTheOrder) {
  ASSERT_NO_FATAL_FAILURE(RunAndStop(1, 0, 6, 300));

  ASSERT_TRUE(syslog->Rotate());
  ASSERT_TRUE(syslog->Send(Messages(6, 1), kTag));
  ASSERT_TRUE(syslog->Rotate());
  ASSERT_TRUE(syslog->Send(Messages(7, 1), kTag));

  testenv::Process second = StartQuorvand();
  ExpectRecordsOnceInOrder(second, 8);
}

// Two copytruncate rotations while the daemon is down: the current file is
// still the one the last record was read from, and the rotated copy, made
// by the second rotation, ends before that record's place. It was born
// after the resume point was stored, so it holds records written since:
// it is read whole, before the current file.
TEST_F(WatchScenario, TwoCopytruncatesWhileDownLoseNothingAndKeepTheOrder) {
  ASSERT_NO_FATAL_FAILURE(RunAndStop(1, 0, 6, 300));

  ASSERT_TRUE(syslog->Rotate(true));
  ASSERT_TRUE(syslog->Send(Messages(6, 1), kTag));
  ASSERT_TRUE(syslog->Rotate(true));
  ASSERT_TRUE(syslog->Send(Messages(7, 1), kTag));

  testenv::Process second = StartQuorvand();
  ExpectRecordsOnceInOrder(second, 8);
}

// The last record read begins with more blanks than its value keeps, so
// its remembered text is a run of blanks. The file is renamed and the new
// one also holds a run of blanks at that offset: it is another file, so
// the renamed copy is read on after the record (the writer reopened late),
// then the new file from its beginning.
TEST(QuorvandWatch, ANewFileWithBlanksWhereTheRecordWasDoesNotHoldIt) {
  testenv::Sandbox box;
  quorvandtest::InstallWatch(box, 1000000);
  auto record = [](int seq) { return std::string("Dec 17 01:02:03 esx ") + kTag + ": " + Message(seq, 60) + "\n"; };
  const std::string blanks = std::string(1100, ' ') + "continued\n";
  const std::string path = box.Host(kForwarded);
  auto append = [&](const std::string& file, const std::string& text) {
    testenv::WriteText(file, testenv::ReadText(file) + text);
  };
  box.WriteFile(kForwarded, record(0));
  testenv::Process daemon = box.Start({testenv::ProgramPath("Quorvand")});
  auto copied = [&](size_t count) {
    return testenv::WaitUntil([&] { return ReadOutput(box).seqs.size() >= count; }, kCopyWaitMs);
  };
  ASSERT_TRUE(testenv::WaitUntil(
      [&] { return box.ReadFile(quorvandtest::kTrace).find("start:Regular monitoring.") != std::string::npos; },
      kCopyWaitMs));
  append(path, record(1) + blanks);
  ASSERT_TRUE(copied(1));
  usleep(1500 * 1000);  // a cycle more: nothing else to read
  ASSERT_EQ(std::rename(path.c_str(), (path + ".1").c_str()), 0);
  append(path + ".1", record(2));
  box.WriteFile(kForwarded, blanks + record(3));
  ASSERT_TRUE(copied(3)) << testing::PrintToString(ReadOutput(box).seqs);
  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.Wait(kCopyWaitMs).status, 0);
  EXPECT_EQ(ReadOutput(box).seqs, Range(1, 3));
}

// Started while copytruncate is still copying the forwarded file: the copy
// holds the first half of what was copied already, and the file still holds
// the remembered record. The merge leaves the copy alone; once the copy is
// complete and the file cut, only the records that arrive then are new.
TEST_F(WatchScenario, StartDuringACopytruncateCopyDoublesNothing) {
  ASSERT_NO_FATAL_FAILURE(RunAndStop(1, 0, 6, 300));

  const std::string copied = box.ReadFile(kForwarded);
  const std::string copy = std::string(kForwarded) + ".1";
  box.WriteFile(copy, copied.substr(0, copied.size() / 2));
  testenv::Process second = StartQuorvand();
  ASSERT_TRUE(WaitForMonitoringStarts(2));
  box.WriteFile(copy, copied);
  ASSERT_EQ(truncate(box.Host(kForwarded).c_str(), 0), 0);
  ASSERT_TRUE(syslog->Send(Messages(6, 2), kTag));
  ExpectRecordsOnceInOrder(second, 8);
}

// rsyslog's ISO time stamps with the date form setting "1".
TEST_F(WatchScenario, IsoStampsWithDateFormOne) {
  testenv::TempDir isoDir;
  syslog.reset();  // the traditional writer gives way to an ISO one
  std::remove(box.Host(kForwarded).c_str());
  syslog.reset(new testenv::ForwardedSyslog(isoDir.path(), box.Host(kForwarded), true));
  ASSERT_TRUE(syslog->ok());
  std::string conf = WatchConf(1000000);
  conf.replace(conf.find("DateTimeFormat="), 15, "DateTimeFormat=1");
  box.WriteFile(kConf, conf);
  box.WriteFile(kBackup, conf);
  ASSERT_TRUE(syslog->Send(Messages(0, 1), kTag));
  testenv::Process daemon = StartQuorvand();
  ASSERT_TRUE(WaitForMonitoring());
  ASSERT_TRUE(syslog->Send(Messages(1, 3), kTag));
  ASSERT_TRUE(WaitForOutput(3));
  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.Wait(kCopyWaitMs).status, 0);
  EXPECT_EQ(ReadOutput(box).seqs, Range(1, 3));
  EXPECT_EQ(box.ReadFile(kOutput).substr(4, 1), "-");  // copied as written: 2026-12-...
}

// Starts Quorvand once with the host's kernel log hostKernelLog (fetched by
// a copier that copies it), in UTC, stops it once it monitors, and returns
// the output.
std::string StartOnceWithHostKernelLog(testenv::Sandbox& box, const std::string& hostKernelLog) {
  box.WriteFile("/var/opt/velmora/host-vmkernel.log", hostKernelLog);
  box.WriteFile(kCopier, "#!/bin/sh\ncp /var/opt/velmora/host-vmkernel.log /var/opt/velmora/Quorvand/vmkernel.log\n", 0755);
  box.SetEnv("TZ", "UTC");
  testenv::Process daemon = box.Start({testenv::ProgramPath("Quorvand")});
  EXPECT_TRUE(testenv::WaitUntil(
      [&] { return box.ReadFile(quorvandtest::kTrace).find("start:Regular monitoring.") != std::string::npos; },
      kCopyWaitMs));
  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.Wait(kCopyWaitMs).status, 0);
  return box.ReadFile(kOutput);
}

// A restart whose merge finds, after the remembered record old (also the
// bookmark), the forwarded records "first" at 10:00:01 and "third" at
// 10:00:03, and the host's kernel records "older than the bookmark" and
// "second" at 10:00:02 with the host's ISO stamps. Returns the output.
std::string RestartWithKernelLog(testenv::Sandbox& box, const std::string& dateForm, const std::string& old) {
  std::string conf = quorvandtest::WatchConf(1000000);
  conf.replace(conf.find("DateTimeFormat="), 15, "DateTimeFormat=" + dateForm);
  conf.replace(conf.find("LastRecordSysValid="), 19, "LastRecordSysValid=[0x0]" + old);
  const std::string key = "[VmaSysLog]\nVmaSysLogFileNameOLD=\nVmaSysLogFileName=/var/log/esxi5-syslog_for_tesrin.log\n"
                          "LastRecordSysOLD=\nLastRecordSys=";
  conf.replace(conf.find(key), key.size(), key + "[0x0]" + old);
  box.WriteFile(kConf, conf);
  box.WriteFile(kBackup, conf);
  box.WriteFile(kForwarded, old + "\nDec 16 10:00:01 esxi5 hostd: first\nDec 16 10:00:03 esxi5 hostd: third\n");
  return StartOnceWithHostKernelLog(box, "2026-12-16T08:59:59.000Z cpu0:1)older than the bookmark\n"
                                         "2026-12-16T10:00:02.000Z cpu0:1)second\n");
}

constexpr char kMergedInTimeOrder[] =
    "Dec 16 10:00:01 esxi5 hostd: first\n"
    "Dec 16 10:00:02 esxi5 vmkernel: cpu0:1)second\n"
    "Dec 16 10:00:03 esxi5 hostd: third\n";

// At a restart the host's new kernel records go between the forwarded
// records in time order: the copier leaves a vmkernel log, Calvetor turns
// it into traditional lines, and the merge places them; with the date form
// setting "0", and with none, as shipped, where the stamps follow the
// bookmark's traditional form.
TEST_F(WatchScenario, RestartMergesKernelRecordsInTimeOrder) {
  syslog.reset();
  EXPECT_EQ(RestartWithKernelLog(box, "0", "Dec 16 09:00:00 esxi5 hostd: old"), kMergedInTimeOrder);
}

TEST_F(WatchScenario, KernelStampsFollowTheBookmarkWithoutDateForm) {
  syslog.reset();
  EXPECT_EQ(RestartWithKernelLog(box, "", "Dec 16 09:00:00 esxi5 hostd: old"), kMergedInTimeOrder);
  EXPECT_TRUE(box.Syslog().empty()) << box.Syslog().front().text;
}

// The receiver's form changed while the daemon was down (the bookmark is
// ISO, the forwarded records now traditional): the kernel records, kept
// ISO like the bookmark, can't be placed and are dropped, and one warning
// says why.
TEST_F(WatchScenario, KernelRecordsOfAnotherFormAreDroppedWithOneWarningThatSaysWhy) {
  syslog.reset();
  EXPECT_EQ(RestartWithKernelLog(box, "", "2026-12-16T09:00:00.000Z esxi5 hostd: old"),
            "Dec 16 10:00:01 esxi5 hostd: first\nDec 16 10:00:03 esxi5 hostd: third\n");
  const std::string why =
      "[WARN] Dropped 2 vmkernel records. Because their time stamps are ISO and the forwarded syslog's are "
      "traditional.(DateTimeFormat=)";
  std::vector<std::string> warnings;
  for (const auto& entry : box.Syslog()) warnings.push_back(entry.text);
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), why), 1) << testing::PrintToString(warnings);
  EXPECT_NE(box.ReadFile(quorvandtest::kTrace).find(why.substr(7)), std::string::npos);
}

// A restart that knows no stamped forwarded record: no bookmark, and the
// forwarded file, truncated, has had only a continuation line since, the
// one remembered. The output holds outputLine, remembered as its last
// record, or nothing; the host's kernel log has one new record. Returns the
// output.
std::string RestartWithoutStampedForwardedRecord(testenv::Sandbox& box, const std::string& outputLine) {
  std::string conf = quorvandtest::WatchConf(1000000);
  auto set = [&conf](const std::string& section, const std::string& key, const std::string& value) {
    const size_t at = conf.find("\n" + key + "=", conf.find("[" + section + "]")) + key.size() + 2;
    conf.insert(at, value);
  };
  set("VmaSysLog", "LastRecordSys", "[0x0]    continued");
  if (!outputLine.empty()) set("TesrinSyslog", "LastRecordSys", "[0x0]" + outputLine);
  box.WriteFile(kConf, conf);
  box.WriteFile(kBackup, conf);
  box.WriteFile(kForwarded, "    continued\n");
  box.WriteFile(kOutput, outputLine.empty() ? "" : outputLine + "\n");
  return StartOnceWithHostKernelLog(box, "2026-12-16T10:00:02.000Z cpu0:1)second\n");
}

// With no stamped forwarded record left to tell the receiver's form, the
// records copied before into the output tell it; with none there either,
// the kernel records take the traditional form of the package's receiver,
// whichever copier script is installed (here the daemon's own), so that
// the next start, which sees the receiver's records, doesn't turn them into
// the other form and copy them again.
TEST_F(WatchScenario, KernelStampsWithoutAStampedForwardedRecordFollowTheOutputElseTraditional) {
  syslog.reset();
  EXPECT_EQ(RestartWithoutStampedForwardedRecord(box, ""), "Dec 16 10:00:02 esxi5 vmkernel: cpu0:1)second\n");
  testenv::Sandbox isoReceiver;
  quorvandtest::InstallAgent(isoReceiver);
  quorvandtest::InstallWatch(isoReceiver, 1000000);
  const std::string old = "2026-12-16T09:00:00.000Z esxi5 hostd: old\n";
  EXPECT_EQ(RestartWithoutStampedForwardedRecord(isoReceiver, old.substr(0, old.size() - 1)),
            old + "2026-12-16T10:00:02.000Z esxi5 vmkernel: cpu0:1)second\n");
}

// A writer in the middle of a line, and a writer that goes on writing into
// the copy a rotation renamed under it: each record is copied once, whole,
// and none is left behind. The forwarded file is written directly here, so
// each step is exact.
TEST_F(WatchScenario, PartialLinesAndLateWritesToTheRotatedCopy) {
  syslog.reset();
  const std::string forwarded = box.Host(kForwarded);
  auto append = [](const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "a");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
  };
  const std::string stamp = "Dec 16 10:00:00 esxi5 soak: ";
  testenv::WriteText(forwarded, stamp + Message(-1, 30) + "\n");  // the host's past
  testenv::Process daemon = StartQuorvand();
  ASSERT_TRUE(WaitForMonitoring());

  append(forwarded, stamp + Message(0, 40) + "\n" + stamp + Message(1, 40).substr(0, 20));
  ASSERT_TRUE(WaitForOutput(1));
  usleep(2500 * 1000);  // two cycles see the unfinished line and leave it
  EXPECT_EQ(ReadOutput(box).seqs, Range(0, 1));
  append(forwarded, Message(1, 40).substr(20) + "\n");
  ASSERT_TRUE(WaitForOutput(2));

  // Rotation by renaming; the writer still appends to the renamed file.
  ASSERT_EQ(std::rename(forwarded.c_str(), (forwarded + ".1").c_str()), 0);
  append(forwarded + ".1", stamp + Message(2, 40) + "\n");
  testenv::WriteText(forwarded, stamp + Message(3, 40) + "\n");
  ASSERT_TRUE(WaitForOutput(4));
  append(forwarded + ".1", stamp + Message(4, 40) + "\n");  // later still, before the writer reopens
  ASSERT_TRUE(WaitForOutput(5));
  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.Wait(kCopyWaitMs).status, 0);
  const OutputCheck check = ReadOutput(box);
  EXPECT_EQ(check.corrupted, 0);
  std::vector<int> sorted = check.seqs;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, Range(0, 5));  // record 4 arrived after record 3
}

// Records the host writes directly, bytes as they are (zero bytes too).
void AppendBytes(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "a");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string StampedLine(int seq) { return "Dec 16 10:00:00 esxi5 soak: " + Message(seq, 40) + "\n"; }

// Records whose bytes a configuration file would not keep as they are (a
// zero byte first, blanks only, a carriage return first) are where the
// daemon stops reading: the next cycle and a restart go on after them, and
// nothing of the host's past or of the copied records comes again.
TEST_F(WatchScenario, HostileRecordsAreWhereReadingGoesOn) {
  using namespace std::string_literals;
  syslog.reset();
  const std::string forwarded = box.Host(kForwarded);
  testenv::WriteText(forwarded, StampedLine(-1));  // the host's past
  auto daemon = std::make_unique<testenv::Process>(StartQuorvand());
  ASSERT_TRUE(WaitForMonitoring());
  int seq = 0;
  for (const std::string& hostile : {"\0junk\n"s, " \t \n"s, "\rcarriage return first\n"s}) {
    AppendBytes(forwarded, StampedLine(seq) + hostile);
    ASSERT_TRUE(WaitForOutput(static_cast<size_t>(++seq)));
    usleep(1500 * 1000);  // another cycle after the hostile record
    daemon->Signal(SIGTERM);
    EXPECT_EQ(daemon->Wait(kCopyWaitMs).status, 0);
    daemon = std::make_unique<testenv::Process>(StartQuorvand());
    AppendBytes(forwarded, StampedLine(seq));
    ASSERT_TRUE(WaitForOutput(static_cast<size_t>(++seq)));
  }
  usleep(1500 * 1000);
  daemon->Signal(SIGTERM);
  daemon->Wait(kCopyWaitMs);
  EXPECT_EQ(ReadOutput(box).seqs, Range(0, seq));
}

// The forwarded file renamed away while the daemon is opening it (each open
// of it held back 0.8 s by strace), and created again only after that open:
// a file missing at open is waited for, and the file is read through the
// descriptor it was examined with. The daemon goes on and copies each
// record once.
TEST_F(WatchScenario, RotationWhileTheWatchedFileIsOpened) {
  syslog.reset();
  const std::string forwarded = box.Host(kForwarded);
  testenv::WriteText(forwarded, StampedLine(-1));
  testenv::Process daemon = box.Start({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=openat", "-e",
                                       "inject=openat:delay_enter=800000", "-P", kForwarded,
                                       testenv::ProgramPath("Quorvand")});
  ASSERT_TRUE(WaitForMonitoring());
  const int rounds = 5;
  for (int round = 0; round < rounds; ++round) {
    AppendBytes(forwarded, StampedLine(2 * round));
    usleep(300 * 1000);
    ASSERT_EQ(std::rename(forwarded.c_str(), (forwarded + ".1").c_str()), 0);
    usleep(1500 * 1000);
    testenv::WriteText(forwarded, StampedLine(2 * round + 1));
    // The next round's rename would replace the copy: the daemon gets the
    // time it needs (a loaded or emulated machine is slow) to read it first.
    EXPECT_TRUE(WaitForOutput(static_cast<size_t>(2 * round + 2))) << "round " << round;
  }
  EXPECT_TRUE(WaitForOutput(2 * rounds));
  EXPECT_TRUE(daemon.Running()) << box.ReadFile(quorvandtest::kTrace);
  // The daemon itself is stopped (its lock names it); strace ends with it.
  const pid_t quorvand = std::atoi(box.ReadFile("/opt/velmora/Quorvand/data/Quorvand.lock").c_str());
  ASSERT_GT(quorvand, 0);
  kill(quorvand, SIGTERM);
  daemon.Wait(kCopyWaitMs);
  EXPECT_EQ(ReadOutput(box).seqs, Range(0, 2 * rounds));
  EXPECT_EQ(box.ReadFile(quorvandtest::kTrace).find("File open error"), std::string::npos);
}

// A half-written last line of the rotated copy is left while the writer may
// still complete it there; the whole record is copied once it is.
TEST_F(WatchScenario, HalfLineOfTheRotatedCopyWaitsForItsEnd) {
  syslog.reset();
  const std::string forwarded = box.Host(kForwarded);
  testenv::WriteText(forwarded, StampedLine(-1));
  testenv::Process daemon = StartQuorvand();
  ASSERT_TRUE(WaitForMonitoring());
  const std::string half = StampedLine(0);
  AppendBytes(forwarded, half.substr(0, 30));
  ASSERT_EQ(std::rename(forwarded.c_str(), (forwarded + ".1").c_str()), 0);
  testenv::WriteText(forwarded, StampedLine(1));
  ASSERT_TRUE(WaitForOutput(1));
  usleep(4500 * 1000);  // the copy stays unchanged for more than three cycles
  AppendBytes(forwarded + ".1", half.substr(30));
  ASSERT_TRUE(WaitForOutput(2));
  daemon.Signal(SIGTERM);
  daemon.Wait(kCopyWaitMs);
  const OutputCheck check = ReadOutput(box);
  EXPECT_EQ(check.corrupted, 0);
  EXPECT_EQ(check.seqs, std::vector<int>({1, 0}));
}

// The output is on the storage device before it changes its name: strace
// shows an fsync of the output's descriptor between its last open and each
// rename to the previous generation.
TEST_F(WatchScenario, OutputReachesTheDeviceBeforeItRotates) {
  syslog.reset();
  box.WriteFile(kConf, WatchConf(1));  // rotates at 1000 bytes
  const std::string forwarded = box.Host(kForwarded);
  testenv::WriteText(forwarded, StampedLine(-1));
  testenv::Process daemon = box.Start({"strace", "-f", "-qq", "-o", "/var/opt/strace.log", "-e",
                                       "trace=openat,fsync,rename", testenv::ProgramPath("Quorvand")});
  ASSERT_TRUE(WaitForMonitoring());
  std::string records;
  for (int seq = 0; seq < 40; ++seq) records += StampedLine(seq);
  AppendBytes(forwarded, records);  // three rotations; the last two generations stay
  ASSERT_TRUE(testenv::WaitUntil(
      [&] {
        const std::vector<int> seqs = ReadOutput(box).seqs;
        return !seqs.empty() && seqs.back() == 39;
      },
      kCopyWaitMs));
  const pid_t quorvand = std::atoi(box.ReadFile("/opt/velmora/Quorvand/data/Quorvand.lock").c_str());
  ASSERT_GT(quorvand, 0);
  kill(quorvand, SIGTERM);
  daemon.Wait(kCopyWaitMs);

  int renames = 0;
  std::string outputFd;
  bool synced = false;
  for (const std::string& line : testenv::SplitLines(box.ReadFile("/var/opt/strace.log"))) {
    const std::string opened = std::string("\"") + kOutput + "\", O_WRONLY";
    if (line.find(opened) != std::string::npos && line.find(") = ") != std::string::npos) {
      outputFd = line.substr(line.rfind(") = ") + 4);
      synced = false;
    } else if (!outputFd.empty() && line.find("fsync(" + outputFd + ")") != std::string::npos) {
      synced = true;
    } else if (line.find(std::string("rename(\"") + kOutput + "\", \"" + kOutputRotated + "\")") != std::string::npos) {
      ++renames;
      EXPECT_TRUE(synced) << line;
    }
  }
  EXPECT_GE(renames, 2);
}

// A watch interval whose milliseconds don't fit 32 bits still sleeps: the
// daemon takes next to no processor time between cycles.
TEST_F(WatchScenario, LongIntervalSleeps) {
  box.WriteFile(kConf, [] {
    std::string conf = WatchConf(1000000);
    conf.replace(conf.find("WatchInterval=1"), 15, "WatchInterval=3000000");
    return conf;
  }());
  testenv::Process daemon = StartQuorvand();
  ASSERT_TRUE(WaitForMonitoring());
  usleep(2000 * 1000);
  std::string stat = testenv::ReadText("/proc/" + std::to_string(daemon.pid()) + "/stat");
  stat = stat.substr(stat.rfind(')') + 2);
  unsigned long userTicks = 0, systemTicks = 0;
  ASSERT_EQ(std::sscanf(stat.c_str(), "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &userTicks, &systemTicks),
            2);
  EXPECT_LT(userTicks + systemTicks, static_cast<unsigned long>(sysconf(_SC_CLK_TCK)) / 2);  // < 0.5 s
  daemon.Signal(SIGKILL);  // a stop would wait for the end of the sleep
  daemon.Wait(kCopyWaitMs);
}

// An output file that takes no bytes (a full device): the run fails before
// it stores where it was, the daemon stops with event 241, and a restart
// with room again copies the records then.
TEST_F(WatchScenario, FailedOutputWriteStoresNoResumePoint) {
  syslog.reset();
  const std::string forwarded = box.Host(kForwarded);
  const std::string stamp = "Dec 16 10:00:00 esxi5 soak: ";
  testenv::WriteText(forwarded, stamp + Message(-1, 30) + "\n");
  testenv::Process first = StartQuorvand();  // notes where the host's log stands
  ASSERT_TRUE(WaitForMonitoring());
  first.Signal(SIGTERM);
  ASSERT_EQ(first.Wait(kCopyWaitMs).status, 0);

  const std::string output = box.Host(kOutput);
  std::remove(output.c_str());
  ASSERT_EQ(symlink("/dev/full", output.c_str()), 0);
  FILE* host = std::fopen(forwarded.c_str(), "a");
  ASSERT_NE(host, nullptr);
  std::fputs((stamp + Message(0, 40) + "\n" + stamp + Message(1, 40) + "\n").c_str(), host);
  std::fclose(host);
  box.WriteFile(quorvandtest::kTrace, "");
  EXPECT_EQ(StartQuorvand().Wait(kCopyWaitMs).status, quorvandtest::kExitFailed);  // the merge at start can't write
  const std::string trace = box.ReadFile(quorvandtest::kTrace);
  EXPECT_NE(trace.find("Write error(AddVmkernelLog) : /var/opt/velmora/Quorvand/log/vmsyslog_Nolvex ("),
            std::string::npos);
  EXPECT_NE(trace.find("AddVmkernelLog Error"), std::string::npos);
  ASSERT_FALSE(BridgeCalls().empty());
  EXPECT_EQ(BridgeCalls().back(), quorvandtest::kSelEvent241);

  ASSERT_EQ(std::remove(output.c_str()), 0);
  testenv::Process again = StartQuorvand();
  ASSERT_TRUE(WaitForOutput(2));
  again.Signal(SIGTERM);
  EXPECT_EQ(again.Wait(kCopyWaitMs).status, 0);
  EXPECT_EQ(ReadOutput(box).seqs, Range(0, 2));
}

// One Quorvand per configuration: a second start is refused while the first
// runs, and the first goes on undisturbed; the lock file of a killed daemon
// doesn't keep the next one out.
TEST_F(WatchScenario, SecondInstanceIsRefusedWhileTheFirstRuns) {
  testenv::Process first = StartQuorvand();
  ASSERT_TRUE(WaitForMonitoring());
  const testenv::RunResult second = box.Run({testenv::ProgramPath("Quorvand")}, kCopyWaitMs);
  EXPECT_EQ(second.status, 1);
  const std::string refusal = " holds /opt/velmora/Quorvand/data/Quorvand.lock); this one ends.";
  EXPECT_EQ(second.out.rfind("Quorvand is already running (PID ", 0), 0u) << second.out;
  EXPECT_NE(second.out.find(refusal + "\n"), std::string::npos) << second.out;
  const std::vector<std::string> reported = SyslogOf("[ERROR] Quorvand is already running");
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].find(refusal), std::string::npos);
  const std::vector<std::string> steps = quorvandtest::TraceSteps(box.ReadFile(quorvandtest::kTrace));
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "Start"), 1);  // the second never opened the trace

  EXPECT_TRUE(first.Running());

  first.Signal(SIGKILL);
  first.Wait(kCopyWaitMs);
  box.WriteFile(quorvandtest::kTrace, "");
  testenv::Process third = StartQuorvand();
  ASSERT_TRUE(WaitForMonitoring());
  ASSERT_TRUE(syslog->Send(Messages(0, 4), kTag));
  ASSERT_TRUE(WaitForOutput(4));
  third.Signal(SIGTERM);
  EXPECT_EQ(third.Wait(kCopyWaitMs).status, 0);
  EXPECT_EQ(ReadOutput(box).seqs, Range(0, 4));
}

// Record seq of the soak: every second one carries hostile bytes in its
// message, by turn zero bytes, a tab and carriage returns, bytes of 0x80 and
// more, a tail of blanks. rsyslogd writes the control characters as #ooo,
// so the soak takes each record as the forwarded file holds it.
std::string SoakMessage(int seq, size_t length) {
  std::string message = Message(seq, length);
  const size_t body = message.find(' ', message.find(" len=") + 1) + 1;  // after "seq=N len=L "
  switch (seq % 8) {
    case 1: message.insert(body, std::string("a\0b\0\0c ", 7)); break;
    case 3: message.insert(body, "tab\tcr\rin\r "); message += "\r"; break;
    case 5: message.insert(body, "\x80\xff\xc3\xa9\xfe "); message += " \xe2\x82"; break;
    case 7: message += "      "; break;
    default: break;
  }
  return message;
}

// The soak: records of random lengths up to 64 KB, hostile ones among them,
// rotations every few seconds (renaming and copytruncate by turn), and the
// daemon killed at random moments and started again. At the end every
// record the forwarded files hold is in the output once, whole (byte for
// byte as rsyslogd wrote it) and in order, kill -9 included; one that
// copytruncate lost before the daemon could see it is counted apart.
// AGENT_SOAK_RECORDS sets the count.
TEST_F(WatchScenario, SoakWithRotationsAndKills) {
  const char* env = std::getenv("AGENT_SOAK_RECORDS");
  const int total = env != nullptr ? std::atoi(env) : 300;
  std::mt19937 random(1216);
  std::uniform_int_distribution<size_t> length(20, 64 * 1024);
  std::uniform_int_distribution<int> batch(5, 40);
  std::uniform_int_distribution<int> killAfterMs(200, 3000);

  ASSERT_TRUE(syslog->Send(Messages(-1, 1), kTag));  // the host's past, before the first start
  auto daemon = std::make_unique<testenv::Process>(StartQuorvand());
  ASSERT_TRUE(WaitForMonitoring());
  int kills = 0, renames = 0, copytruncates = 0;
  time_t lastRotation = time(nullptr);
  for (int seq = 0; seq < total;) {
    std::vector<std::string> messages;
    const int count = std::min(batch(random), total - seq);
    for (int i = 0; i < count; ++i) messages.push_back(SoakMessage(seq + i, length(random)));
    ASSERT_TRUE(syslog->Send(messages, kTag));
    seq += count;
    // logrotate every few seconds: the watch interval (1 s) sees every
    // rotation, as it does with any rotation period longer than it.
    if (time(nullptr) - lastRotation >= kRotationPeriodSeconds) {
      const bool copytruncate = (renames + copytruncates) % 2 == 1;
      if (syslog->Rotate(copytruncate)) ++(copytruncate ? copytruncates : renames);
      lastRotation = time(nullptr);
    }
    if (random() % 4 == 0) {
      usleep(static_cast<useconds_t>(killAfterMs(random)) * 1000);
      daemon->Signal(SIGKILL);
      daemon->Wait(kCopyWaitMs);
      ++kills;
      daemon = std::make_unique<testenv::Process>(StartQuorvand());
    }
  }
  // Each record as the forwarded files (every generation) hold it.
  std::map<int, std::string> asWritten;
  for (const std::string& line : syslog->AllRecords(kTag)) {
    int seq = 0;
    const size_t at = line.find(std::string(" ") + kTag + ": seq=");
    if (at != std::string::npos && std::sscanf(line.c_str() + at + std::strlen(kTag) + 3, "seq=%d", &seq) == 1) {
      asWritten[seq] = line;
    }
  }
  const size_t inFiles = static_cast<size_t>(std::count_if(
      asWritten.begin(), asWritten.end(), [](const std::pair<const int, std::string>& r) { return r.first >= 0; }));
  const bool allCopied =
      testenv::WaitUntil([&] { return ReadOutput(box, &asWritten).seqs.size() >= inFiles; }, kCopyWaitMs);
  daemon->Signal(SIGTERM);
  daemon->Wait(kCopyWaitMs);

  const OutputCheck check = ReadOutput(box, &asWritten);
  std::map<int, int> seen;
  int outOfOrder = 0, last = -1;
  for (int seq : check.seqs) {
    if (++seen[seq] == 1 && seq < last) ++outOfOrder;
    if (seen[seq] == 1) last = std::max(last, seq);
  }
  int lost = 0, doubled = 0, missingByConstruction = 0;
  std::string lostSeqs, doubledSeqs;
  for (int seq = 0; seq < total; ++seq) {
    if (asWritten.count(seq) == 0) {
      ++missingByConstruction;
    } else if (seen[seq] == 0 && ++lost <= 40) {
      lostSeqs += " " + std::to_string(seq);
    }
    if (seen[seq] > 1 && (doubled += seen[seq] - 1) <= 40) doubledSeqs += " " + std::to_string(seq);
  }
  std::printf(
      "soak: %d sent, %d lost, %d doubled, %d torn, %d out of order, %d missing by construction; %d kills, "
      "%d rotations (%d renamed, %d copytruncate)\n",
      total, lost, doubled, check.corrupted, outOfOrder, missingByConstruction, kills, renames + copytruncates,
      renames, copytruncates);
  if (std::getenv("AGENT_SOAK_KEEP") != nullptr) {
    testenv::RunCommand({"cp", "-a", box.root(), std::getenv("AGENT_SOAK_KEEP")}, "/tmp");
    testenv::RunCommand({"cp", "-a", syslogDir.path(), std::string(std::getenv("AGENT_SOAK_KEEP")) + ".syslog"}, "/tmp");
  }
  EXPECT_TRUE(allCopied);
  EXPECT_EQ(lost, 0) << "lost:" << lostSeqs << "\ntrace:\n" << box.ReadFile(quorvandtest::kTrace).substr(0, 20000);
  EXPECT_EQ(check.corrupted, 0);
  EXPECT_EQ(outOfOrder, 0);
  EXPECT_EQ(seen[-1], 0);
  EXPECT_EQ(doubled, 0) << "doubled:" << doubledSeqs;  // exactly once, kill -9 included
}

}  // namespace
