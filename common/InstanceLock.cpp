// Single-instance lock of a daemon: an exclusive flock on its lock file.
#include "InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

pid_t ReadHolder(int fd) {
  char text[32] = "";
  const ssize_t got = pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return 0;
  text[got] = '\0';
  return static_cast<pid_t>(std::strtol(text, nullptr, 10));
}

// Opens the lock file on a descriptor above the standard three: a daemon
// started with one of them closed would otherwise get it for the lock, and
// lose the lock when it points 0-2 at /dev/null on going into the background.
int OpenLockFile(const char* path) {
  const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int error = errno;
  close(fd);
  errno = error;
  return moved;
}

}  // namespace

int TakeInstanceLock(const char* path, InstanceLock* lock) {
  const int fd = OpenLockFile(path);
  if (fd < 0) return kLockUnusable;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    if (error == EWOULDBLOCK) lock->holder = ReadHolder(fd);
    close(fd);
    errno = error;
    return error == EWOULDBLOCK ? kLockHeld : kLockUnusable;
  }
  lock->fd = fd;  // stays open: it holds the lock until the process ends
  NameLockHolder(*lock);
  return kLockTaken;
}

void NameLockHolder(const InstanceLock& lock, pid_t holder) {
  if (lock.fd < 0) return;
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(holder));
  // The PID only helps an operator; the lock itself is what counts, so a
  // failed write changes nothing.
  if (ftruncate(lock.fd, 0) == 0 && pwrite(lock.fd, text, static_cast<size_t>(length), 0) == length) return;
}
