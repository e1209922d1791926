// The simulated BMC answers ipmitool and keeps a SEL that entries can be
// added to and read back from.
#include <gtest/gtest.h>

#include "SimulatedBmc.h"

namespace {

TEST(SimulatedBmc, AddsAndReadsBackSelEntries) {
  testenv::TempDir dir;
  testenv::SimulatedBmc bmc(dir.path());
  ASSERT_TRUE(bmc.ok());
  auto added = bmc.Ipmitool({"raw", "0x0a", "0x44", "0xff", "0xff", "0xd3", "0xff", "0xff", "0xff", "0xff", "0x6a",
                             "0x01", "0x22", "0xf0", "0xff", "0xf1", "0xff", "0xff", "0xff"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, " 01 00\n");
  auto entry = bmc.Ipmitool({"raw", "0x0a", "0x43", "0x00", "0x00", "0x01", "0x00", "0x00", "0xff"});
  ASSERT_EQ(entry.status, 0) << entry.err;
  EXPECT_NE(entry.out.find("d3"), std::string::npos) << entry.out;
  auto bad = bmc.Ipmitool({"raw", "0x0a", "0x99"});
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("rsp=0xc1"), std::string::npos) << bad.err;
}

}  // namespace
