// setupconf: imports the settings of a setup data record into the agent's
// INI setup files.
//
//   setupconf <setup data file> <setup file> <permission file>
//
// Prints the setup string and every error on standard output; exits 0 when
// the whole setup string was processed, 1 on missing arguments or a
// malformed setup string.
#include <cstdio>

#include "SetupImporter.h"

int main(int argc, char* argv[]) {
  int status = RunSetupConf(argc, argv, stdout);
  std::fflush(stdout);
  return status;
}
