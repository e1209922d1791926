// SIGTERM and SIGINT while a host tool's child runs (Pentrix, Drawvell).
//
// The child runs in a session of its own, so a signal that stops the tool
// does not reach it. While a child runs, the two signals only note a stop
// request: the tool's wait sees it, ends the child's process group, and the
// tool, once it has cleaned up, ends by the same signal (endIfStopRequested).
// A signal that the tool inherited as ignored stays ignored.
#ifndef RAWIPMI_STOP_SIGNAL_H
#define RAWIPMI_STOP_SIGNAL_H

#include <csignal>

// Installs the noting handlers (without SA_RESTART, so that a blocked read
// or write returns); releaseStopSignals puts the previous handling back.
void catchStopSignals();
void releaseStopSignals();

// The signal number of the stop request, 0 while there is none; for
// RunLimits::stopRequest.
const volatile sig_atomic_t* stopRequest();
bool stopRequested();

// Ends the process by the noted signal, with its default action; returns at
// once when no stop was requested.
void endIfStopRequested();

#endif
