// Test harness: a simulated BMC on loopback.
//
// Starts OpenIPMI's ipmi_sim with a LAN interface on a free UDP port of
// 127.0.0.1, an empty SEL of 1000 entries and one administrator, and stops it
// on destruction. ipmitool reaches it with the options of IpmitoolCommand().
//
//   testenv::TempDir dir;
//   testenv::SimulatedBmc bmc(dir.path());
//   ASSERT_TRUE(bmc.ok());
//   auto r = bmc.Ipmitool({"raw", "0x0a", "0x40"});   // Get SEL Info
#ifndef AGENT_TEST_SIMULATED_BMC_H
#define AGENT_TEST_SIMULATED_BMC_H

#include <memory>
#include <string>
#include <vector>

#include "Sandbox.h"

namespace testenv {

class SimulatedBmc {
 public:
  static constexpr const char* kUser = "admin";
  static constexpr const char* kPassword = "pass";

  static constexpr int kDefaultSelEntries = 1000;

  // dir holds the simulator's configuration, state and output; the SEL
  // holds selEntries entries.
  explicit SimulatedBmc(const std::string& dir, int selEntries = kDefaultSelEntries);
  ~SimulatedBmc();
  SimulatedBmc(const SimulatedBmc&) = delete;
  SimulatedBmc& operator=(const SimulatedBmc&) = delete;

  bool ok() const { return ok_; }
  int port() const { return port_; }
  // "ipmitool -I lanplus -H 127.0.0.1 -p PORT -U admin -P pass -C 3".
  std::vector<std::string> IpmitoolCommand() const;
  // Runs ipmitool with the connection options followed by args.
  RunResult Ipmitool(const std::vector<std::string>& args, int timeoutMs = 30000) const;
  // Writes an executable shell script at path that runs ipmitool against
  // this BMC with its own arguments appended ("$@").
  void WriteIpmitoolWrapper(const std::string& path) const;

 private:
  bool StartOn(int port);
  void Stop();

  std::string dir_;
  int selEntries_;
  int port_ = 0;
  bool ok_ = false;
  std::unique_ptr<Process> sim_;
};

}  // namespace testenv

#endif
