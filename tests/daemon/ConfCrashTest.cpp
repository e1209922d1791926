// The configuration survives a kill at any moment of its rewrites: a driver
// rewrites one resume point for ever and is killed, at random moments and
// then at every single write, and restarted. After every kill the file
// parses complete and holds the value before or after the write in flight.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "CIniFileCntl.h"
#include "CVmLogConf.h"
#include "QuorvandScenario.h"
#include "Sandbox.h"

namespace {

constexpr char kInstallDir[] = "/opt/velmora/Quorvand/";
constexpr char kVarDir[] = "/var/opt/velmora/Quorvand/";
constexpr char kReady[] = "/var/opt/driver.ready";

long NumberOf(const char* value) {
  long number = 0;
  return value != nullptr && std::sscanf(value, "[0x0]write %ld", &number) == 1 ? number : 0;
}

// The last complete number the driver announced, or -1.
long LastAnnounced(const std::string& out) {
  const size_t end = out.rfind('\n');
  if (end == std::string::npos) return -1;
  const size_t start = out.rfind('\n', end - 1);
  return std::stol(out.substr(start == std::string::npos || end == 0 ? 0 : start + 1));
}

class ConfCrash : public testing::Test {
 protected:
  ConfCrash() {
    box.MakeDir("/opt/velmora/Quorvand/data");
    box.MakeDir("/var/opt/velmora/Quorvand/temp");
    box.WriteFile(quorvandtest::kConf, quorvandtest::CompleteConf());
    box.WriteFile(quorvandtest::kBackup, quorvandtest::CompleteConf());
  }

  std::vector<std::string> Driver() const {
    return {testenv::ProgramPath("conf_write_loop"), kInstallDir, kVarDir, kReady};
  }

  // Checks the file after a kill: complete, and holding the value before
  // the run or one of the last two announced. Returns the value's number.
  long CheckAfterKill(const std::string& out, long before) {
    CIniFileCntl ini(box.Host(quorvandtest::kConf).c_str());
    CVmLogConf conf;
    const ConfKeyEntry* failing = nullptr;
    const bool complete = conf.LoadConfTable(&ini, true, &failing);
    const long now = NumberOf(conf.GetVmaSyslogLastMsg(NEW_FILE));
    const long announced = LastAnnounced(out);
    const bool expected = announced < 0 ? now == before : (now == announced || now == announced - 1);
    if (!complete || !expected) {
      ++torn;
      ADD_FAILURE() << "after kill " << kills << ": complete=" << complete << " value=" << now
                    << " announced=" << announced << " before=" << before;
    }
    writes += announced < 0 ? 0 : announced - before;
    ++kills;
    return now;
  }

  void Report(const char* what) const {
    std::printf("%s: %ld writes, %d kills, %d torn files\n", what, writes, kills, torn);
    RecordProperty("writes", static_cast<int>(writes));
    RecordProperty("kills", kills);
    RecordProperty("torn", torn);
  }

  testenv::Sandbox box;
  long writes = 0;
  int kills = 0;
  int torn = 0;
};

TEST_F(ConfCrash, KilledAtRandomMoments) {
  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> delayMs(1, 60);
  long value = 0;
  for (int run = 0; run < 80; ++run) {
    std::remove(box.Host(kReady).c_str());
    testenv::Process driver = box.Start(Driver());
    // The delay counts from the first write, however slow the start (an
    // emulated 32-bit driver takes far longer to load).
    ASSERT_TRUE(testenv::WaitUntil([&] { return box.Exists(kReady) || !driver.Running(); }, 60000));
    usleep(static_cast<useconds_t>(delayMs(random)) * 1000);
    driver.Signal(SIGKILL);
    testenv::RunResult r = driver.Wait();
    ASSERT_EQ(r.signal, SIGKILL) << "the driver ended by itself: " << r.err;
    value = CheckAfterKill(r.out, value);
  }
  Report("random kills");
  EXPECT_GT(writes, 0);
}

// strace ends the driver at its N-th write system call, for every N up to
// a few dozen rewrites.
TEST_F(ConfCrash, KilledAtEveryWrite) {
  if (testenv::RunCommand({"strace", "-V"}, box.root()).status != 0) GTEST_SKIP() << "strace is not installed";
  long value = 0;
  for (int n = 1; n <= 40; ++n) {
    std::vector<std::string> argv = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=write",
                                     "-e", "inject=write:signal=SIGKILL:when=" + std::to_string(n)};
    for (const std::string& arg : Driver()) argv.push_back(arg);
    testenv::RunResult r = box.Run(argv, 60000);
    ASSERT_FALSE(r.timedOut);
    ASSERT_TRUE(r.signal == SIGKILL || r.status == 128 + SIGKILL) << "no kill at write " << n << ": " << r.err;
    value = CheckAfterKill(r.out, value);
  }
  Report("a kill at every write");
  EXPECT_GT(writes, 0);
}

}  // namespace
