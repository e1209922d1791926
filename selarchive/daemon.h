// Evlarch: the daemon's entry. Command line, start and stop lines, the
// background process and its signals, the preferences, the initialisation
// step and the main loop of passes with retries and a fixed pause.
#ifndef EVLARCH_DAEMON_H
#define EVLARCH_DAEMON_H

#include "selfile.h"

enum : int {
  kErrAlreadyRunning = 1300,  // another process holds the directory's lock
  kErrDaemonFork = 1378,
  kErrNoBackground = 1438,
};

// The whole program: returns the exit status (the system keeps its low byte):
// 0 after a stop request, 1438 (status 158) when the background process
// can't be made. A second instance in the same directory is refused before
// it detaches: error line, stop line and 1300 (status 20).
int evlarchMain(int argc, char* argv[]);

// Forks; the starting process ends with status 0 and the child detaches,
// points its standard streams at /dev/null and takes its signals. 0 or 1378.
int initializeDaemon();
// Catches every signal but the fault signals, SIGKILL, SIGSTOP and SIGCHLD;
// signals that were ignored at start stay ignored.
void installSignalHandlers();
// SIGHUP, SIGPIPE and SIGALRM do nothing; every other signal requests a stop.
void signalHandler(int signo);
// Applies the preferences file, writing the default file when it has no
// usable "Evlarch" class.
void setUpPreference();
// The initialisation step: SEL information, device information file,
// archive file. 0 or the code of the first failing call.
int initialize(DeviceInfo* dev);

using Step = int (*)(DeviceInfo* dev);
// One pass of step: up to gCommandRetry attempts (no limit when 0) with
// waits of gCommandWait between them. 0 or the last attempt's code. A failed
// tool run's cause (lastToolFailure) is logged once per pass, at WARNI.
int runPass(Step step, const char* name, DeviceInfo* dev);
// Pauses gInterval seconds unless a stop was requested; any caught signal
// ends the pause early, also one that arrives just before it begins.
void pauseInterval();
// Tests only: called inside pauseInterval once the run flag was tested and
// right before the wait, to send a signal at that moment.
extern void (*gPauseStartHook)();

// Passes until a stop request: initialize until it succeeds, then getNewSel,
// pausing gInterval seconds after each pass. The last pass's result.
int runMainLoop(DeviceInfo* dev);

#endif
