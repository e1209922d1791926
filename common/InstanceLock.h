// Single-instance lock of a daemon: an exclusive flock on a small lock file
// that names the PID of the process that has it. The lock goes with the
// process (its descriptor is kept open, never inherited by a child program),
// so a daemon that dies, however it dies, leaves nothing to clean up.
#ifndef AGENT_INSTANCE_LOCK_H
#define AGENT_INSTANCE_LOCK_H

#include <sys/types.h>
#include <unistd.h>

// Results of TakeInstanceLock.
constexpr int kLockTaken = 0;
constexpr int kLockHeld = 1;       // another process has it
constexpr int kLockUnusable = -1;  // the lock file can't be opened or locked (errno)

struct InstanceLock {
  int fd = -1;      // open while the lock is held
  pid_t holder = 0;  // on kLockHeld: the PID the file names, 0 when none
};

// Creates path when missing (mode 0644), takes the lock without waiting and
// writes this process's PID into it.
int TakeInstanceLock(const char* path, InstanceLock* lock);

// Names holder (by default the calling process) in the lock file: for a
// daemon that took the lock before it went into the background (the lock
// passes to the child of fork), whose starting process names the child
// before it ends, so that a service manager reading the file as PID file
// finds the background process.
void NameLockHolder(const InstanceLock& lock, pid_t holder = getpid());

#endif
