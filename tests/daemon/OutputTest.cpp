// The output file's rotation by size with its single previous generation,
// the last-message value of a file's last line (window, long lines, empty
// and missing files) and the removal of a record's line end.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "WatchVmLogFixture.h"

namespace {

using quorvandtest::WatchVmLogTest;

// The output files of a configuration whose size limit is 1000 bytes.
class RotateTest : public WatchVmLogTest {
 protected:
  void SetUp() override {
    WatchVmLogTest::SetUp();
    Load({{"TesrinRotateSize", "1"}});
    current = varDir + "log/vmsyslog_Nolvex";
    previous = current + ".1";
  }

  // Opens the current file as the writers do and appends bytes.
  FILE* Append(const std::string& bytes) {
    FILE* file = std::fopen(current.c_str(), "a+");
    EXPECT_NE(file, nullptr);
    std::fputs(bytes.c_str(), file);
    std::fflush(file);
    return file;
  }

  // Empties the name held for key, as if it had never been derived.
  static void ClearName(const std::string& key) {
    for (const ConfKeyEntry* entry = CVmLogConf::ConfKeyTable; entry->size != 0; ++entry) {
      if (key == entry->key) std::memset(entry->value, 0, entry->size);
    }
  }

  static bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

  std::string current, previous;
};

TEST_F(RotateTest, RotatesAtTheLimitKeepingOnePreviousGeneration) {
  FILE* file = Append(std::string(999, 'a'));
  EXPECT_EQ(watch->RotateChk(file), 0);  // below the limit: stays, still open
  ASSERT_TRUE(IsOpen(fileno(file)));
  std::fputs("b", file);
  std::fflush(file);
  const int fd = fileno(file);
  EXPECT_EQ(watch->RotateChk(file), 1);
  EXPECT_FALSE(IsOpen(fd));
  EXPECT_FALSE(testenv::PathExists(current));
  EXPECT_EQ(testenv::ReadText(previous), std::string(999, 'a') + "b");

  file = Append(std::string(1500, 'c'));  // a new current file, past the limit at once
  EXPECT_EQ(watch->RotateChk(file), 1);
  EXPECT_EQ(testenv::ReadText(previous), std::string(1500, 'c'));  // the first generation is gone

  testenv::WriteText(current, std::string(1000, 'd'));
  EXPECT_EQ(watch->RotateChk(nullptr), 1);  // no open file to close
  EXPECT_EQ(testenv::ReadText(previous), std::string(1000, 'd'));
  EXPECT_EQ(watch->RotateChk(nullptr), 0);  // no current file
  EXPECT_EQ(Trace(), "");
}

TEST_F(RotateTest, FailedRenameClosesTheFileAndReportsMinusOne) {
  testenv::MakeDirs(previous + "/occupied");  // neither deleted nor replaced by the rename
  FILE* file = Append(std::string(1000, 'a'));
  const int fd = fileno(file);
  EXPECT_EQ(watch->RotateChk(file), -1);
  EXPECT_FALSE(IsOpen(fd));
  EXPECT_EQ(testenv::ReadText(current), std::string(1000, 'a'));
  EXPECT_EQ(Trace(), "Rename error (RotateChk())\n");
}

TEST_F(RotateTest, MissingNamesMeanNoRotation) {
  testenv::WriteText(current, std::string(1000, 'a'));
  ClearName("TesrinOutputSyslogOLD");
  EXPECT_EQ(watch->RotateChk(nullptr), 0);
  ClearName("TesrinOutputSyslog");
  EXPECT_EQ(watch->RotateChk(nullptr), 0);
  EXPECT_EQ(testenv::ReadText(current), std::string(1000, 'a'));
  EXPECT_EQ(Trace(),
            "Get File name error (GetTesrinSyslogName(ROTATE_FILE))\n"
            "Get File name error (GetTesrinSyslogName(NEW_FILE))\n");
}

// A size setting that reads as 0 would rotate after every record and keep
// only the last one; the default limit holds instead.
TEST_F(RotateTest, SizeSettingOfZeroUsesTheDefaultLimit) {
  for (const char* setting : {"0", "abc"}) {
    Load({{"TesrinRotateSize", setting}});
    testenv::WriteText(current, std::string(1000, 'a'));
    EXPECT_EQ(watch->RotateChk(nullptr), 0) << setting;
    testenv::WriteText(current, std::string(1024000, 'a'));
    EXPECT_EQ(watch->RotateChk(nullptr), 1) << setting;
  }
}

// Numbered lines of about 100 bytes up to total bytes, then last.
std::string LinesThen(size_t total, const std::string& last) {
  std::string text;
  for (int n = 0; text.size() < total; ++n) {
    text += "Mar  5 10:20:30 host tag: line " + std::to_string(n) + " " + std::string(60 + n % 13, 'p') + "\n";
  }
  return text + last;
}

TEST_F(WatchVmLogTest, LastLineWithItsOffsetInTheWholeFile) {
  struct Case { size_t before; std::string last; std::string text; };
  const std::string longText = "Mar  5 10:20:31 host tag: " + std::string(15000, 'l');
  const size_t room = 1055 - 8;  // the buffer less "[0x" + the 4 hex digits of an offset near 25000 + "]"
  const Case cases[] = {
      {25000, "Mar  5 10:20:31 host tag: last\n", "Mar  5 10:20:31 host tag: last"},
      {300, "no line feed yet", "no line feed yet"},
      {300, "ends in CR LF\r\n", "ends in CR LF"},
      {0, "only line\n", "only line"},
      {300, "\r\n", ""},  // a blank line leaves an empty text
      // longer than the buffer: the line's own start, its text cut to the buffer
      {25000, longText + "\n", longText.substr(0, room)},
      // 10000 bytes: the line feed before it lies just outside the last 10000 bytes
      {25000, std::string(9999, 'w') + "\n", std::string(room, 'w')},
  };
  for (const Case& c : cases) {
    const std::string path = dir / "file.log";
    const std::string content = LinesThen(c.before, c.last);
    testenv::WriteText(path, content);
    char head[32];
    std::snprintf(head, sizeof head, "[0x%zx]", content.size() - c.last.size());
    char value[1056] = "";
    ASSERT_TRUE(watch->SaveLastMsg(path.c_str(), value, sizeof value));
    EXPECT_EQ(std::string(value), head + c.text) << c.last.substr(0, 40);
  }
  EXPECT_EQ(Trace(), "");
}

TEST_F(WatchVmLogTest, LastMessageOfEmptyMissingAndUnreadableFiles) {
  const std::string empty = dir / "empty.log";
  testenv::WriteText(empty, "");
  char value[1056] = "untouched";
  ASSERT_TRUE(watch->SaveLastMsg(empty.c_str(), value, sizeof value));
  EXPECT_STREQ(value, "[0x0]");

  const std::string missing = dir / "missing.log";
  std::strcpy(value, "untouched");
  EXPECT_TRUE(watch->SaveLastMsg(missing.c_str(), value, sizeof value));
  EXPECT_STREQ(value, "untouched");
  EXPECT_EQ(Trace(), "Infomation : " + missing + " (No such file or directory)\n");

  // A device has no last record, and reading one would never end.
  EXPECT_TRUE(watch->SaveLastMsg("/dev/zero", value, sizeof value));
  EXPECT_STREQ(value, "untouched");

  const std::string directory = dir / "a-directory";
  testenv::MakeDirs(directory);
  EXPECT_FALSE(watch->SaveLastMsg(directory.c_str(), value, sizeof value));
  EXPECT_NE(Trace().find("(SaveLastMsg) : " + directory), std::string::npos);
}

TEST(CutNewLine, RemovesTheLineEndButNeverTheFirstCharacter) {
  struct Case { const char* record; const char* expected; };
  const Case cases[] = {
      {"abc\r\n", "abc"}, {"abc\n", "abc"},       {"abc\r", "abc"},  {"a\n\r\n\n", "a"},
      {"\n", "\n"},       {"\r\n", "\r"},         {"abc", "abc"},    {"", ""},
      {"ab\rc\n", "ab\rc"}, {"a b \n", "a b "},
  };
  for (const Case& c : cases) {
    char buffer[16];
    std::strcpy(buffer, c.record);
    EXPECT_EQ(CWatchVmLog::CutNewLine(buffer), buffer);
    EXPECT_STREQ(buffer, c.expected) << c.record;
  }
  EXPECT_EQ(CWatchVmLog::CutNewLine(nullptr), nullptr);
}

}  // namespace
