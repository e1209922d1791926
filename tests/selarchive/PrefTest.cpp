// The preferences file format: class lines, tag lines, lines judged by
// their first 255 characters, a FIFO in the file's place, limits of ten tags and 250 characters, numeric conversion,
// and writing a whole file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "Sandbox.h"
#include "pref.h"

namespace {

using Tags = std::vector<std::pair<std::string, std::string>>;

// The stored tags of class "Evlarch" in a file holding text; "none" when
// newPreference gives none.
std::string LoadTags(const std::string& text) {
  testenv::TempDir dir;
  testenv::WriteText(dir / "p.conf", text);
  Preference* pref = newPreference((dir / "p.conf").c_str(), "Evlarch");
  if (pref == nullptr) return "none";
  std::string out;
  for (int i = 0; i < pref->count; ++i) out += std::string(pref->entries[i].name) + "=" + pref->entries[i].value + ";";
  desposePreference(pref);
  return out;
}

TEST(Preference, ClassAndTagLineRules) {
  const std::string v250(250, 'v'), v251(251, 'v');
  struct Case {
    const char* what;
    std::string text;
    std::string tags;
  } cases[] = {
      {"default file", "Evlarch\n\n\tInterval\t\t15\n\tCommandRetry\t3\n", "Interval=15;CommandRetry=3;"},
      {"class with carriage return", "Evlarch\r\n\tInterval 5\n", "none"},
      {"words after the class name", "Evlarch more words\n Interval 5\n", "Interval=5;"},
      {"indented class line", " Evlarch\n Interval 5\n", "none"},
      {"other class only", "Other\n\tInterval 5\n", "none"},
      {"other class first", "Other\n\tInterval 9\nEvlarch\n\tInterval 5\n", "Interval=5;"},
      {"comments, empty and blank lines inside", "Evlarch\n#c\n/c\n\n   \n\tA 1\n", "A=1;"},
      {"any other line ends the class", "Evlarch\n\tA 1\nX\n\tB 2\n", "A=1;"},
      {"a carriage-return line ends it", "Evlarch\n\tA 1\n\r\n\tB 2\n", "A=1;"},
      {"name without value", "Evlarch\n\tA\n\tB 2 extra\n", "B=2;"},
      {"eleven tags keep ten",
       "Evlarch\n\tT1 1\n\tT2 2\n\tT3 3\n\tT4 4\n\tT5 5\n\tT6 6\n\tT7 7\n\tT8 8\n\tT9 9\n\tT10 10\n\tT11 11\n",
       "T1=1;T2=2;T3=3;T4=4;T5=5;T6=6;T7=7;T8=8;T9=9;T10=10;"},
      {"value of 250 characters", "Evlarch\n\tP " + v250 + "\n", "P=" + v250 + ";"},
      {"value of 251 characters", "Evlarch\n\tP " + v251 + "\n\tQ 1\n", "Q=1;"},
      {"class directly followed by next class", "Evlarch\nOther\n\tA 1\n", "none"},
      {"missing file", "", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(LoadTags(c.text), c.tags) << c.what;
}

// A line longer than a piece is judged by its first 255 characters alone:
// the rest of it is never taken for a line of its own, so a long comment
// does not end the class and a long tag line stores only its own tag.
TEST(Preference, LongLineIsJudgedByItsFirstPiece) {
  const std::string comment = "# " + std::string(300, 'c') + "\n";
  EXPECT_EQ(LoadTags("Evlarch\n\tA 1\n" + comment + "\tToolPath /x\n"), "A=1;ToolPath=/x;");
  EXPECT_EQ(LoadTags("Other\n" + std::string(255, '#') + "Evlarch\n\tA 1\n"), "none");
  std::string line = "\tA " + std::string(240, 'a') + std::string(12, ' ') + " B " + std::string(42, 'b');
  ASSERT_EQ(line.size(), 300u);
  EXPECT_EQ(LoadTags("Evlarch\n" + line + "\n\tC 3\n"), "A=" + std::string(240, 'a') + ";C=3;");
}

// A FIFO in place of the preferences file neither blocks the reader nor the
// writer of the default file (each runs with an alarm as its limit).
TEST(Preference, FifoInPlaceOfTheFileDoesNotBlock) {
  testenv::TempDir dir;
  const std::string fifo = dir / "p.conf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const pid_t child = fork();
  if (child == 0) {
    alarm(5);
    const bool none = newPreference(fifo.c_str(), "Evlarch") == nullptr;
    _exit(none && makePreference(fifo.c_str(), "Evlarch\n") == kErrPrefCreate ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(Preference, LookupsAndNumbers) {
  testenv::TempDir dir;
  testenv::WriteText(dir / "p.conf",
                     "Evlarch\n\tHex 0x10\n\tOct 010\n\tMixed 12abc\n\tWord abc\n\tBig 99999999999\n"
                     "\tNeg -5\n\tHex 7\n");
  Preference* pref = newPreference((dir / "p.conf").c_str(), "Evlarch");
  ASSERT_NE(pref, nullptr);
  const std::pair<const char*, int> numbers[] = {{"Hex", 16}, {"Oct", 8}, {"Mixed", 12}, {"Word", 0},
                                                 {"Big", 2147483647}, {"Neg", -5}};
  for (const auto& n : numbers) {
    int value = -99;
    EXPECT_EQ(getTagNumericalValue(pref, n.first, &value), 1) << n.first;
    EXPECT_EQ(value, n.second) << n.first;
  }
  int untouched = 42;
  EXPECT_EQ(getTagNumericalValue(pref, "Absent", &untouched), 0);
  EXPECT_EQ(untouched, 42);
  char text[256] = "keep";
  EXPECT_EQ(getTagStringValue(pref, "hex", text), 0);  // names are case-sensitive
  EXPECT_STREQ(text, "keep");
  EXPECT_EQ(getTagStringValue(pref, "Word", text), 1);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(findPreferenceTag(nullptr, "Hex"), nullptr);
  desposePreference(pref);
  desposePreference(nullptr);
}

TEST(Preference, MakePreferenceWritesOrReportsCodes) {
  testenv::TempDir dir;
  testenv::WriteText(dir / "p.conf", std::string(500, 'x'));
  EXPECT_EQ(makePreference((dir / "p.conf").c_str(), "Evlarch\n"), 0);
  EXPECT_EQ(testenv::ReadText(dir / "p.conf"), "Evlarch\n");
  EXPECT_EQ(makePreference((dir / "missing/p.conf").c_str(), "Evlarch\n"), 106);
  EXPECT_EQ(makePreference("/dev/full", "Evlarch\n"), 110);
}

}  // namespace
