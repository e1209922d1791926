// A small incident on one timeline: a simulated BMC (ipmi_sim) takes SEL
// entries with its clock set for each, one of them before its clock is set
// (pre-init), the real Evlarch archives them, and an output file holds the
// host's records around them in both stamp forms. selview --with-log lists
// both sources merged in time order, the pre-init entry where it was
// archived, and moves the SEL entries by the BMC's clock offset.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../selarchive/DaemonProcess.h"
#include "BmcArchive.h"
#include "Sandbox.h"

namespace {

using testenv::RunResult;

constexpr int kArchiveWaitMs = 60000;
// 2026-12-17T01:02:03Z, the BMC's clock for the first entry.
constexpr uint32_t kIncident = 0x6B23348B;

// "raw 0x0a 0x49 ..." setting the SEL clock to seconds.
std::string SetSelTime(uint32_t seconds) {
  char line[64];
  snprintf(line, sizeof line, "raw 0x0a 0x49 0x%02x 0x%02x 0x%02x 0x%02x\n", seconds & 0xFF, seconds >> 8 & 0xFF,
           seconds >> 16 & 0xFF, seconds >> 24);
  return line;
}

// Add SEL Entry of a system event of the given sensor type and event data
// 1 (the BMC stamps it).
std::string AddEvent(const char* sensorType, const char* data1) {
  return std::string("raw 0x0a 0x44 0xff 0xff 0x02 0 0 0 0 0x20 0x00 0x04 ") + sensorType + " 0x01 0x6f " + data1 +
         " 0xff 0xff\n";
}

// The source and what tells the entry in each line of a text listing: the
// SEL entry's description, the log record's text.
std::vector<std::string> Order(const std::string& listing) {
  std::vector<std::string> order;
  for (const std::string& line : testenv::SplitLines(listing)) {
    const size_t description = line.find("description=\"");
    const size_t record = line.find("record=\"");
    const size_t at = line.find('=') + 1;
    std::string what = line.substr(at, 20) + " ";
    if (description != std::string::npos) {
      what += "sel " + line.substr(description + 13, line.find('"', description + 13) - description - 13);
    } else if (record != std::string::npos) {
      what += "log " + line.substr(record + 8, line.find('"', record + 8) - record - 8);
    }
    if (line.find("placed=") != std::string::npos) what += " (placed)";
    order.push_back(what);
  }
  return order;
}

TEST(TimelineBmc, ArchivedSelEntriesAndOutputRecordsInOneTimeOrder) {
  selviewtest::BmcArchive s;
  ASSERT_TRUE(s.bmc.ok());
  testenv::Sandbox& box = s.box;
  const std::string& work = s.work;
  evltest::DaemonProcess daemon(box, work);
  ASSERT_TRUE(daemon.Start());
  ASSERT_TRUE(testenv::WaitUntil([&] { return testenv::PathExists(work + "/Evlarch.inf"); }, kArchiveWaitMs));

  // The incident on the BMC: a power supply fails (01:02:03), its input is
  // lost (01:02:23), the BMC restarts and logs a pre-init entry, then the
  // clock is set and the supply is present again (01:02:43).
  const RunResult added = s.Exec("add.txt", SetSelTime(kIncident) + AddEvent("0x08", "0x01") +
                                                SetSelTime(kIncident + 20) + AddEvent("0x08", "0x03") +
                                                SetSelTime(0x10) + AddEvent("0x12", "0x00") +
                                                SetSelTime(kIncident + 40) + AddEvent("0x08", "0x00"));
  ASSERT_EQ(added.status, 0) << added.err;

  const std::string archive = work + "/ipmi_sel.log";
  ASSERT_TRUE(testenv::WaitUntil(
      [&] {
        const RunResult r = box.Run({testenv::ProgramPath("selview"), archive});
        return r.status == 0 && testenv::SplitLines(r.out).size() == 4;
      },
      kArchiveWaitMs));
  daemon.Signal(SIGTERM);

  // Quorvand's output around it: forwarded records in the traditional form,
  // a kernel record kept in the ISO form; the file last written the next day.
  const std::string output = box.root() + "/vmsyslog_Nolvex";
  testenv::WriteText(output,
                     "Dec 17 01:02:00 esxi5 Hostd: before\n"
                     "Dec 17 01:02:13 esxi5 Hostd: power supply 1 degraded\n"
                     "2026-12-17T01:02:33.250Z cpu0:2048)host sees one supply\n"
                     "Dec 17 01:02:50 esxi5 Hostd: after\n");
  const struct timeval nextDay[2] = {{kIncident + 86400, 0}, {kIncident + 86400, 0}};
  ASSERT_EQ(utimes(output.c_str(), nextDay), 0);

  const RunResult r = box.Run({testenv::ProgramPath("selview"), "--with-log=" + output, archive});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> expected = {
      "2026-12-17T01:02:00Z log Dec 17 01:02:00 esxi5 Hostd: before",
      "2026-12-17T01:02:03Z sel Power Supply Failure detected",
      "2026-12-17T01:02:13Z log Dec 17 01:02:13 esxi5 Hostd: power supply 1 degraded",
      "2026-12-17T01:02:23Z sel Power Supply input lost (AC/DC)",
      "2026-12-17T01:02:23Z sel System Reconfigured (placed)",
      "2026-12-17T01:02:33Z log 2026-12-17T01:02:33.250Z cpu0:2048)host sees one supply",
      "2026-12-17T01:02:43Z sel Presence detected",
      "2026-12-17T01:02:50Z log Dec 17 01:02:50 esxi5 Hostd: after",
  };
  EXPECT_EQ(Order(r.out), expected) << r.out;

  // The BMC's clock 15 s ahead of the host's: each entry 15 s earlier on
  // the log's clock, within 12 s of the first record.
  const RunResult moved = box.Run({testenv::ProgramPath("selview"), "--with-log=" + output, "--bmc-offset", "15",
                                   "--around", "2026-12-17T01:02:00Z", "--window", "12", archive});
  ASSERT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(Order(moved.out), (std::vector<std::string>{
                                  "2026-12-17T01:01:48Z sel Power Supply Failure detected",
                                  "2026-12-17T01:02:00Z log Dec 17 01:02:00 esxi5 Hostd: before",
                                  "2026-12-17T01:02:08Z sel Power Supply input lost (AC/DC)",
                                  "2026-12-17T01:02:08Z sel System Reconfigured (placed)",
                              }))
      << moved.out;
}

}  // namespace
