// Drawvell, the remote syslog copier: process entry.
#include "Drawvell.h"

int main(int argc, char* argv[]) { return drawvellMain(argc, argv); }
