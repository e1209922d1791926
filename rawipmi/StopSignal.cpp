// Stop requests of the host tools: SIGTERM and SIGINT noted while a child runs.
#include "StopSignal.h"

#include <cstdio>

namespace {

// The handler stores the latest signal number in gStopSignal, which the queries read and
// endIfStopRequested raises again. Index i ties a signal to its saved action and installed flag,
// so release restores only what catch replaced. Releasing leaves a noted request in place.
const int kStopSignals[] = {SIGTERM, SIGINT};
constexpr int kStopSignalCount = 2;

volatile sig_atomic_t gStopSignal = 0;
struct sigaction gPrevious[kStopSignalCount];
bool gInstalled[kStopSignalCount] = {false, false};

void noteStopSignal(int signo) { gStopSignal = signo; }

}  // namespace

void catchStopSignals() {
  struct sigaction note;
  note.sa_handler = noteStopSignal;
  sigemptyset(&note.sa_mask);
  note.sa_flags = 0;
  for (int i = 0; i < kStopSignalCount; ++i) {
    // Skipping installed entries keeps a repeated call from saving noteStopSignal as the previous
    // handler.
    if (gInstalled[i] || sigaction(kStopSignals[i], nullptr, &gPrevious[i]) != 0) continue;
    if (gPrevious[i].sa_handler == SIG_IGN) continue;
    gInstalled[i] = sigaction(kStopSignals[i], &note, nullptr) == 0;
  }
}

void releaseStopSignals() {
  for (int i = 0; i < kStopSignalCount; ++i) {
    if (gInstalled[i]) sigaction(kStopSignals[i], &gPrevious[i], nullptr);
    gInstalled[i] = false;
  }
}

const volatile sig_atomic_t* stopRequest() { return &gStopSignal; }

bool stopRequested() { return gStopSignal != 0; }

void endIfStopRequested() {
  const int signo = gStopSignal;
  if (signo == 0) return;
  // Death by a signal skips the stdio flush of a normal exit, so buffered output goes out first.
  std::fflush(stdout);
  std::signal(signo, SIG_DFL);
  std::raise(signo);
}
