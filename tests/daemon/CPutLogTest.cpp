// The trace file: banner and end line, line format, closed-state no-ops and
// rotation at 1,024,000 bytes with one older generation.
#include <gtest/gtest.h>

#include <string>

#include "CPutLog.h"
#include "Sandbox.h"

namespace {

using testenv::ReadText;
using testenv::SplitLines;
using testenv::TempDir;

// True when text is prefix, a "YYYY/MM/DD hh:mm:ss" stamp, then rest.
bool IsStamped(const std::string& text, const std::string& prefix, const std::string& rest) {
  const std::string shape = "dddd/dd/dd dd:dd:dd";
  if (text.size() != prefix.size() + shape.size() + rest.size()) return false;
  if (text.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    const char c = text[prefix.size() + i];
    if (shape[i] == 'd' ? (c < '0' || c > '9') : c != shape[i]) return false;
  }
  return text.compare(prefix.size() + shape.size(), rest.size(), rest) == 0;
}

TEST(CPutLog, BannerLinesAndEndLine) {
  TempDir dir;
  const std::string path = dir / "q.trace";
  testenv::WriteText(path, "earlier run\n");
  {
    CPutLog log;
    ASSERT_TRUE(log.Open(path.c_str(), true));
    log.WriteLog("step (%d) %s", 3, "100%");
    log.Close(true);
  }
  auto lines = SplitLines(ReadText(path));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "earlier run");
  EXPECT_EQ(lines[1], "");  // each run starts after an empty line
  EXPECT_TRUE(IsStamped(lines[2], "Start: ", "")) << lines[2];
  EXPECT_TRUE(IsStamped(lines[3], "", " step (3) 100%")) << lines[3];
  EXPECT_TRUE(IsStamped(lines[4], "End: ", "")) << lines[4];
}

TEST(CPutLog, ClosedStateWritesNothing) {
  TempDir dir;
  const std::string path = dir / "q.trace";
  CPutLog log;
  log.WriteLog("before open");
  EXPECT_FALSE(log.Open((dir / "missing/q.trace").c_str(), true));
  log.WriteLog("after failed open");
  log.Close(true);
  ASSERT_TRUE(log.Open(path.c_str(), false));
  EXPECT_FALSE(log.Open((dir / "other.trace").c_str(), true));  // first stream stays
  log.WriteLog("kept");
  log.Close(false);
  log.WriteLog("after close");
  auto lines = SplitLines(ReadText(path));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" kept"), std::string::npos);
  EXPECT_FALSE(testenv::PathExists(dir / "other.trace"));
}

TEST(CPutLog, RotatesAtExactlyTheLimit) {
  TempDir dir;
  const std::string path = dir / "q.trace";
  testenv::WriteText(path + ".1", "oldest generation\n");
  CPutLog log;
  ASSERT_TRUE(log.Open(path.c_str(), false));
  // Each line is a 20-character stamp + text + line feed; fill to 1,024,000 - 1.
  const size_t lineLen = 1000;
  const std::string text(lineLen - 21, 'a');
  for (int i = 0; i < 1023; ++i) log.WriteLog("%s", text.c_str());
  log.WriteLog("%s", std::string(978, 'b').c_str());  // 1,023,999 bytes
  EXPECT_EQ(ReadText(path).size(), 1023999u);
  EXPECT_EQ(ReadText(path + ".1"), "oldest generation\n");

  log.WriteLog("c");  // crosses the limit: written whole into the old file
  EXPECT_EQ(ReadText(path + ".1").size(), 1023999u + 22u);
  EXPECT_EQ(ReadText(path), "");
  log.WriteLog("first of new file");
  log.Close(true);
  auto lines = SplitLines(ReadText(path));
  ASSERT_EQ(lines.size(), 2u);  // no start banner in the new file
  EXPECT_NE(lines[0].find(" first of new file"), std::string::npos);
  EXPECT_EQ(lines[1].rfind("End: ", 0), 0u);
}

TEST(CPutLog, ExactLimitRotates) {
  TempDir dir;
  const std::string path = dir / "q.trace";
  testenv::WriteText(path, std::string(1024000 - 22, 'x'));
  CPutLog log;
  ASSERT_TRUE(log.Open(path.c_str(), false));
  log.WriteLog("z");  // 21 + 1 bytes: exactly 1,024,000
  EXPECT_EQ(ReadText(path + ".1").size(), 1024000u);
  EXPECT_EQ(ReadText(path), "");
}

}  // namespace
