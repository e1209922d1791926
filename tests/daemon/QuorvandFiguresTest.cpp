// Quorvand's health figures: where the file goes (the optional MetricsDir
// setting, its default, the empty value), that the step which stopped the
// daemon is counted, and that a directory that can't be written is traced
// once and stops nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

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

}  // namespace
