// The daemon's INI access on exact file bytes: what the reader finds, what
// the writer changes and keeps, long lines, refused values, and a replace
// that keeps the file's mode and leaves no temporary file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "CIniFileCntl.h"
#include "Sandbox.h"

namespace {

using testenv::PathExists;
using testenv::ReadText;
using testenv::TempDir;
using testenv::WriteText;

// One file content and one lookup in it.
struct ReadCase {
  const char* name;
  std::string content;
  const char* section;
  const char* key;
  const char* expected;  // null: not found
};

// A content holding a zero byte is built with an explicit length, 9 or 14 bytes here, because a
// std::string made from a bare literal would end at that byte.
TEST(CIniFileCntl, ReadKeyFindsTheRequestedSectionAndKeyOnly) {
  // With 300 characters before it, the = is character 301 and so beyond the 255 in which the
  // reader looks for it.
  const std::string longKey(300, 'k');
  const ReadCase cases[] = {
      {"key in two sections", "[A]\nk=a\n[B]\nk=b\n", "B", "k", "b"},
      {"first of two in one section", "[A]\nk=1\nk=2\n", "A", "k", "1"},
      {"blanks and tabs around key and value", "[A]\n \tk \t= \tv v\t \n", "A", "k", "v v"},
      {"carriage return ends the value", "[A]\r\nk=v\r\n", "A", "k", "v"},
      {"empty value is found", "[A]\nk=\n", "A", "k", ""},
      {"comment lines never match", "[A]\n#k=1\n;k=2\n", "A", "k", nullptr},
      {"lines before the first header", "k=1\n[A]\n", "A", "k", nullptr},
      {"header without ] names no section", "[A]\n[B\nk=1\n", "A", "k", nullptr},
      {"text after ] is ignored", "[A] trailing\nk=1\n", "A", "k", "1"},
      {"case matters", "[A]\nK=1\n", "A", "k", nullptr},
      {"= after 255 characters is no key line", "[A]\n" + longKey + "=1\n", "A", longKey.c_str(), nullptr},
      // The writer never takes this header for "[A]", so neither may the reader.
      {"zero byte inside a header names no section", std::string("[A\0]\nk=1\n", 9), "A", "k", nullptr},
      {"binary bytes do not stop the search", std::string("[A]\n\x01\xff\x00zz\nk=1\n", 14), "A", "k", "1"},
  };
  for (const ReadCase& c : cases) {
    TempDir dir;
    const std::string path = dir / "f.conf";
    WriteText(path, c.content);
    CIniFileCntl ini(path.c_str());
    // Starts at -1 to show that a failed lookup sets the length to 0 too.
    int length = -1;
    const char* value = ini.ReadKey(c.section, c.key, &length);
    // The pointer, not the length, tells whether the key was found: an empty value comes back as a
    // non-null pointer with length 0.
    if (c.expected == nullptr) {
      EXPECT_EQ(value, nullptr) << c.name;
      EXPECT_EQ(length, 0) << c.name;
    } else {
      // Ends the whole test on null, since building a std::string from a null pointer is
      // undefined.
      ASSERT_NE(value, nullptr) << c.name;
      EXPECT_EQ(std::string(value), c.expected) << c.name;
      EXPECT_EQ(length, static_cast<int>(std::string(c.expected).size())) << c.name;
    }
  }
}

TEST(CIniFileCntl, ReadKeyOnMissingFileOrDirectoryIsNone) {
  TempDir dir;
  CIniFileCntl missing((dir / "none").c_str());
  EXPECT_EQ(missing.ReadKey("A", "k"), nullptr);
  // Linux lets a directory be opened for reading and fails only at the read, so a successful open
  // alone doesn't mean there is content.
  CIniFileCntl directory(dir.path().c_str());
  EXPECT_EQ(directory.ReadKey("A", "k"), nullptr);
}

// The complete file bytes before and after one write.
struct WriteCase {
  const char* name;
  std::string before;
  const char* section;
  const char* key;
  std::string value;
  std::string after;
};

// The writer is stricter than the reader: it takes a line for the key only if the name starts the
// line and = follows at once. A missing key goes right before the next header, after any blank
// lines of its section. The line it writes ends in a plain line feed even among CRLF lines.
TEST(CIniFileCntl, WriteKeyChangesOneLineAndKeepsTheRest) {
  // 1114 characters, more than the 1023 of a value the reader returns. Text in brackets inside
  // such a line must not be taken for a header, or the key would land in the middle of the line.
  const std::string longTail = std::string(1100, 'x') + "[not a header]";
  const WriteCase cases[] = {
      {"replaces the line in place", "# c\n[A]\n\nk=1\nj=2\n[B]\nk=3\n", "A", "k", "9",
       "# c\n[A]\n\nk=9\nj=2\n[B]\nk=3\n"},
      {"adds a missing key at the end of its section", "[A]\nj=2\n\n[B]\nk=3\n", "A", "k", "9",
       "[A]\nj=2\n\nk=9\n[B]\nk=3\n"},
      {"adds a missing key at the end of the file", "[A]\nj=2", "A", "k", "9", "[A]\nj=2\nk=9\n"},
      {"appends a missing section without a blank line", "[A]\nk=1\n", "B", "k", "9", "[A]\nk=1\n[B]\nk=9\n"},
      {"ends an unterminated last line before a new section", "[A]\nk=1", "B", "k", "9", "[A]\nk=1\n[B]\nk=9\n"},
      {"header without line feed at the end", "[A]", "A", "k", "9", "[A]\nk=9\n"},
      {"empty file", "", "A", "k", "9", "[A]\nk=9\n"},
      {"indented key is not recognised", "[A]\n k=1\n", "A", "k", "9", "[A]\n k=1\nk=9\n"},
      {"key with blank before = is not recognised", "[A]\nk =1\n", "A", "k", "9", "[A]\nk =1\nk=9\n"},
      {"comment that looks like the key is kept", "[A]\n#k=1\n", "A", "k", "9", "[A]\n#k=1\nk=9\n"},
      {"CRLF lines are kept as they are", "[A]\r\nj=1\r\nk=2\r\n", "A", "k", "9", "[A]\r\nj=1\r\nk=9\n"},
      {"a long line's tail is no header", "[A]\nj=" + longTail + "\n[B]\n", "A", "k", "9",
       "[A]\nj=" + longTail + "\nk=9\n[B]\n"},
      {"a long key line is replaced whole", "[A]\nk=" + longTail + "\nj=2\n", "A", "k", "9", "[A]\nk=9\nj=2\n"},
      {"value longer than a piece is written whole", "[A]\n", "A", "k", std::string(2000, 'v'),
       "[A]\nk=" + std::string(2000, 'v') + "\n"},
      {"binary bytes are kept", std::string("[A]\n\x01\x00\xff\nk=1\n", 12), "A", "k", "2",
       std::string("[A]\n\x01\x00\xff\nk=2\n", 12)},
  };
  for (const WriteCase& c : cases) {
    TempDir dir;
    const std::string path = dir / "f.conf";
    WriteText(path, c.before);
    CIniFileCntl ini(path.c_str());
    EXPECT_TRUE(ini.WriteKey(c.section, c.key, c.value.c_str())) << c.name;
    // Compares the whole file, so a change to any other line fails the case too.
    EXPECT_EQ(ReadText(path), c.after) << c.name;
    // The new content is prepared under this name, so it must be gone after a successful write.
    EXPECT_FALSE(PathExists(path + ".tmp")) << c.name;
  }
}

// A value is read on past the line's first piece, up to 1023 characters.
TEST(CIniFileCntl, WrittenValueReadsBackAcrossLongLines) {
  TempDir dir;
  const std::string path = dir / "f.conf";
  // The long line ends in the very header that is searched for, so a reader or writer that lost
  // track of line starts would see section A begin twice.
  WriteText(path, "[A]\nj=" + std::string(1030, 'x') + "[A]\n");
  CIniFileCntl ini(path.c_str());
  // 7 characters of prefix and 1016 more make 1023, the longest value that reads back uncut.
  const std::string value = "[0x1f] " + std::string(1016, 'r');  // 1023 characters
  ASSERT_TRUE(ini.WriteKey("A", "k", value.c_str()));
  // This second write has to carry the long line of k through unchanged and put m after it.
  ASSERT_TRUE(ini.WriteKey("A", "m", "2"));
  const char* read = ini.ReadKey("A", "k");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(std::string(read), value);
  // Found only if the reader picks up again at a true line start after both long lines.
  ASSERT_NE(ini.ReadKey("A", "m"), nullptr);
}

TEST(CIniFileCntl, WriteKeyRefusalsLeaveEverythingAsItWas) {
  TempDir dir;
  CIniFileCntl missing((dir / "missing.conf").c_str());
  // Writing never creates the configuration file; CheckFile(true) is the call that does.
  EXPECT_FALSE(missing.WriteKey("A", "k", "1"));
  EXPECT_FALSE(PathExists(dir / "missing.conf"));
  EXPECT_FALSE(PathExists(dir / "missing.conf.tmp"));

  // A line feed in the value would add a line of its own, such as a key.
  const std::string path = dir / "f.conf";
  WriteText(path, "[A]\nk=1\n");
  CIniFileCntl ini(path.c_str());
  // Refused as a whole: neither the part before the line feed nor the rest reaches the file.
  EXPECT_FALSE(ini.WriteKey("A", "k", "2\n[Common]\nInstallDir=/x"));
  EXPECT_EQ(ReadText(path), "[A]\nk=1\n");

  // The temporary file can't be created: the file is unchanged.
  testenv::MakeDirs(path + ".tmp");
  // The directory made at the temporary name blocks the write before the real file is touched.
  EXPECT_FALSE(ini.WriteKey("A", "k", "2"));
  EXPECT_EQ(ReadText(path), "[A]\nk=1\n");
}

TEST(CIniFileCntl, WriteKeyKeepsPermissionBits) {
  TempDir dir;
  const std::string path = dir / "f.conf";
  // 0600 differs from the mode a new file usually gets, so the test fails if the replacement
  // doesn't take over the old file's bits.
  WriteText(path, "[A]\nk=1\n", 0600);
  CIniFileCntl ini(path.c_str());
  ASSERT_TRUE(ini.WriteKey("A", "k", "2"));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type, which st_mode holds beside the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(CIniFileCntl, CheckFileCreatesAnEmptyFileOnlyWhenAsked) {
  TempDir dir;
  const std::string path = dir / "f.conf";
  CIniFileCntl ini(path.c_str());
  EXPECT_FALSE(ini.CheckFile(false));
  EXPECT_FALSE(PathExists(path));
  // Fixed so that the 0644 expected below doesn't hang on the caller's setting. The mask is
  // process-wide, hence it is put back right after the call.
  const mode_t old = umask(022);
  EXPECT_TRUE(ini.CheckFile(true));
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_TRUE(ini.CheckFile(false));
  EXPECT_FALSE(CIniFileCntl("").CheckFile(true));
  EXPECT_FALSE(CIniFileCntl(nullptr).CheckFile(true));
  // Missing parent directories are not created.
  EXPECT_FALSE(CIniFileCntl((dir / "no/such/dir/f").c_str()).CheckFile(true));
}

TEST(CIniFileCntl, TrimSpace) {
  // An array and not a pointer to a literal, because the text is trimmed in place.
  char text[] = " \t a b \t ";
  CIniFileCntl::TrimSpace(text);
  EXPECT_STREQ(text, "a b");
  // With nothing but blanks, trimming from the end has no character to stop at and must halt at
  // the start of the text.
  char blanks[] = " \t ";
  CIniFileCntl::TrimSpace(blanks);
  EXPECT_STREQ(blanks, "");
}

}  // namespace
