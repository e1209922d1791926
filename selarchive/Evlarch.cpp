// Evlarch, the SEL archiving daemon: program entry. Everything else lives in
// the evlarch_core library (see daemon.h).
#include "daemon.h"

int main(int argc, char* argv[]) { return evlarchMain(argc, argv); }
