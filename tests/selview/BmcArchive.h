// Test fixture: a simulated BMC (ipmi_sim) and a sandbox in which the real
// Evlarch archives its SEL through a wrapper of ipmitool (5 s passes).
#ifndef SELVIEW_TEST_BMC_ARCHIVE_H
#define SELVIEW_TEST_BMC_ARCHIVE_H

#include <string>
#include <vector>

#include "Sandbox.h"
#include "SimulatedBmc.h"

namespace selviewtest {

class BmcArchive {
 public:
  BmcArchive() : bmc(bmcDir.path()) {
    testenv::MakeDirs(work);
    bmc.WriteIpmitoolWrapper(box.root() + "/ipmitool-wrapper");
    testenv::WriteText(work + "/Evlarch.conf", "Evlarch\n\tToolPath " + box.root() +
                                                   "/ipmitool-wrapper\n\tInterval 5\n\tCommandWait 500\n");
  }

  // Runs ipmitool with the commands of lines in one session, in UTC.
  testenv::RunResult Exec(const std::string& name, const std::string& lines) {
    testenv::WriteText(bmcDir / name, lines);
    std::vector<std::string> argv = {"env", "TZ=UTC"};
    for (const std::string& a : bmc.IpmitoolCommand()) argv.push_back(a);
    argv.insert(argv.end(), {"exec", bmcDir / name});
    return testenv::RunCommand(argv, bmcDir.path(), 60000);
  }

  testenv::TempDir bmcDir;
  testenv::SimulatedBmc bmc;
  testenv::Sandbox box;
  std::string work = box.root() + "/work";  // Evlarch's working directory
};

}  // namespace selviewtest

#endif
