// Single-instance lock of a daemon: an exclusive flock on a small lock file
// that holds the PID of the process that has it. The lock goes with the
// process (its descriptor is kept open, never inherited by a child), so a
// daemon that dies, however it dies, leaves nothing to clean up.
#ifndef AGENT_INSTANCE_LOCK_H
#define AGENT_INSTANCE_LOCK_H

#include <sys/types.h>

// Results of TakeInstanceLock.
constexpr int kLockTaken = 0;
constexpr int kLockHeld = 1;       // another process has it
constexpr int kLockUnusable = -1;  // the lock file can't be opened or locked (errno)

// Creates path when missing (mode 0644), takes the lock without waiting and
// writes this process's PID into it. On kLockHeld, *holder (when given) is
// the PID the file names, 0 when it names none.
int TakeInstanceLock(const char* path, pid_t* holder);

#endif
