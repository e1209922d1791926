// setupconf run for real in a sandbox against the agent's setup files: the
// standard output, the exit status, the exact bytes of both INI files after
// the run, and the data directory free of temporary files.
#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <string>
#include <vector>

#include "Sandbox.h"
#include "SetupTestData.h"

namespace {

using setuptest::MakeRecord;
using testenv::RunResult;
using testenv::Sandbox;

const char kDataDir[] = "/opt/velmora/tesrin/DaltrexData";
const char kRecord[] = "/opt/velmora/tesrin/DaltrexData/setup_data.bin";
const char kSetup[] = "/opt/velmora/tesrin/DaltrexData/ast_setup.conf";
const char kPerm[] = "/opt/velmora/tesrin/DaltrexData/permission.conf";

RunResult RunSetupconf(Sandbox& box, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {testenv::ProgramPath("setupconf")};
  argv.insert(argv.end(), args.begin(), args.end());
  return box.Run(argv);
}

std::vector<std::string> DataDirNames(const Sandbox& box) { return setuptest::ListDir(box.Host(kDataDir)); }

// Existing files: keys are replaced in place, missing keys join the end of
// their section, a missing section is appended, everything else stays.
TEST(Setupconf, UpdatesExistingFilesByteForByte) {
  Sandbox box;
  box.WriteFile(kRecord, MakeRecord("S01,MODEL;IPADDR:10.1.2.3;IPPORTC:0x1F90;ALIVE:YES;ORDER:REMOTE=NO", "RX100",
                                    "P-42"));
  box.WriteFile(kSetup,
                "# agent setup\n[COMMON]\nMODEL_CODE=OLD\nKRVO=0\n\n[LBI]\n; addresses\nIP_ADDRESS=0.0.0.0\n"
                "ALIVE_CHECK =NO\n[OTHER]\nX=1\n");
  box.WriteFile(kPerm, "[PERMISSION]\nLOCAL=YES");
  RunResult r = RunSetupconf(box, {kRecord, kSetup, kPerm});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "CONF:S01,MODEL;IPADDR:10.1.2.3;IPPORTC:0x1F90;ALIVE:YES;ORDER:REMOTE=NO\n");
  EXPECT_EQ(box.ReadFile(kSetup),
            "# agent setup\n[COMMON]\nMODEL_CODE=RX100\nKRVO=0\n\nPRODUCT_CODE=P-42\n[LBI]\n; addresses\n"
            "IP_ADDRESS=10.1.2.3\nALIVE_CHECK =NO\nCONN_TYPE=5\nIP_PORT_CONNECT=0x1F90\nALIVE_CHECK=YES\n"
            "[OTHER]\nX=1\n");
  EXPECT_EQ(box.ReadFile(kPerm), "[PERMISSION]\nLOCAL=YES\nREMOTE=NO\n");
  EXPECT_EQ(DataDirNames(box),
            (std::vector<std::string>{"ast_setup.conf", "permission.conf", "setup_data.bin"}));
}

// A value with line breaks cannot reach another section's key, and a bad item
// ends the run with the keys before it written.
TEST(Setupconf, RefusedValueAndStoppingItem) {
  Sandbox box;
  const std::string setupString = "S01,IPADDR:1.2.3.4\n[COMMON]\nKRVO=1;CHKIP:NO;IPPORTL:80a;BOGUS:1;ALIVE:YES";
  box.WriteFile(kRecord, MakeRecord(setupString));
  const std::string before = "[COMMON]\nKRVO=0\n";
  box.WriteFile(kSetup, before);
  RunResult r = RunSetupconf(box, {kRecord, kSetup, kPerm});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "CONF:" + setupString +
                       "\nERROR: Invalid IPADDR value.\nERROR: Invalid LBI:IP_PORT_LISTEN value.\n"
                       "ERROR: Invalid Operation value. [BOGUS]\n");
  EXPECT_EQ(box.ReadFile(kSetup), before + "\n[LBI]\nIP_CHECK_ENABLE=NO\n");
  EXPECT_EQ(DataDirNames(box), (std::vector<std::string>{"ast_setup.conf", "setup_data.bin"}));
}

TEST(Setupconf, FailedWriteGoesOn) {
  Sandbox box;
  box.WriteFile(kRecord, MakeRecord("S01,ALIVE:YES;ORDER:REMOTE=YES"));
  const std::string setup = "/opt/velmora/no/such/dir/ast_setup.conf";
  RunResult r = RunSetupconf(box, {kRecord, setup, kPerm});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "CONF:S01,ALIVE:YES;ORDER:REMOTE=YES\nERROR: Failed to set LBI:ALIVE_CHECK. (" + setup + ")\n"
                   "ERROR: 1 key(s) were not written.\n");
  EXPECT_EQ(box.ReadFile(kPerm), "[PERMISSION]\nREMOTE=YES\n");
  EXPECT_FALSE(box.Exists("/opt/velmora/no"));
}

TEST(Setupconf, MissingInput) {
  Sandbox box;
  RunResult r = RunSetupconf(box, {kRecord, kSetup});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Invalid arguments.\nUsage: setupconf <setup data file> <setup file> <permission file>\n");
  r = RunSetupconf(box, {kRecord, kSetup, kPerm});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "CONF:\nERROR: Invalid conf string. (no data)\n");
  EXPECT_FALSE(box.Exists(kSetup));
  EXPECT_FALSE(box.Exists(kPerm));
}

// setupconf under strace, killed (SIGKILL) at its n-th write system call.
RunResult RunKilledAtWrite(Sandbox& box, int n, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=write",
                                   "-e", "inject=write:signal=SIGKILL:when=" + std::to_string(n),
                                   testenv::ProgramPath("setupconf")};
  argv.insert(argv.end(), args.begin(), args.end());
  return box.Run(argv);
}

// A kill at any write leaves the setup file whole: as it was, with the first
// key set, or with both. The run that is not killed ends the loop; no
// temporary file survives it.
TEST(Setupconf, KillAtAnyWriteLeavesOldOrNewFile) {
  Sandbox box;
  // The leak checker of a sanitizer build refuses to run under ptrace.
  box.SetEnv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0");
  // Without arguments setupconf makes exactly one write: a kill there shows
  // that strace can trace it and inject the signal. (A 32-bit setupconf run
  // by qemu's user-mode emulator is traced through the emulator's own write
  // calls; where ptrace is not permitted, or strace is missing, it cannot.)
  RunResult probe = RunKilledAtWrite(box, 1, {});
  if (probe.signal != SIGKILL) {
    GTEST_SKIP() << "strace cannot kill setupconf at its first write here (exit status " << probe.status
                 << ", stderr: " << probe.err << "): strace missing or ptrace not permitted";
  }
  box.WriteFile(kRecord, MakeRecord("S01,ALIVE:YES;IPPORTC:0x1F90"));
  // Long enough that each copy takes several writes of the stream buffer.
  const std::string padding = "# " + std::string(10000, 'p') + "\n";
  const std::string before = "[LBI]\nALIVE_CHECK=NO\n" + padding + "IP_PORT_CONNECT=80\n[OTHER]\nX=1\n";
  const std::string first = "[LBI]\nALIVE_CHECK=YES\n" + padding + "IP_PORT_CONNECT=80\n[OTHER]\nX=1\n";
  const std::string both = "[LBI]\nALIVE_CHECK=YES\n" + padding + "IP_PORT_CONNECT=0x1F90\n[OTHER]\nX=1\n";
  const std::vector<std::string> args = {kRecord, kSetup, kPerm};
  constexpr int kMaxWrites = 100;  // far more than the run makes
  std::set<std::string> seen;
  int n = 1;
  for (; n <= kMaxWrites; ++n) {
    box.WriteFile(kSetup, before);
    RunResult r = RunKilledAtWrite(box, n, args);
    const std::string after = box.ReadFile(kSetup);
    if (r.signal != SIGKILL) {
      EXPECT_EQ(r.status, 0) << "write " << n;
      EXPECT_EQ(after, both);
      break;
    }
    ASSERT_TRUE(after == before || after == first || after == both) << "killed at write " << n << ":\n" << after;
    seen.insert(after);
  }
  EXPECT_LE(n, kMaxWrites) << "setupconf never completed";
  EXPECT_EQ(seen, (std::set<std::string>{before, first, both})) << "the kills did not reach every step";
  EXPECT_EQ(DataDirNames(box), (std::vector<std::string>{"ast_setup.conf", "setup_data.bin"}));
}

}  // namespace
