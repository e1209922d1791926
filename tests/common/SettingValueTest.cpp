// Settings reader, minimum free disk space and the free-space query.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Sandbox.h"
#include "SettingValue.h"

namespace {

using testenv::TempDir;
using testenv::WriteText;

// Held as a std::string so that the header line can be joined with + around it, as the cases below
// do.
const std::string kSection = kDiskSpaceSection;

// One file content with the section and key asked for, and what must come back: the return value
// and the text left in the buffer.
struct ReadCase {
  const char* name;
  std::string file;
  const char* section;
  const char* key;
  // Length of the stored value. 0 stands for an absent key as well as for an empty value, so a
  // caller can't tell these two apart by it.
  int result;
  std::string value;
};

// The = must lie within a line's first 255 characters: after 250 blanks "key=" has it as character
// 254 and the key is found, after 255 blanks it is character 259 and the line is passed over.
TEST(GetSettingValue, Cases) {
  const std::string longValue(300, 'v');
  const ReadCase cases[] = {
      {"blanks stripped", "[S]\nkey =  500 \t\n", "S", "key", 3, "500"},
      {"other section", "[T]\nkey=1\n[S]\nother=2\n", "S", "key", 0, ""},
      {"first match wins", "[S]\nkey=1\nkey=2\n", "S", "key", 1, "1"},
      {"section again later", "[S]\n[T]\nkey=1\n[S]\nkey=2\n", "S", "key", 1, "2"},
      {"comment after ]", "[S] ; note\nkey=7\n", "S", "key", 1, "7"},
      {"header without ]", "[S]\n[broken\nkey=7\n", "S", "key", 0, ""},
      {"comment lines", "[S]\n#key=1\n;key=2\nkey=3\n", "S", "key", 1, "3"},
      {"case sensitive", "[S]\nKEY=1\n", "S", "key", 0, ""},
      {"empty value", "[S]\nkey=\n", "S", "key", 0, ""},
      {"CRLF line", "[S]\r\nkey=abc\r\n", "S", "key", 3, "abc"},
      {"value up to first =", "[S]\nkey=a=b\n", "S", "key", 3, "a=b"},
      {"no line end", "[S]\nkey=end", "S", "key", 3, "end"},
      {"section with blanks", "[A B\\C]\nkey=1\n", "A B\\C", "key", 1, "1"},
      {"= past 255 characters", "[S]\n" + std::string(255, ' ') + "key=1\n", "S", "key", 0, ""},
      {"= within 255 characters", "[S]\n" + std::string(250, ' ') + "key=1\n", "S", "key", 1, "1"},
      {"value cut to buffer", "[S]\nkey=" + longValue + "\n", "S", "key", 255, longValue.substr(0, 255)},
  };
  for (const ReadCase& c : cases) {
    TempDir dir;
    WriteText(dir / "s.conf", c.file);
    // Filled beforehand, so that the cases with result 0 prove that the buffer is emptied and not
    // just left alone.
    char buffer[256] = "junk";
    EXPECT_EQ(GetSettingValue(c.section, c.key, buffer, sizeof buffer, (dir / "s.conf").c_str()), c.result) << c.name;
    EXPECT_EQ(std::string(buffer), c.value) << c.name;
  }
}

// -1 sets an unreadable path apart from a file that merely lacks the key, which gives 0.
TEST(GetSettingValue, MissingFileIsMinusOne) {
  TempDir dir;
  char buffer[16];
  EXPECT_EQ(GetSettingValue("S", "key", buffer, sizeof buffer, (dir / "none.conf").c_str()), -1);
}

// The return value is the length of the text found, not a verdict on it: "abc" returns 3 and still
// yields 10 megabytes. Numbers below 10 and numbers above 2147483647 also yield 10, while "42MB"
// counts as 42.
TEST(GetAvailableDiskSpaceSetting, Cases) {
  struct Case { const char* name; const char* value; int result; int megabytes; };
  const Case cases[] = {
      {"set", "  500  ", 3, 500},
      {"exactly the minimum", "10", 2, 10},
      {"below the minimum", "5", 1, 10},
      {"letters", "abc", 3, 10},
      {"empty", "", 0, 10},
      {"negative", "-20", 3, 10},
      {"beyond 32 bits", "99999999999999999999", 20, 10},
      {"just beyond 32 bits", "2147483648", 10, 10},
      {"largest 32-bit", "2147483647", 10, 2147483647},
      {"digits then text", "42MB", 4, 42},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteText(dir / "h.conf", "[" + kSection + "]\nAvailable=" + c.value + "\n");
    // A value no case expects, so a call that never stores a result is noticed.
    int megabytes = -1;
    EXPECT_EQ(GetAvailableDiskSpaceSetting(&megabytes, (dir / "h.conf").c_str()), c.result) << c.name;
    EXPECT_EQ(megabytes, c.megabytes) << c.name;
  }
}

TEST(GetAvailableDiskSpaceSetting, MissingFileOrKeyGivesTen) {
  TempDir dir;
  int megabytes = -1;
  EXPECT_EQ(GetAvailableDiskSpaceSetting(&megabytes, (dir / "none.conf").c_str()), -1);
  EXPECT_EQ(megabytes, 10);
  WriteText(dir / "other.conf", "[Elsewhere]\nAvailable=500\n");
  // Reset, or the 10 left by the call before would satisfy the next check.
  megabytes = -1;
  EXPECT_EQ(GetAvailableDiskSpaceSetting(&megabytes, (dir / "other.conf").c_str()), 0);
  EXPECT_EQ(megabytes, 10);
  // The place for the number may be null; the return value is the same as with one.
  EXPECT_EQ(GetAvailableDiskSpaceSetting(nullptr, (dir / "other.conf").c_str()), 0);
}

class DiskFreeSpace : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so the simulated figures would otherwise reach
  // the tests that run after this one.
  void TearDown() override { unsetenv("AGENT_TEST_STATVFS"); }
};

TEST_F(DiskFreeSpace, UsesBlockSizeTimesCountsIn64Bits) {
  // 4096-byte blocks: 1000 available, 8,000,000 in all (beyond 32 bits), 1500 free.
  setenv("AGENT_TEST_STATVFS", "4096,1000,8000000,1500", 1);
  uint64_t available = 0, total = 0, freeBytes = 0;
  ASSERT_EQ(gf_GetDiskFreeSpace("/", &available, &total, &freeBytes), 0);
  EXPECT_EQ(available, 4096000u);
  // 4096 * 8,000,000 is 32,768,000,000. A product formed in 32 bits would wrap at 4,294,967,296,
  // so the factors must be widened before they are multiplied.
  EXPECT_EQ(total, 32768000000ull);
  EXPECT_EQ(freeBytes, 6144000u);
  // Each of the three places may be null when the caller doesn't want that figure.
  EXPECT_EQ(gf_GetDiskFreeSpace("/", nullptr, nullptr, nullptr), 0);
}

TEST_F(DiskFreeSpace, FailureLeavesPlacesUntouched) {
  uint64_t available = 7, total = 7, freeBytes = 7;
  EXPECT_EQ(gf_GetDiskFreeSpace("/no/such/dir", &available, &total, &freeBytes), -1);
  // Three untouched sevens make 21; a place that was zeroed on failure would lower the sum.
  EXPECT_EQ(available + total + freeBytes, 21u);
}

// The figures differ from machine to machine, so only relations that hold on a usual root file
// system are checked.
TEST_F(DiskFreeSpace, RealFileSystem) {
  uint64_t available = 0, total = 0;
  ASSERT_EQ(gf_GetDiskFreeSpace("/", &available, &total, nullptr), 0);
  EXPECT_GT(total, 0u);
  EXPECT_LE(available, total);
}

}  // namespace
