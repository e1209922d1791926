// A Quorvand run in a sandbox laid out as an installed agent: the daemon's
// data directory, plenty of free space, and a stand-in bridge program at the
// fixed path of the BMC event output that records each call's arguments and
// succeeds. Helpers read the trace steps, the system log and those calls.
#ifndef QUORVAND_TEST_SCENARIO_H
#define QUORVAND_TEST_SCENARIO_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "Sandbox.h"

namespace quorvandtest {

constexpr char kConf[] = "/opt/velmora/Quorvand/data/Quorvand.conf";
constexpr char kBackup[] = "/opt/velmora/Quorvand/data/Quorvand.conf.bak";
constexpr char kInitialConf[] = "/opt/velmora/tesrin/conf/mst/Quorvand.conf";
constexpr char kTrace[] = "/var/opt/velmora/Quorvand/log/Quorvand.trace";
constexpr char kBridge[] = "/opt/velmora/tools/tesrin/Pentrix";
constexpr char kBridgeCalls[] = "/var/opt/bridge.calls";
// The forwarded syslog the daemon watches and its output's two generations.
constexpr char kForwarded[] = "/var/log/esxi5-syslog_for_tesrin.log";
constexpr char kOutput[] = "/var/opt/velmora/Quorvand/log/vmsyslog_Nolvex";
constexpr char kOutputRotated[] = "/var/opt/velmora/Quorvand/log/vmsyslog_Nolvex.1";
// Quorvand's exit status after a stop on a failure (0 after a stop on a
// signal, 1 when another Quorvand holds the lock).
constexpr int kExitFailed = 2;

// The requests of events 240 and 241 in their default form.
constexpr char kSelEvent240[] =
    "raw 0x0A 0x44 0xFF 0xFF 0xD3 0xFF 0xFF 0xFF 0xFF 0x6A 0x01 0x00 0xF0 0xFF 0xF0 0xFF 0xFF 0xFF";
constexpr char kSelEvent241[] =
    "raw 0x0A 0x44 0xFF 0xFF 0xD3 0xFF 0xFF 0xFF 0xFF 0x6A 0x01 0x22 0xF0 0xFF 0xF1 0xFF 0xFF 0xFF";
// The trace line written before the daemon waits for the bridge to write
// event (240 or 241) with the sandbox's first bridge program.
inline std::string SelEventWaitTrace(int event) {
  return "Writing SEL event " + std::to_string(event) +
         " to the BMC with /opt/velmora/tools/tesrin/Pentrix (up to 4 runs of at most 60 sec, 10 sec apart)";
}

// A complete configuration for the default directories, laid out as the
// daemon writes its file of defaults (with the output names it derives);
// omitKey leaves that key out.
std::string CompleteConf(const std::string& omitKey = "");

// The trace lines without their time stamps; banner and end line as
// "Start" and "End".
std::vector<std::string> TraceSteps(const std::string& trace);

// Lays a sandbox out as an installed agent, as QuorvandScenario's is.
void InstallAgent(testenv::Sandbox& box);

// A configuration for a one-second watch interval and an output that
// rotates at rotateKb thousand bytes.
std::string WatchConf(int rotateKb);

// What the daemon needs to watch the forwarded syslog: that configuration
// and its backup, a copier that fetches nothing (the merge at start then
// takes the forwarded records only), Calvetor, and the output and temporary
// folders.
void InstallWatch(testenv::Sandbox& box, int rotateKb);

class QuorvandScenario : public testing::Test {
 protected:
  QuorvandScenario();

  testenv::RunResult RunQuorvand(const std::vector<std::string>& options = {});
  // The trace steps from the first line equal to first on.
  std::vector<std::string> TraceFrom(const std::string& first) const;
  // System-log texts that begin with one of the prefixes, in order.
  std::vector<std::string> SyslogOf(const std::string& prefix, const std::string& orPrefix = "") const;
  // Arguments of every call of the bridge program, one line each.
  std::vector<std::string> BridgeCalls() const;

  testenv::Sandbox box;
};

}  // namespace quorvandtest

#endif
