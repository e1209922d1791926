// The forwarded-syslog harness itself: records reach the file in order and
// in the format asked for, and a rotation leaves them in the rotated copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ForwardedSyslog.h"
#include "Sandbox.h"

namespace {

TEST(ForwardedSyslog, RecordsInOrderAcrossARotation) {
  for (bool iso : {false, true}) {
    testenv::TempDir dir;
    testenv::ForwardedSyslog syslog(dir.path(), dir / "host.log", iso);
    ASSERT_TRUE(syslog.ok());
    ASSERT_TRUE(syslog.Send({"one", "two " + std::string(100000, 'x')}));
    ASSERT_TRUE(syslog.Rotate());
    ASSERT_TRUE(syslog.Send({"three"}));
    const auto rotated = testenv::SplitLines(testenv::ReadText(dir / "host.log.1"));
    const auto current = testenv::SplitLines(testenv::ReadText(dir / "host.log"));
    std::vector<std::string> records;
    for (const std::string& line : rotated) {
      if (line.find(" hostd: ") != std::string::npos) records.push_back(line);
    }
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].find(" hostd: one"), std::string::npos);
    EXPECT_NE(records[1].find(" hostd: two xxx"), std::string::npos);
    EXPECT_GT(records[1].size(), 100000u);
    // The new file holds the rotation's probe record, then "three".
    std::vector<std::string> after;
    for (const std::string& line : current) {
      if (line.find(" hostd: ") != std::string::npos) after.push_back(line);
    }
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after.front().find(" hostd: three"), std::string::npos) << after.front();
    // "Dec 16 10:20:30 " or "2026-12-16T10:20:30"
    const std::string& line = after.front();
    if (iso) {
      EXPECT_EQ(line[4], '-');
      EXPECT_EQ(line[10], 'T');
    } else {
      EXPECT_EQ(line[3], ' ');
      EXPECT_EQ(line[15], ' ');
    }
  }
}

}  // namespace
