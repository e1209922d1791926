// Test harness: a simulated hypervisor host (stand-ins in tools/sim/).
#include "SimulatedHost.h"

#include <cstdlib>

#include "SimulatedBmc.h"

namespace testenv {

namespace {
const char kFerrilanPath[] = "/opt/velmora/tools/tesrin/Ferrilan";
}  // namespace

std::string PathWith(const std::string& dir) {
  const char* path = std::getenv("PATH");
  return dir + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

SimulatedHost::SimulatedHost(const std::string& dir) : dir_(dir) {
  MakeDirs(dir_ + "/files");
  SetConnection(std::string(kAddress) + "," + kUser + "," + kPassword);
}

void SimulatedHost::SetConnection(const std::string& line) const { WriteText(dir_ + "/connection", line + "\n"); }

void SimulatedHost::RemoveConnection() const { std::remove((dir_ + "/connection").c_str()); }

void SimulatedHost::WriteHostFile(const std::string& hostPath, const std::string& content) const {
  // hostPath must begin with a slash, as it is appended directly to the "files" folder.
  WriteText(dir_ + "/files" + hostPath, content);
}

void SimulatedHost::WriteVmkernelLogs(bool withRotated) const {
  WriteHostFile("/var/log/vmkernel.log", VmkernelFixture("vmkernel.log"));
  if (withRotated) WriteHostFile("/var/log/vmkernel.0.log", VmkernelFixture("vmkernel.0.log"));
}

std::string SimulatedHost::VmkernelFixture(const std::string& name) {
  return ReadText(SourcePath("tools/sim/vmkernel/" + name));
}

void SimulatedHost::StallGetsyslogAfter(int bytes) const {
  WriteText(dir_ + "/getsyslog-stall", std::to_string(bytes) + "\n");
}

bool SimulatedHost::GetsyslogStalled() const { return PathExists(dir_ + "/getsyslog-stalled"); }

void SimulatedHost::AnswerIpmi(const std::string& text) const { WriteText(dir_ + "/ipmi-answer", text); }

void SimulatedHost::AnswerRuntimeErrors(int times) const {
  WriteText(dir_ + "/runtime-errors", std::to_string(times) + "\n");
}

void SimulatedHost::ConnectBmc(const SimulatedBmc& bmc) const { bmc.WriteIpmitoolWrapper(dir_ + "/bmc-ipmitool"); }

std::vector<SimulatedHost::EsxcliCall> SimulatedHost::EsxcliCalls() const {
  // One record is always open for the lines to come, and "--" closes it by opening the next.
  std::vector<EsxcliCall> calls(1);
  for (const std::string& line : SplitLines(ReadText(dir_ + "/esxcli.log"))) {
    if (line == "--") {
      calls.emplace_back();
    } else if (line.rfind("password from ", 0) == 0) {
      // 14 is the length of "password from ".
      calls.back().passwordFrom = line.substr(14);
    } else {
      calls.back().args.push_back(line);
    }
  }
  // Drops the open record: it is empty after a final "--" or for a missing log, and otherwise
  // holds a call not yet finished.
  calls.pop_back();
  return calls;
}

// A missing file reads as empty text, which atoi turns into 0.
pid_t SimulatedHost::LastEsxcliPid() const { return std::atoi(ReadText(dir_ + "/esxcli.pid").c_str()); }

void SimulatedHost::Attach(Sandbox& box) const {
  // The path lies under /opt, so the copy lands in the sandbox; mode 0755 lets programs execute
  // it.
  box.WriteFile(kFerrilanPath, ReadText(SourcePath("tools/sim/Ferrilan")), 0755);
  box.SetEnv("AGENT_SIM_HOST", dir_);
  box.SetEnv("PATH", PathWith(SourcePath("tools/sim")));
}

void SimulatedHost::ExportToProcess() const {
  // Changes this process's own environment, which later children inherit and which outlasts this
  // object.
  setenv("AGENT_SIM_HOST", dir_.c_str(), 1);
  setenv("PATH", PathWith(SourcePath("tools/sim")).c_str(), 1);
}

}  // namespace testenv
