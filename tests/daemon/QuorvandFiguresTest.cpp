// Quorvand's health figures: where the file goes (the optional MetricsDir
// setting, its default, the empty value), that the step which stopped the
// daemon is counted, and that a directory that can't be written is traced
// once and stops nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "ForwardedSyslog.h"
#include "QuorvandScenario.h"
#include "Sandbox.h"

namespace {

using quorvandtest::CompleteConf;
using quorvandtest::kBackup;
using quorvandtest::kConf;
using quorvandtest::QuorvandScenario;

constexpr char kDefaultDir[] = "/var/lib/prometheus/node-exporter";
constexpr char kFile[] = "velmora_quorvand.prom";

std::string WithMetricsDir(std::string conf, const char* line) {
  if (line != nullptr) conf.insert(conf.find("[Common]\n") + 9, std::string(line) + "\n");
  return conf;
}

bool HasLine(const std::string& text, const std::string& line) {
  for (const std::string& l : testenv::SplitLines(text)) {
    if (l == line) return true;
  }
  return false;
}

// A run that stops at its first one-time step (no copier script): the file
// lands where the setting says, or nowhere.
TEST_F(QuorvandScenario, FiguresGoWhereMetricsDirSaysOrNowhere) {
  struct Case {
    const char* setting;  // the configuration's line, or null for none
    const char* madeDir;  // a directory the sandbox has
    const char* written;  // the directory that gets the file, or null
  } cases[] = {
      {nullptr, kDefaultDir, kDefaultDir},  // a configuration without the key
      {"MetricsDir=/var/opt/figures", "/var/opt/figures", "/var/opt/figures"},
      {"MetricsDir=", kDefaultDir, nullptr},  // empty: off
      {"MetricsDir=/var/opt/missing", kDefaultDir, nullptr},
  };
  for (const Case& c : cases) {
    testenv::Sandbox run;
    quorvandtest::InstallAgent(run);
    if (std::string(c.madeDir) == kDefaultDir && access("/var/lib/prometheus", F_OK) != 0) {
      continue;  // the sandbox can cover the exporter's directory only where the machine has it
    }
    run.MakeDir(c.madeDir);
    run.WriteFile(kConf, WithMetricsDir(CompleteConf(), c.setting));
    run.WriteFile(kBackup, WithMetricsDir(CompleteConf(), c.setting));
    EXPECT_EQ(run.Run({testenv::ProgramPath("Quorvand")}, 120000).status, quorvandtest::kExitFailed);
    const std::string where = c.setting != nullptr ? c.setting : "(no key)";
    for (const char* dir : {kDefaultDir, "/var/opt/figures"}) {
      const bool expected = c.written != nullptr && std::string(c.written) == dir;
      EXPECT_EQ(run.Exists(std::string(dir) + "/" + kFile), expected) << where << " " << dir;
    }
    if (c.written == nullptr) continue;
    const std::string figures = run.ReadFile(std::string(c.written) + "/" + kFile);
    EXPECT_TRUE(HasLine(figures, "velmora_quorvand_monitoring 0")) << figures;
    EXPECT_TRUE(HasLine(figures, "velmora_quorvand_failures_total{step=\"fetch\"} 1")) << figures;
    EXPECT_TRUE(HasLine(figures, "velmora_quorvand_last_cycle_timestamp_seconds 0")) << figures;
  }
}

// The failing step is the one counted: the disk-space gate before the
// configuration is read (the figures still go where the file says).
TEST_F(QuorvandScenario, FiguresCountTheStepThatStopped) {
  box.MakeDir("/var/opt/figures");
  box.WriteFile(kConf, WithMetricsDir(CompleteConf(), "MetricsDir=/var/opt/figures"));
  box.FakeDiskSpace(1 << 20, 9);
  RunQuorvand();
  const std::string figures = box.ReadFile(std::string("/var/opt/figures/") + kFile);
  EXPECT_TRUE(HasLine(figures, "velmora_quorvand_failures_total{step=\"disk_space\"} 1")) << figures;
  EXPECT_TRUE(HasLine(figures, "velmora_quorvand_failures_total{step=\"fetch\"} 0")) << figures;
}

// A file that can't be replaced (a directory in its place) is traced once
// while the monitor goes on cycling; once it can be, the figures are there.
TEST_F(QuorvandScenario, UnwritableFiguresAreTracedOnceAndStopNothing) {
  quorvandtest::InstallWatch(box, 1000000);
  const std::string conf = WithMetricsDir(quorvandtest::WatchConf(1000000), "MetricsDir=/var/opt/figures");
  box.WriteFile(kConf, conf);
  box.WriteFile(kBackup, conf);
  const std::string file = std::string("/var/opt/figures/") + kFile;
  box.MakeDir(file);
  box.WriteFile(quorvandtest::kForwarded, "");
  testenv::Process daemon = box.Start({testenv::ProgramPath("Quorvand")});
  const auto cycles = [&] {
    size_t n = 0;
    for (const std::string& step : quorvandtest::TraceSteps(box.ReadFile(quorvandtest::kTrace))) {
      n += step.find("Figures not written : ") == 0 ? 1 : 0;
    }
    return n;
  };
  ASSERT_TRUE(testenv::WaitUntil([&] { return cycles() == 1; }, 60000));
  sleep(3);  // three more cycles of one second
  EXPECT_EQ(cycles(), 1u);
  EXPECT_TRUE(daemon.Running());
  rmdir(box.Host(file).c_str());
  ASSERT_TRUE(testenv::WaitUntil([&] { return HasLine(box.ReadFile(file), "velmora_quorvand_monitoring 1"); }, 60000));
  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.Wait(60000).status, 0);
  EXPECT_TRUE(HasLine(box.ReadFile(file), "velmora_quorvand_monitoring 0"));
}

// The moving figures of the monitor: records copied, a rotation of the
// forwarded file followed, and an unfinished last line counted as behind.
TEST_F(QuorvandScenario, FiguresFollowRecordsRotationsAndWhatIsNotReadYet) {
  quorvandtest::InstallWatch(box, 1000000);
  const std::string conf = WithMetricsDir(quorvandtest::WatchConf(1000000), "MetricsDir=/var/opt/figures");
  box.WriteFile(kConf, conf);
  box.WriteFile(kBackup, conf);
  box.MakeDir("/var/opt/figures");
  testenv::TempDir syslogDir;
  testenv::ForwardedSyslog forwarded(syslogDir.path(), box.Host(quorvandtest::kForwarded));
  ASSERT_TRUE(forwarded.ok());
  const std::string file = std::string("/var/opt/figures/") + kFile;
  const auto shows = [&](const std::vector<std::string>& lines) {
    return testenv::WaitUntil(
        [&] {
          const std::string figures = box.ReadFile(file);
          for (const std::string& line : lines) {
            if (!HasLine(figures, line)) return false;
          }
          return true;
        },
        60000);
  };
  testenv::Process daemon = box.Start({testenv::ProgramPath("Quorvand")});
  ASSERT_TRUE(shows({"velmora_quorvand_monitoring 1"}));
  ASSERT_TRUE(forwarded.Send({"one", "two"}, "figures"));
  EXPECT_TRUE(shows({"velmora_quorvand_records_copied_total 2", "velmora_quorvand_forwarded_rotations_total 0",
                     "velmora_quorvand_behind_bytes 0"}))
      << box.ReadFile(file);
  ASSERT_TRUE(forwarded.Rotate());
  ASSERT_TRUE(forwarded.Send({"three"}, "figures"));
  // The rotation's probe records are copied too: every line of the output.
  ASSERT_TRUE(testenv::WaitUntil(
      [&] { return box.ReadFile(quorvandtest::kOutput).find("figures: three") != std::string::npos; }, 60000));
  const std::string copied =
      "velmora_quorvand_records_copied_total " +
      std::to_string(testenv::SplitLines(box.ReadFile(quorvandtest::kOutput)).size());
  EXPECT_TRUE(shows({copied, "velmora_quorvand_forwarded_rotations_total 1"})) << box.ReadFile(file);
  std::ofstream(box.Host(quorvandtest::kForwarded), std::ios::app) << "unfinished";
  EXPECT_TRUE(shows({"velmora_quorvand_behind_bytes 10", copied})) << box.ReadFile(file);
  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.Wait(60000).status, 0);
}

}  // namespace
