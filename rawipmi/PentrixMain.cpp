// Pentrix, the raw IPMI bridge: process entry.
#include "Pentrix.h"

int main(int argc, char* argv[]) { return pentrixMain(argc, argv); }
