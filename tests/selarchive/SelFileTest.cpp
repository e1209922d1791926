// The device information file (48-byte little-endian layout, the 32-byte
// older layout, atomic replacement) and the ring archive (header, slots,
// wrap, failures).
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <set>
#include <string>

#include "EvlarchFixture.h"
#include "selfile.h"

// Inodes of the files flushed to the storage device since the last clear.
std::set<ino_t>& SyncedInodes() {
  // A function-local static is built on first use, so an fsync call made before this file's own
  // globals are set up would still find a valid set.
  static std::set<ino_t> inodes;
  return inodes;
}

// fsync of this test program: notes the file, then flushes it for real.
extern "C" int fsync(int fd) {
  // Being defined in the test program with C linkage, this function is what the linked code's
  // fsync calls reach instead of the C library's.
  struct stat st;
  // Only the inode number is kept, so a file is recognised later by comparing st_ino from stat on
  // its path; a descriptor that fstat rejects is not noted but still goes on to the kernel.
  if (fstat(fd, &st) == 0) SyncedInodes().insert(st.st_ino);
  // The raw system call is needed because calling fsync here would call this function again
  // without end.
  return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

using evltest::EvlarchTest;

class SelFileTest : public EvlarchTest {};

// The explicit size keeps zero bytes, which a conversion from a C string would stop at.
std::string Bytes(const uint8_t* data, size_t size) { return std::string(reinterpret_cast<const char*>(data), size); }

// Neighbouring bytes all differ, so a swapped byte order or a shifted field shows up in the image:
// count 0x0102 must be stored as 02 01. The memset gives the reserved fields a known value too.
DeviceInfo Sample() {
  DeviceInfo dev;
  std::memset(&dev, 0, sizeof dev);
  dev.reserveSupported = 1;
  dev.count = 0x0102;
  dev.lastRecordId = 0x0304;
  dev.addTime = 0x05060708;
  for (int i = 0; i < 16; ++i) {
    dev.lastRecord[i] = static_cast<uint8_t>(0x10 + i);
    dev.firstRecord[i] = static_cast<uint8_t>(0x30 + i);
  }
  return dev;
}

TEST_F(SelFileTest, MissingInfoFileGivesStartingValues) {
  // Starts from filled fields, so one that loadSelInfo failed to reset would keep its sample value
  // and be caught.
  DeviceInfo dev = Sample();
  EXPECT_EQ(loadSelInfo(&dev), 0);
  EXPECT_EQ(dev.count, 0);
  EXPECT_EQ(dev.lastRecordId, 0xFFFF);
  EXPECT_EQ(dev.addTime, 0u);
  EXPECT_EQ(Bytes(dev.lastRecord, 16), std::string(16, '\0'));
  EXPECT_EQ(Bytes(dev.firstRecord, 16), std::string(16, '\xff'));
  EXPECT_EQ(LogWith(", INFO , loadSelInfo():  initialize the device information file., 0, (2), Evlarch.inf").size(), 1u);
  // Loading only sets the values in memory; it does not create the file.
  EXPECT_FALSE(testenv::PathExists(Work("Evlarch.inf")));
}

TEST_F(SelFileTest, SavedLayoutIsLittleEndianAndLoadsBack) {
  DeviceInfo dev = Sample();
  // Reserved fields get values as well, to show that saving writes them out: byte 0 and bytes 12
  // to 15 of the image.
  dev.reserved0[0] = 0xAA;
  dev.reserved12 = 0xBBCCDDEE;
  ASSERT_EQ(saveSelInfo(&dev), 0);
  const std::string image = testenv::ReadText(Work("Evlarch.inf"));
  ASSERT_EQ(image.size(), 48u);
  // The length 16 is required because the literal holds zero bytes. In order: three reserved
  // bytes, reserveSupported at byte 3, count, lastRecordId, addTime and reserved12.
  EXPECT_EQ(image.substr(0, 16), std::string("\xaa\x00\x00\x01\x02\x01\x04\x03\x08\x07\x06\x05\xee\xdd\xcc\xbb", 16));
  EXPECT_EQ(image.substr(16, 16), Bytes(dev.lastRecord, 16));
  EXPECT_EQ(image.substr(32, 16), Bytes(dev.firstRecord, 16));
  EXPECT_FALSE(testenv::PathExists(Work("Evlarch.inf.tmp")));

  DeviceInfo loaded;
  std::memset(&loaded, 0, sizeof loaded);
  loaded.reserveSupported = 0;  // as the BMC said; the file's byte 3 is ignored
  ASSERT_EQ(loadSelInfo(&loaded), 0);
  EXPECT_EQ(loaded.reserveSupported, 0);
  // The file holds 0xAA in this byte, so the zero shows that loading does not take it over.
  EXPECT_EQ(loaded.reserved0[0], 0);
  EXPECT_EQ(loaded.count, dev.count);
  EXPECT_EQ(loaded.lastRecordId, dev.lastRecordId);
  EXPECT_EQ(loaded.addTime, dev.addTime);
  EXPECT_EQ(Bytes(loaded.firstRecord, 16), Bytes(dev.firstRecord, 16));
  // The log mixes bases: 0x0102 and 0x0304 appear in decimal as 258 and 772, while addTime is hex
  // without prefix or leading zero.
  EXPECT_EQ(LogWith("dev->count:258 lastRecordId:772 addTime:5060708").size(), 1u);
}

TEST_F(SelFileTest, OlderLayoutHasNoFirstRecord) {
  DeviceInfo dev = Sample();
  uint8_t image[48];
  encodeDeviceInfo(dev, image);
  // The older layout equals the first 32 bytes of the current one, so cutting the image before
  // firstRecord produces it.
  testenv::WriteText(Work("Evlarch.inf"), Bytes(image, 32));
  DeviceInfo loaded;
  std::memset(&loaded, 0, sizeof loaded);
  ASSERT_EQ(loadSelInfo(&loaded), 0);
  EXPECT_EQ(loaded.count, 0x0102);
  EXPECT_EQ(loaded.lastRecordId, 0x0304);
  EXPECT_EQ(Bytes(loaded.lastRecord, 16), Bytes(dev.lastRecord, 16));
  EXPECT_EQ(Bytes(loaded.firstRecord, 16), std::string(16, '\xff'));
}

// A file the daemon never writes (a torn in-place write of older versions)
// is no starting point: warned about, then the starting values.
TEST_F(SelFileTest, TornInfoFileGivesStartingValues) {
  // None of these sizes is a whole layout: 0 and 20 fall short of the older 32 bytes, and 40 lies
  // between 32 and 48. Each must log one warning, hence three below.
  for (size_t size : {0, 20, 40}) {
    testenv::WriteText(Work("Evlarch.inf"), std::string(size, '\x01'));
    DeviceInfo dev = Sample();
    EXPECT_EQ(loadSelInfo(&dev), 0) << size;
    EXPECT_EQ(dev.lastRecordId, 0xFFFF) << size;
    EXPECT_EQ(dev.count, 0) << size;
  }
  EXPECT_EQ(LogWith(", WARNI, loadSelInfo():  failed in read in of device information file.").size(), 3u);
}

// A directory in place of the file opens but can't be read: no starting
// point, one line naming the file, and never a failure that stops archiving.
TEST_F(SelFileTest, UnreadableInfoFileGivesStartingValues) {
  testenv::MakeDirs(Work("Evlarch.inf"));
  DeviceInfo dev = Sample();
  EXPECT_EQ(loadSelInfo(&dev), 0);
  EXPECT_EQ(dev.lastRecordId, 0xFFFF);
  EXPECT_EQ(LogWith("An error occurred during read in of device information file.").size(), 1u);
  EXPECT_EQ(LogWith("Evlarch.inf").size(), 1u);
}

TEST_F(SelFileTest, SaveFailuresKeepTheOldFile) {
  DeviceInfo dev = Sample();
  ASSERT_EQ(saveSelInfo(&dev), 0);
  const std::string before = testenv::ReadText(Work("Evlarch.inf"));
  // A directory under the temporary name makes the first step of saving fail, before the old file
  // is touched.
  testenv::MakeDirs(Work("Evlarch.inf.tmp"));
  dev.count = 1;
  EXPECT_EQ(saveSelInfo(&dev), 796);
  EXPECT_EQ(LogWith(" failed in writing of device information file.").size(), 1u);
  EXPECT_EQ(testenv::ReadText(Work("Evlarch.inf")), before);
  // Both names are freed so that the temporary file can be written this time and only the rename
  // fails.
  rmdir(Work("Evlarch.inf.tmp").c_str());
  unlink(Work("Evlarch.inf").c_str());
  testenv::MakeDirs(Work("Evlarch.inf/x"));  // the rename cannot replace it
  EXPECT_EQ(saveSelInfo(&dev), 802);
  EXPECT_EQ(LogWith("An error occurred during writing of device information file.").size(), 1u);
  EXPECT_FALSE(testenv::PathExists(Work("Evlarch.inf.tmp")));
}

TEST_F(SelFileTest, CheckSelFileCreatesOnlyAMissingArchive) {
  EXPECT_EQ(checkSelFile(), 0);
  EXPECT_EQ(testenv::ReadText(Work("ipmi_sel.log")), "0000\r\n");
  // The text after the header is no valid slot line, so its survival shows that an existing
  // archive is left as it is.
  testenv::WriteText(Work("ipmi_sel.log"), "0001\r\nkept");
  EXPECT_EQ(checkSelFile(), 0);
  EXPECT_EQ(testenv::ReadText(Work("ipmi_sel.log")), "0001\r\nkept");
}

// A header that cannot be written leaves no archive behind: the retry of the
// initialisation creates it whole, and records can be archived.
TEST_F(SelFileTest, FailedCreationLeavesNoHeaderlessArchive) {
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit none = old;
  // Only the soft limit drops to zero, so it can be raised again afterwards. SIGXFSZ must be
  // ignored, since by default it would end the process instead of letting the write fail.
  none.rlim_cur = 0;
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
  const int rc = checkSelFile();
  // Limit and handler are restored before any check, because the limit holds for every file this
  // process writes.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(rc, 971);
  EXPECT_FALSE(testenv::PathExists(Work("ipmi_sel.log")));
  EXPECT_FALSE(testenv::PathExists(Work("ipmi_sel.log.tmp")));
  ASSERT_EQ(checkSelFile(), 0);
  uint8_t records[1][16] = {{0xAB}};
  EXPECT_EQ(saveSel(records, 1), 0);
  EXPECT_EQ(testenv::ReadText(Work("ipmi_sel.log")), "0001\r\n0000:AB000000000000000000000000000000\r\n");
}

TEST_F(SelFileTest, LinesAndHeaderOfTheRing) {
  ASSERT_EQ(checkSelFile(), 0);
  const uint8_t example[16] = {0x42, 0x00, 0x02, 0x10, 0x32, 0x54, 0x76, 0x20,
                               0x00, 0x04, 0x07, 0x01, 0x6F, 0x01, 0xFF, 0xFF};
  uint8_t records[27][16];
  for (auto& r : records) std::memcpy(r, example, 16);
  ASSERT_EQ(saveSel(records, 27), 0);
  const std::string text = testenv::ReadText(Work("ipmi_sel.log"));
  ASSERT_EQ(text.size(), 6u + 27 * 39);
  EXPECT_EQ(text.substr(0, 6), "001B\r\n");
  // A line takes 39 bytes: four hex digits and a colon, 32 hex digits, CR and LF. Slot 26 (001A)
  // therefore starts at 6 + 26 * 39 = 1020, while the header 001B names the next slot to fill.
  EXPECT_EQ(text.substr(1020, 39), "001A:4200021032547620000407016F01FFFF\r\n");
}

// The lines are on the storage device before the device information file
// can count them as archived.
TEST_F(SelFileTest, ArchivedLinesAreFlushedToTheDevice) {
  ASSERT_EQ(checkSelFile(), 0);
  // Forgets whatever was flushed while the archive was created, so only saveSel can put the inode
  // back.
  SyncedInodes().clear();
  uint8_t records[1][16] = {{0xAB}};
  ASSERT_EQ(saveSel(records, 1), 0);
  struct stat st;
  ASSERT_EQ(stat(Work("ipmi_sel.log").c_str(), &st), 0);
  EXPECT_EQ(SyncedInodes().count(st.st_ino), 1u);
}

TEST_F(SelFileTest, RingWrapsFromTheLastSlot) {
  // The ring has 10240 slots, and 27FE is 10238, the last but one. Three records thus go to slots
  // 10238, 10239 and 0, leaving the header at 1 and the size at 6 + 39 * 10240 = 399366.
  std::string text = "27FE\r\n";
  for (unsigned slot = 0; slot <= 10239; ++slot) {
    char line[40];
    snprintf(line, sizeof line, "%4.4X:%032d\r\n", slot, 0);
    text += line;
  }
  testenv::WriteText(Work("ipmi_sel.log"), text);
  uint8_t records[3][16] = {{1}, {2}, {3}};
  ASSERT_EQ(saveSel(records, 3), 0);
  const std::string after = testenv::ReadText(Work("ipmi_sel.log"));
  ASSERT_EQ(after.size(), 399366u);
  EXPECT_EQ(after.substr(0, 6), "0001\r\n");
  EXPECT_EQ(after.substr(399288, 39), "27FE:01000000000000000000000000000000\r\n");
  EXPECT_EQ(after.substr(399327, 39), "27FF:02000000000000000000000000000000\r\n");
  EXPECT_EQ(after.substr(6, 39), "0000:03000000000000000000000000000000\r\n");
  // Slot 1, the next to be overwritten, must still hold its old line.
  EXPECT_EQ(after.substr(45, 39), text.substr(45, 39));
}

TEST_F(SelFileTest, CounterBeyondTheRingStartsAtSlotZero) {
  // Hex 3000 is 12288, past the last slot 10239.
  testenv::WriteText(Work("ipmi_sel.log"), "3000\r\n");
  uint8_t records[1][16] = {{0xAB}};
  ASSERT_EQ(saveSel(records, 1), 0);
  EXPECT_EQ(testenv::ReadText(Work("ipmi_sel.log")), "0001\r\n0000:AB000000000000000000000000000000\r\n");
}

TEST_F(SelFileTest, SaveSelFailures) {
  uint8_t records[1][16] = {};
  EXPECT_EQ(saveSel(records, 0), 830);  // not even opened
  EXPECT_EQ(LogWith("A writing counter is illegal., 830").size(), 1u);
  // No archive exists yet in this test, and saveSel does not create one; checkSelFile has to run
  // first.
  EXPECT_EQ(saveSel(records, 1), 834);
  EXPECT_EQ(LogWith("A sel file did not open., 834").size(), 1u);
  testenv::WriteText(Work("ipmi_sel.log"), "00");
  EXPECT_EQ(saveSel(records, 1), 843);
  EXPECT_EQ(LogWith("Failed in read in of a header., 2").size(), 1u);
}

// A file-size limit cuts the second of three lines: the header counts the
// first only, and the cycle fails.
TEST_F(SelFileTest, FailureMidWayKeepsTheHeaderOnCompleteLines) {
  ASSERT_EQ(checkSelFile(), 0);
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = old;
  // The limit is 65 bytes: the header and first line end at 45, and the second line, due to end at
  // 84, is cut after 20 bytes. The header at offset 0 can still be rewritten.
  small.rlim_cur = 6 + 39 + 20;
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  uint8_t records[3][16] = {{1}, {2}, {3}};
  const int rc = saveSel(records, 3);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_NE(rc, 0);
  // ArchiveRecords leaves the counter alone when the text is shorter than a header, so 99 would
  // reveal a lost header.
  unsigned counter = 99;
  auto lines = evltest::ArchiveRecords(Work("ipmi_sel.log"), &counter);
  EXPECT_EQ(counter, 1u);
  EXPECT_EQ(lines, std::vector<std::string>{"01000000000000000000000000000000"});
}

}  // namespace
