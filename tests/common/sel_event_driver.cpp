// Test driver for the BMC SEL event output, run inside a test sandbox so that
// the suite's fixed paths are the test's own.
//
//   sel_event_driver SELECTOR EVENT [PAUSE_MSEC]
//
// Without PAUSE_MSEC it calls OutputSelEvent itself, with its real pause.
// Exit status 0 when the event was written, 1 when not, 2 on a usage error.
#include <cstdlib>

#include "SelEventOutput.h"

int main(int argc, char* argv[]) {
  if (argc != 3 && argc != 4) return 2;
  const int selector = std::atoi(argv[1]);
  const int event = std::atoi(argv[2]);
  const bool written =
      argc == 4 ? OutputSelEventPaced(selector, event, std::atol(argv[3])) : OutputSelEvent(selector, event);
  return written ? 0 : 1;
}
