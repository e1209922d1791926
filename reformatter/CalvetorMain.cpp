// Calvetor: rewrites an ESXi vmkernel.log into syslog lines.
//   Calvetor [-i input] [-o output] [-c date-traditional|none] [-t ignored]
// Exit status 0, or 255 after a message on standard output.
#include <cstdio>

#include "Calvetor.h"

int main(int argc, char* argv[]) {
  CalvetorOptions options;
  getArgument(argc, argv, &options);
  return reformatLog(options, stdout) == 0 ? 0 : -1;
}
