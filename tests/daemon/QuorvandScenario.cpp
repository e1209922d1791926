// A Quorvand run in a sandbox laid out as an installed agent.
#include "QuorvandScenario.h"

#include <algorithm>

namespace quorvandtest {

namespace {

// Each entry pairs a section name with one whole "key=value" line. CompleteConf walks the table in
// order and writes a header whenever the section changes, so entries of one section must stay
// adjacent or its header would appear twice. WatchConf then edits that text by searching for exact
// lines.
struct Key {
  const char* section;
  const char* line;
};

// Table order, with DateTimeFormat at the end of its section, as the
// daemon's file of defaults has it.
const Key kCompleteKeys[] = {
    {"Common", "InstallDir=/opt/velmora/Quorvand/"},
    {"Common", "VarDir=/var/opt/velmora/Quorvand/"},
    {"Common", "PackageVersion=02-00"},
    {"Common", "DateTimeFormat="},
    {"VMkernelLog", "Drawvell1=/opt/velmora/tools/tesrin/Drawvell.sh"},
    {"VMkernelLog", "Drawvell2=/opt/velmora/Quorvand/bin/Drawvell.sh"},
    {"VMkernelLog", "HypervisorLogOLD=/opt/velmora/tools/tesrin/vmkernel.0.log"},
    {"VMkernelLog", "HypervisorLogSaveFile=/opt/velmora/tools/tesrin/vmkernel.log"},
    {"VMkernelLog", "HypervisorLogOLD2=/var/opt/velmora/Quorvand/vmkernel.0.log"},
    {"VMkernelLog", "HypervisorLogSaveFile2=/var/opt/velmora/Quorvand/vmkernel.log"},
    {"VMkernelLog", "LastRecordSysOLD="},
    {"VMkernelLog", "LastRecordSys="},
    {"VmaSysLog", "VmaSysLogFileNameOLD="},
    {"VmaSysLog", "VmaSysLogFileName=/var/log/esxi5-syslog_for_tesrin.log"},
    {"VmaSysLog", "LastRecordSysOLD="},
    {"VmaSysLog", "LastRecordSys="},
    {"VmaSysLog", "LastRecordSysValid="},
    {"VmaSysLog", "WatchInterval=5"},
    {"TesrinSyslog", "TesrinOutputSyslogOLD=/var/opt/velmora/Quorvand/log/vmsyslog_Nolvex.1"},
    {"TesrinSyslog", "TesrinOutputSyslog=/var/opt/velmora/Quorvand/log/vmsyslog_Nolvex"},
    {"TesrinSyslog", "LastRecordSysOLD="},
    {"TesrinSyslog", "LastRecordSys="},
    {"TesrinSyslog", "TesrinRotateSize=1024"},
};

}  // namespace

// An empty omitKey keeps all keys. A key that occurs in several sections is left out of each:
// "LastRecordSys" drops three lines.
std::string CompleteConf(const std::string& omitKey) {
  std::string text;
  std::string section;
  for (const Key& key : kCompleteKeys) {
    if (section != key.section) {
      section = key.section;
      text += "[" + section + "]\n";
    }
    // The added "=" makes the prefix test match whole key names, so "LastRecordSys" does not also
    // remove "LastRecordSysOLD=" or "LastRecordSysValid=".
    if (!omitKey.empty() && std::string(key.line).rfind(omitKey + "=", 0) == 0) continue;
    text += std::string(key.line) + "\n";
  }
  return text;
}

std::vector<std::string> TraceSteps(const std::string& trace) {
  std::vector<std::string> steps;
  for (const std::string& line : testenv::SplitLines(trace)) {
    if (line.empty()) continue;
    if (line.rfind("Start: ", 0) == 0) {
      steps.push_back("Start");
    } else if (line.rfind("End: ", 0) == 0) {
      steps.push_back("End");
    } else {
      // The first 20 characters are the time stamp, so a 25-character line yields its last 5. A
      // line of 20 or fewer is kept whole.
      steps.push_back(line.size() > 20 ? line.substr(20) : line);
    }
  }
  return steps;
}

void InstallAgent(testenv::Sandbox& box) {
  // Only the parent is made here. Creating the Quorvand directory without its log folder would
  // keep the daemon from opening its trace.
  box.MakeDir("/var/opt/velmora");
  box.MakeDir("/opt/velmora/Quorvand/data");
  // 4096-byte blocks times 1048576 give 4096 MB free, far above the default limit of 10 MB.
  box.FakeDiskSpace(4096, 1 << 20);
  box.WriteFile(kBridge, std::string("#!/bin/sh\necho \"$*\" >> ") + kBridgeCalls + "\n", 0755);
}

std::string WatchConf(int rotateKb) {
  std::string conf = CompleteConf();
  // The 15 is the length of "WatchInterval=5". Both searched lines must match kCompleteKeys
  // exactly, since replace throws std::out_of_range when find returns npos.
  conf.replace(conf.find("WatchInterval=5"), 15, "WatchInterval=1");
  const std::string size = "TesrinRotateSize=1024";
  conf.replace(conf.find(size), size.size(), "TesrinRotateSize=" + std::to_string(rotateKb));
  return conf;
}

void InstallWatch(testenv::Sandbox& box, int rotateKb) {
  box.WriteFile(kConf, WatchConf(rotateKb));
  box.WriteFile(kBackup, WatchConf(rotateKb));
  box.WriteFile("/opt/velmora/Quorvand/bin/Drawvell.sh", "#!/bin/sh\nexit 0\n", 0755);
  box.WriteFile("/opt/velmora/Quorvand/bin/Calvetor", testenv::ReadText(testenv::ProgramPath("Calvetor")), 0755);
  // InstallWatch has already put files in the agent's tree, so log and temp are laid out in
  // advance too.
  box.MakeDir("/var/opt/velmora/Quorvand/log");
  box.MakeDir("/var/opt/velmora/Quorvand/temp");
}

QuorvandScenario::QuorvandScenario() { InstallAgent(box); }

testenv::RunResult QuorvandScenario::RunQuorvand(const std::vector<std::string>& options) {
  std::vector<std::string> argv = {testenv::ProgramPath("Quorvand")};
  argv.insert(argv.end(), options.begin(), options.end());
  testenv::RunResult r = box.Run(argv, 120000);
  // EXPECT records a mismatch and still returns the result, so this helper suits only runs that
  // end by themselves on a failure.
  EXPECT_EQ(r.status, kExitFailed);  // without a signal, only a failure ends it
  EXPECT_EQ(r.out, "");
  return r;
}

std::vector<std::string> QuorvandScenario::TraceFrom(const std::string& first) const {
  std::vector<std::string> steps = TraceSteps(box.ReadFile(kTrace));
  // The match is on the whole step without its time stamp, at its first occurrence. If none
  // matches, the result is empty.
  auto start = std::find(steps.begin(), steps.end(), first);
  return std::vector<std::string>(start, steps.end());
}

std::vector<std::string> QuorvandScenario::SyslogOf(const std::string& prefix, const std::string& orPrefix) const {
  std::vector<std::string> texts;
  for (const testenv::SyslogEntry& entry : box.Syslog()) {
    // An empty orPrefix must be skipped, because an empty prefix would match every entry. An entry
    // that matches both prefixes is still added once.
    const bool matches = entry.text.rfind(prefix, 0) == 0 || (!orPrefix.empty() && entry.text.rfind(orPrefix, 0) == 0);
    if (matches) texts.push_back(entry.text);
  }
  return texts;
}

std::vector<std::string> QuorvandScenario::BridgeCalls() const {
  std::vector<std::string> calls;
  for (const std::string& line : testenv::SplitLines(box.ReadFile(kBridgeCalls))) {
    // The bridge script echoes its arguments joined by spaces, so a call without arguments leaves
    // an empty line and is not counted.
    if (!line.empty()) calls.push_back(line);
  }
  return calls;
}

}  // namespace quorvandtest
