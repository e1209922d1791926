// The INI setup-file writer and the positioned reader of the common library,
// in-process with explicit paths: the exact bytes of the file after each
// write, refused settings, failed writes, and no temporary file left behind.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "Sandbox.h"
#include "SettingWriter.h"
#include "SetupTestData.h"

namespace {

using testenv::ReadText;
using testenv::TempDir;
using testenv::WriteText;

// Checks that a settings write either changes one key or leaves the file as it was. The table
// tests put a known text in a fresh temporary directory, call WriteSettingValue, then compare the
// whole file and the directory listing, which must match this one-name list, so a leftover
// temporary fails the test. The fixture repeats that on a tiny tmpfs inside a forked child, which
// hands its findings back through plain files. Two forked writers test concurrent use, and the
// last test covers ReadFileAt separately.
const std::vector<std::string> kOnlyFile = {"s.conf"};

// When exists is false no file is created and before is ignored, which keeps a missing file apart
// from an empty one: the first gives "[S]\nK=V\n", the second gets a line feed in front.
struct WriteCase {
  const char* name;
  bool exists;
  std::string before;
  const char* section;
  const char* key;
  const char* value;
  std::string after;
};

TEST(WriteSettingValue, ExactBytesAfterWrite) {
  // The reader's pieces are 1023 characters long, so "[S]" here follows 955 c's in the third
  // piece. As it does not start a piece it is no header, and the real [S] further down has to be
  // found.
  const std::string longComment = "#" + std::string(3000, 'c') + "[S]\n";
  // An appended section is always preceded by one line feed in an existing file: after a finished
  // line that shows as an empty line, after an open line it merely ends it. The zero-byte case
  // passes its length, 17, because a plain literal would stop at the first zero.
  const WriteCase cases[] = {
      {"new file has two lines", false, "", "S", "K", "V", "[S]\nK=V\n"},
      {"empty file", true, "", "S", "K", "V", "\n[S]\nK=V\n"},
      {"missing section after a line feed", true, "[A]\nX=1\n", "S", "K", "V", "[A]\nX=1\n\n[S]\nK=V\n"},
      {"missing section ends an open line", true, "[A]\nX=1", "S", "K", "V", "[A]\nX=1\n[S]\nK=V\n"},
      {"key replaced in place", true, "# top\n[S]\n; note\nA=1\n\nK=old\nB=2\n[T]\nK=t\n", "S", "K", "V",
       "# top\n[S]\n; note\nA=1\n\nK=V\nB=2\n[T]\nK=t\n"},
      {"missing key before next header", true, "[S]\nA=1\n\n[T]\nK=t\n", "S", "K", "V",
       "[S]\nA=1\n\nK=V\n[T]\nK=t\n"},
      {"missing key at end of file", true, "[T]\nK=t\n[S]\nA=1\n", "S", "K", "V", "[T]\nK=t\n[S]\nA=1\nK=V\n"},
      {"blanks before = not recognised", true, "[S]\nK =1\n K=2\n", "S", "K", "V", "[S]\nK =1\n K=2\nK=V\n"},
      {"comments not recognised", true, "#[S]\n[S]\n#K=1\n;K=2\n", "S", "K", "V", "#[S]\n[S]\n#K=1\n;K=2\nK=V\n"},
      {"longer key with same start", true, "[S]\nKEY=1\n", "S", "K", "V", "[S]\nKEY=1\nK=V\n"},
      {"first of two key lines", true, "[S]\nK=1\nK=2\n", "S", "K", "V", "[S]\nK=V\nK=2\n"},
      {"first of two sections", true, "[S]\nA=1\n[S]\nK=2\n", "S", "K", "V", "[S]\nA=1\nK=V\n[S]\nK=2\n"},
      {"header followed by text", true, "[S] ; main\nK=1\n", "S", "K", "V", "[S] ; main\nK=V\n"},
      {"longer section with same start", true, "[SS]\nK=1\n", "S", "K", "V", "[SS]\nK=1\n\n[S]\nK=V\n"},
      {"CRLF lines", true, "[S]\r\nA=1\r\nK=1\r\n[T]\r\n", "S", "K", "V", "[S]\r\nA=1\r\nK=V\n[T]\r\n"},
      {"open last line of the section", true, "[S]\nA=1", "S", "K", "V", "[S]\nA=1\nK=V\n"},
      {"open header line", true, "[S]", "S", "K", "V", "[S]\nK=V\n"},
      {"long line elsewhere kept", true, "[T]\n" + longComment + "[S]\nK=1\n", "S", "K", "V",
       "[T]\n" + longComment + "[S]\nK=V\n"},
      {"zero bytes kept", true, std::string("[S]\nA=a\0b\nK=1\n#\0\n", 17), "S", "K", "V",
       std::string("[S]\nA=a\0b\nK=V\n#\0\n", 17)},
      {"empty value", true, "[S]\nK=1\n", "S", "K", "", "[S]\nK=\n"},
      {"= and [ inside the value", true, "[S]\nK=1\n", "S", "K", "a=[b]", "[S]\nK=a=[b]\n"},
  };
  for (const WriteCase& c : cases) {
    // A new directory for each case keeps the listing check independent of earlier cases.
    TempDir dir;
    const std::string path = dir / "s.conf";
    if (c.exists) WriteText(path, c.before);
    EXPECT_EQ(WriteSettingValue(c.section, c.key, c.value, path.c_str()), 0) << c.name;
    EXPECT_EQ(ReadText(path), c.after) << c.name;
    EXPECT_EQ(setuptest::ListDir(dir.path()), kOnlyFile) << c.name;
  }
}

// A line longer than 1023 characters is read in pieces, each a line of its
// own to the settings reader. Replacing a key line drops the old value's
// tail but keeps the pieces the reader takes for headers or keys, so that
// their settings are neither lost nor moved into the section before.
TEST(WriteSettingValue, LongLinesAreHandledInPiecesAsTheReaderSeesThem) {
  // 2 + 1021 makes exactly 1023 characters, so whatever a case appends to head starts a new piece.
  // The two strings below have the same length for the same reason.
  const std::string head = "K=" + std::string(1021, 'a');  // the first piece of a key line
  const std::string piece2 = "A=" + std::string(1021, 'b');  // a full piece that reads as key A
  const std::string comment = "#" + std::string(1022, 'c');
  struct Case { const char* name; std::string before, after; };
  // What follows the replaced key is judged piece by piece. In the middle-piece case piece2 stays
  // because it reads as key A, while "tail" goes together with the line feed that ended the line,
  // so piece2 needs a new one or B=2 would join it. Where piece2 ends the file, nothing follows
  // and no line feed is added.
  const Case cases[] = {
      {"tail of the old value dropped", "[S]\n" + head + "tail\nA=1\n", "[S]\nK=V\nA=1\n"},
      {"tail read as a key kept", "[S]\n" + head + "A=1\nB=2\n", "[S]\nK=V\nA=1\nB=2\n"},
      {"tail read as a header kept", "[S]\n" + head + "[T]\nX=1\n", "[S]\nK=V\n[T]\nX=1\n"},
      {"tail read as a header without ] kept", "[S]\n" + head + "[T\nX=1\n", "[S]\nK=V\n[T\nX=1\n"},
      {"kept middle piece ended when its tail goes", "[S]\n" + head + piece2 + "tail\nB=2\n",
       "[S]\nK=V\n" + piece2 + "\nB=2\n"},
      {"kept piece without line feed at the end", "[S]\n" + head + piece2, "[S]\nK=V\n" + piece2},
      {"new key after an open line before a header", "[S]\n" + comment + "[T]\n",
       "[S]\n" + comment + "\nK=V\n[T]\n"},
      {"key in a later piece replaced on a line of its own", "[S]\n" + comment + "K=1\n",
       "[S]\n" + comment + "\nK=V\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir / "s.conf";
    WriteText(path, c.before);
    char before[kSettingValueBufferSize], after[kSettingValueBufferSize];
    // X under T is looked up before and after the write, so the expectation is whatever the reader
    // itself made of the old text, also for odd input such as "[T" without its bracket. Where
    // there is no X, the comparison relies on the reader still leaving a string in the buffer.
    const int readBefore = GetSettingValue("T", "X", before, sizeof before, path.c_str());
    EXPECT_EQ(WriteSettingValue("S", "K", "V", path.c_str()), 0) << c.name;
    EXPECT_EQ(ReadText(path), c.after) << c.name;
    EXPECT_EQ(GetSettingValue("T", "X", after, sizeof after, path.c_str()), readBefore) << c.name;
    EXPECT_STREQ(after, before) << c.name;
    // Reading the key back shows that the reader finds the new line, even where the old key began
    // in a later piece.
    EXPECT_EQ(GetSettingValue("S", "K", after, sizeof after, path.c_str()), 1) << c.name;
  }
}

// Each refused call would otherwise add a header, a second key or a line
// that readers take for another key.
TEST(WriteSettingValue, RefusesWhatWouldChangeMoreThanOneKey) {
  struct Case { const char* name; std::string section, key, value; };
  // The three length cases are each one past the limit: LongestAcceptedNamesAndLine accepts 253,
  // 254 and a line of 1022. The last one here is "K=" plus 1021 characters, 1023 in all.
  const Case cases[] = {
      {"LF in value adds a section", "S", "K", "2\n[COMMON]\nKRVO=1"},
      {"CR in value", "S", "K", "2\rX=1"},
      {"trailing LF in value", "S", "K", "2\n"},
      {"LF in key", "S", "K\nX", "1"},
      {"CR in key", "S", "K\r", "1"},
      {"= in key", "S", "A=B", "1"},
      {"key like a header", "S", "[T]", "1"},
      {"key like a comment (#)", "S", "#K", "1"},
      {"key like a comment (;)", "S", ";K", "1"},
      {"blank before the key", "S", " K", "1"},
      {"blank after the key", "S", "K ", "1"},
      {"tab around the key", "S", "\tK\t", "1"},
      {"] in section", "S]\n[T", "K", "1"},
      {"] ends section early", "T]x", "K", "1"},
      {"LF in section", "S\n", "K", "1"},
      {"section of 254 characters", std::string(254, 's'), "K", "1"},
      {"key of 255 characters", "S", std::string(255, 'k'), "1"},
      {"key line of 1023 characters", "S", "K", std::string(1021, 'v')},
  };
  const std::string before = "[S]\nK=1\n[T]\nA=1\n";
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir / "s.conf";
    WriteText(path, before);
    // The predicate and the writer get the same strings, so a rule changed in only one of them
    // fails here.
    EXPECT_FALSE(IsWritableSetting(c.section.c_str(), c.key.c_str(), c.value.c_str())) << c.name;
    EXPECT_EQ(WriteSettingValue(c.section.c_str(), c.key.c_str(), c.value.c_str(), path.c_str()), -1) << c.name;
    EXPECT_EQ(ReadText(path), before) << c.name;
    EXPECT_EQ(setuptest::ListDir(dir.path()), kOnlyFile) << c.name;
  }
  // The file does not exist in this part, so a null argument that got through would show up as a
  // new file in the empty directory.
  TempDir dir;
  const std::string path = dir / "s.conf";
  EXPECT_EQ(WriteSettingValue(nullptr, "K", "V", path.c_str()), -1);
  EXPECT_EQ(WriteSettingValue("S", nullptr, "V", path.c_str()), -1);
  EXPECT_EQ(WriteSettingValue("S", "K", nullptr, path.c_str()), -1);
  EXPECT_EQ(WriteSettingValue("S", "K", "V", nullptr), -1);
  EXPECT_TRUE(setuptest::ListDir(dir.path()).empty());
}

TEST(WriteSettingValue, LongestAcceptedNamesAndLine) {
  TempDir dir;
  const std::string path = dir / "s.conf";
  // The value is 1020 characters, which with "K=" gives a line of 1022; its line feed brings that
  // to 1023, so it still fits in one piece of the reader.
  const std::string section(253, 's'), key(254, 'k'), value(1022 - 2, 'v');
  ASSERT_EQ(WriteSettingValue(section.c_str(), key.c_str(), "1", path.c_str()), 0);
  // The second write must recognise the 253-character header written by the first. If it did not,
  // a second section would be appended instead of a key line.
  ASSERT_EQ(WriteSettingValue(section.c_str(), "K", value.c_str(), path.c_str()), 0);
  EXPECT_EQ(ReadText(path), "[" + section + "]\n" + key + "=1\nK=" + value + "\n");
}

TEST(WriteSettingValue, PathLongerThanTemporaryBaseIsRefused) {
  TempDir dir;
  const std::string base = dir.path() + "/";
  // The limit counts the whole path, directory included, so the name is filled up to exactly
  // kSettingTempBaseChars. The subtraction needs a temporary directory whose path is shorter than
  // that limit.
  const std::string longest = base + std::string(kSettingTempBaseChars - base.size(), 'f');
  const std::string tooLong = longest + "g";
  EXPECT_EQ(WriteSettingValue("S", "K", "V", tooLong.c_str()), -1);
  EXPECT_FALSE(testenv::PathExists(tooLong));
  ASSERT_EQ(WriteSettingValue("S", "K", "V", longest.c_str()), 0);
  // The first write creates the file and this one replaces it, so the longest path is tried both
  // without and with an old file present.
  ASSERT_EQ(WriteSettingValue("S", "K", "W", longest.c_str()), 0);
  EXPECT_EQ(ReadText(longest), "[S]\nK=W\n");
  EXPECT_EQ(setuptest::ListDir(dir.path()).size(), 1u);
}

// Three causes in turn: a parent directory that does not exist and must not be created, a target
// that is itself a directory, and a blocked temporary name.
TEST(WriteSettingValue, FailuresLeaveFileAndNoTemporary) {
  TempDir dir;
  const std::string missingDir = dir / "none/s.conf";
  EXPECT_EQ(WriteSettingValue("S", "K", "V", missingDir.c_str()), -1);
  EXPECT_FALSE(testenv::PathExists(dir / "none"));

  testenv::MakeDirs(dir / "isdir");
  EXPECT_EQ(WriteSettingValue("S", "K", "V", (dir / "isdir").c_str()), -1);

  // The temporary file cannot be created: the file stays as it was, and the
  // directory in the temporary file's place is not removed.
  const std::string path = dir / "s.conf";
  WriteText(path, "[S]\nK=1\n");
  testenv::MakeDirs(path + ".tmp");
  EXPECT_EQ(WriteSettingValue("S", "K", "V", path.c_str()), -1);
  EXPECT_EQ(ReadText(path), "[S]\nK=1\n");
  EXPECT_TRUE(testenv::PathExists(path + ".tmp"));
}

// Two writers at once on one file, as two importers run together: neither
// ever puts the other's half-written copy in place, and with the writes
// taking turns no key and no line of the file is lost.
TEST(WriteSettingValue, TwoWritersAtOnceLoseNothing) {
  TempDir dir;
  const std::string path = dir / "s.conf";
  std::string base = "# setup\n[S]\n";
  // The 400 lines bring the file to about 27 kB, so each copy takes a while and the two writers
  // have a real chance to overlap. [S] is the last section, so new keys land at the end and base
  // must survive as an unchanged prefix.
  for (int i = 0; i < 400; ++i) base += "OLD" + std::to_string(i) + "=" + std::string(60, 'x') + "\n";
  constexpr int kRounds = 150, kKeysPerWriter = 4;
  // Losses are counted over the rounds instead of stopping at the first, because an overlap
  // depends on timing and the count shows how often it went wrong.
  int broken = 0, changesLost = 0;
  for (int round = 0; round < kRounds; ++round) {
    WriteText(path, base);
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
      writers[w] = fork();
      // The child must leave through _exit: returning would continue the fork loop and the rest of
      // the test in a second process, and a normal exit would run the parent's exit handlers. Its
      // status is the number of failed writes, 0 to 4.
      if (writers[w] == 0) {
        int failed = 0;
        for (int k = 0; k < kKeysPerWriter; ++k) {
          const std::string key = "W" + std::to_string(w) + "K" + std::to_string(k);
          failed += WriteSettingValue("S", key.c_str(), "1", path.c_str()) != 0;
        }
        _exit(failed);
      }
    }
    // Both children are waited for before the file is read, otherwise a round could be judged
    // halfway through, or the next one could rewrite the file under a running writer.
    for (pid_t writer : writers) {
      int status = 0;
      waitpid(writer, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    // Only the size of this text is compared, since the order in which the two writers' keys
    // interleave is not fixed. Eight lines of 7 bytes must add exactly 56 bytes; the size rules
    // out duplicates and the searches below rule out missing keys.
    std::string expected = base;
    for (int w = 0; w < 2; ++w) {
      for (int k = 0; k < kKeysPerWriter; ++k) expected += "W" + std::to_string(w) + "K" + std::to_string(k) + "=1\n";
    }
    const std::string text = ReadText(path);
    broken += text.compare(0, base.size(), base) == 0 ? 0 : 1;
    bool allKeys = text.size() == expected.size();
    for (int w = 0; w < 2; ++w) {
      for (int k = 0; k < kKeysPerWriter; ++k) {
        allKeys = allKeys && text.find("W" + std::to_string(w) + "K" + std::to_string(k) + "=1\n") != std::string::npos;
      }
    }
    changesLost += allKeys ? 0 : 1;
  }
  EXPECT_EQ(broken, 0) << "rounds of " << kRounds << " that lost lines of the file";
  EXPECT_EQ(changesLost, 0) << "rounds of " << kRounds << " that lost a key written";
  EXPECT_EQ(setuptest::ListDir(dir.path()), kOnlyFile);
}

// The file is replaced whole (a new inode), yet keeps its owner and
// permission bits; a new file gets 0666 less the file-creation mask.
TEST(WriteSettingValue, KeepsOwnerAndPermissionsAndReplacesStaleTemporary) {
  TempDir dir;
  const std::string path = dir / "s.conf";
  WriteText(path, "[S]\nK=1\n", 0640);
  // Giving a file to another user needs root, so the owner checks are left out otherwise. User and
  // group numbers differ so that swapping them would be noticed.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(path.c_str(), 4321, 4322), 0);
  }
  WriteText(path + ".tmp", "left over from an interrupted run\n");
  ASSERT_EQ(WriteSettingValue("S", "K", "2", path.c_str()), 0);
  // The second write starts from the file the first one put in place, so owner and mode have to
  // survive two replacements, once with a key replaced and once with a section appended.
  ASSERT_EQ(WriteSettingValue("NEW", "K", "3", path.c_str()), 0);
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(after.st_uid, 4321u);
    EXPECT_EQ(after.st_gid, 4322u);
  }
  EXPECT_EQ(ReadText(path), "[S]\nK=2\n\n[NEW]\nK=3\n");
  EXPECT_EQ(setuptest::ListDir(dir.path()), kOnlyFile);

  // 0666 less 027 is 0640. The mask belongs to the whole process, so it is put back before any
  // ASSERT can leave the test and pass it on to later ones.
  const mode_t oldMask = umask(027);
  const std::string created = dir / "new.conf";
  const int result = WriteSettingValue("S", "K", "V", created.c_str());
  umask(oldMask);
  ASSERT_EQ(result, 0);
  ASSERT_EQ(stat(created.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
}

// Storage failures: the file sits on a tmpfs of a few pages, mounted in a
// child process's own mount namespace, so that writes run out of space.
class SmallFileSystem : public ::testing::Test {
 protected:
  struct Outcome {
    // -2 is never overwritten when no mount was possible, and it differs from the 0 and -1 the
    // tests expect of the writer; the tests take it as the sign to skip.
    int result = -2;
    std::string content;
    std::vector<std::string> names;
  };

  // Writes before to fs/s.conf on a tmpfs of sizeKb kilobytes, calls
  // WriteSettingValue there and reports what it left. Skips the test when
  // the machine allows no mount.
  Outcome Run(int sizeKb, const std::string& before, const char* section, const char* key, const std::string& value,
              bool readOnly = false) {
    const std::string fs = dir_ / "fs";
    testenv::MakeDirs(fs);
    pid_t pid = fork();
    // Only the child changes its mount namespace, so the test process keeps its own view of the
    // file system and the tmpfs goes away when the child ends.
    if (pid == 0) _exit(InChild(fs, sizeKb, before, section, key, value, readOnly));
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome outcome;
    if (!WIFEXITED(status) || WEXITSTATUS(status) == kNoMount) return outcome;
    outcome.result = std::stoi(ReadText(dir_ / "result"));
    outcome.content = ReadText(dir_ / "content");
    outcome.names = testenv::SplitLines(ReadText(dir_ / "names"));
    return outcome;
  }

  // Must differ from 0 and 1, the other values InChild returns.
  static constexpr int kNoMount = 3;
  TempDir dir_;

 private:
  int InChild(const std::string& fs, int sizeKb, const std::string& before, const char* section, const char* key,
              const std::string& value, bool readOnly) {
    const std::string options = "size=" + std::to_string(sizeKb) + "k";
    // The order matters: first a namespace of its own, then every mount in it made private, and
    // only then the tmpfs. A new namespace keeps the sharing of the old mounts, so without the
    // middle step the tmpfs could also appear outside the child.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", fs.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return kNoMount;
    }
    const std::string path = fs + "/s.conf";
    WriteText(path, before);
    // Reading the text back proves that the starting file fitted on the small file system, so a
    // later failure concerns the write under test.
    if (ReadText(path) != before) return 1;
    // Read-only comes after the starting file is written, as it could not be created otherwise.
    if (readOnly && mount(nullptr, fs.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return 1;
    int result = WriteSettingValue(section, key, value.c_str(), path.c_str());
    // The results go to dir_, outside the tmpfs: there they need none of its scarce space, work
    // when it is read-only, and remain readable to the parent after the mount is gone.
    WriteText(dir_ / "result", std::to_string(result));
    WriteText(dir_ / "content", ReadText(path));
    std::string names;
    for (const std::string& name : setuptest::ListDir(fs)) names += name + "\n";
    WriteText(dir_ / "names", names);
    return 0;
  }
};

// A file within one 4096-byte page holding [S] and K.
std::string OnePageFile(size_t bytes = 4096) {
  std::string head = "[S]\nK=1\n";
  // The 2 stands for the "#" and the final line feed, so the total is exactly bytes: for 4096 that
  // is 8 + 1 + 4086 + 1. A size below 10 would wrap around in the unsigned subtraction.
  return head + "#" + std::string(bytes - head.size() - 2, 'p') + "\n";
}

TEST_F(SmallFileSystem, NewContentNeedsRoomOnlyBesideTheOldFile) {
  // Three pages: the old file (1) and the new content (2) fit side by side.
  const std::string value(1000, 'v');
  // 12 kB are three pages of 4096. The new text has 4096 - 3 + 1002 = 5095 bytes and takes two; a
  // writer needing a further copy would run out of space.
  Outcome o = Run(12, OnePageFile(), "S", "K", value);
  if (o.result == -2) GTEST_SKIP() << "no tmpfs mount possible here";
  std::string expected = OnePageFile();
  // Offset 4 is just past "[S]\n", and the 3 characters replaced are "K=1".
  expected.replace(4, 3, "K=" + value);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.content, expected);
  EXPECT_EQ(o.names, kOnlyFile);
}

TEST_F(SmallFileSystem, NoRoomForTemporaryLeavesFileUnchanged) {
  const std::string value(1000, 'v');
  // Two pages, one of them held by the old file, leave one for 5095 bytes, so the temporary cannot
  // be completed. It must be removed again, which the listing checks.
  Outcome o = Run(8, OnePageFile(), "S", "K", value);
  if (o.result == -2) GTEST_SKIP() << "no tmpfs mount possible here";
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.content, OnePageFile());
  EXPECT_EQ(o.names, kOnlyFile);
}

TEST_F(SmallFileSystem, NoRoomForAppendedSectionLeavesFileUnchanged) {
  // The old file fills the only page; the new section would have fitted
  // into its last bytes.
  Outcome o = Run(4, OnePageFile(4090), "NEW", "K", "V");
  if (o.result == -2) GTEST_SKIP() << "no tmpfs mount possible here";
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.content, OnePageFile(4090));
  EXPECT_EQ(o.names, kOnlyFile);
}

TEST_F(SmallFileSystem, ReadOnlyFileSystem) {
  // 64 kB is ample room, so the failure can only come from the read-only mount.
  Outcome o = Run(64, "[S]\nK=1\n", "S", "K", "2", true);
  if (o.result == -2) GTEST_SKIP() << "no tmpfs mount possible here";
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.content, "[S]\nK=1\n");
  EXPECT_EQ(o.names, kOnlyFile);
}

TEST(ReadFileAt, Cases) {
  TempDir dir;
  const std::string path = dir / "data";
  // The length 14 is passed because of the zero byte at offset 10. It lets the read of 4 bytes at
  // offset 8 show that bytes are copied by count, not as a string.
  WriteText(path, std::string("0123456789\0abc", 14));
  struct Case { const char* name; off_t offset; size_t size; int result; std::string bytes; };
  // The result is the number of bytes read, so a short count or 0 means the end of the file was
  // reached, while -1 is kept for errors.
  const Case cases[] = {
      {"from the start", 0, 4, 4, "0123"},
      {"at an offset, zero byte kept", 8, 4, 4, std::string("89\0a", 4)},
      {"short at the end", 12, 8, 2, "bc"},
      {"exactly at the end", 14, 4, 0, ""},
      {"past the end", 1000, 4, 0, ""},
      {"negative offset", -1, 4, -1, ""},
      {"size zero", 3, 0, 0, ""},
  };
  for (const Case& c : cases) {
    char buffer[16] = {};
    EXPECT_EQ(ReadFileAt(path.c_str(), c.offset, buffer, c.size), c.result) << c.name;
    // The string is built from the expected count since the data may hold zeros; -1 is turned into
    // 0 because a negative length would become a huge one.
    EXPECT_EQ(std::string(buffer, c.result > 0 ? c.result : 0), c.bytes) << c.name;
  }
  char buffer[4];
  EXPECT_EQ(ReadFileAt(path.c_str(), 0, nullptr, 4), -1);
  EXPECT_EQ(ReadFileAt((dir / "none").c_str(), 0, buffer, 4), -1);
  // Linux lets a directory be opened for reading but not read as a file, so a successful open
  // alone must not count as success.
  EXPECT_EQ(ReadFileAt(dir.path().c_str(), 0, buffer, 4), -1);
}

}  // namespace
