// Test harness: a simulated hypervisor host for the programs that reach it
// through esxcli (stand-ins in tools/sim/, see tools/sim/README.md).
//
// The host is a directory: its connection data, its file tree, how to reach
// the simulated BMC, and the log of every esxcli call.
//
//   testenv::Sandbox box;
//   testenv::SimulatedHost host(box.root() + "/host");
//   host.Attach(box);                       // Ferrilan installed, PATH and host set
//   host.WriteHostFile("/var/log/vmkernel.log", "...");
//   auto r = box.Run({testenv::ProgramPath("Drawvell"), "-i", "/var/log/vmkernel.log"});
#ifndef AGENT_TEST_SIMULATED_HOST_H
#define AGENT_TEST_SIMULATED_HOST_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "Sandbox.h"

namespace testenv {

class SimulatedBmc;

class SimulatedHost {
 public:
  // Connection data written at construction. The password holds characters
  // that a command processor would change.
  static constexpr const char* kAddress = "127.0.0.1";
  static constexpr const char* kUser = "root";
  static constexpr const char* kPassword = "pa ss$HOME'\"*;|&";

  // One esxcli call: its arguments (program name not included) and where
  // the password came from ("command-line", "environment" or "none").
  struct EsxcliCall {
    std::vector<std::string> args;
    std::string passwordFrom;
  };

  explicit SimulatedHost(const std::string& dir);

  const std::string& dir() const { return dir_; }
  // The "address,user,password" line; RemoveConnection makes Ferrilan fail.
  void SetConnection(const std::string& line) const;
  void RemoveConnection() const;
  void WriteHostFile(const std::string& hostPath, const std::string& content) const;
  // The kernel log of tools/sim/vmkernel/ at the host's
  // /var/log/vmkernel.log and, withRotated, /var/log/vmkernel.0.log.
  void WriteVmkernelLogs(bool withRotated = true) const;
  // The text of a file of tools/sim/vmkernel/ ("vmkernel.log", ...).
  static std::string VmkernelFixture(const std::string& name);
  // getsyslog prints this many bytes of the file, then hangs.
  void StallGetsyslogAfter(int bytes) const;
  // True once a stalled getsyslog has printed its bytes and hangs.
  bool GetsyslogStalled() const;
  // ipmi command answers with text instead of asking the BMC.
  void AnswerIpmi(const std::string& text) const;
  // The next `times` calls answer "Runtime error: ...".
  void AnswerRuntimeErrors(int times) const;
  void ConnectBmc(const SimulatedBmc& bmc) const;
  std::vector<EsxcliCall> EsxcliCalls() const;
  // The process ID of the latest esxcli call, once it has started (else 0).
  pid_t LastEsxcliPid() const;

  // For programs run in box: Ferrilan at its fixed path, esxcli on PATH.
  void Attach(Sandbox& box) const;
  // For programs this test process starts itself: esxcli on PATH.
  void ExportToProcess() const;

 private:
  std::string dir_;
};

// PATH with dir put first.
std::string PathWith(const std::string& dir);

}  // namespace testenv

#endif
