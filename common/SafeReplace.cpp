// Crash-safe replacement of a whole file: temporary file, fsync, rename,
// directory fsync.
#include "SafeReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Gives the temporary file the owner and permission bits of the file it
// replaces. A changed owner is best effort (only root may give a file
// away); the permission bits must match.
bool TakeOverIdentity(int fd, const char* path) {
  struct stat target;
  if (stat(path, &target) != 0) return errno == ENOENT;
  if (fchown(fd, target.st_uid, target.st_gid) != 0) {
    // Not permitted for an unprivileged owner: the file stays the caller's.
  }
  return fchmod(fd, target.st_mode & 07777) == 0;
}

// Writes the content, flushes it to the device and closes the stream.
// Returns false, with errno of the first failing call, when any step failed.
bool WriteAndSync(FILE* out, const ContentWriter& writeContent, int (*closeStream)(FILE*)) {
  errno = 0;
  bool ok = writeContent(out);
  int savedErrno = ok ? 0 : (errno != 0 ? errno : EIO);
  if (ok && std::fflush(out) != 0) ok = false, savedErrno = errno;
  if (ok && fsync(fileno(out)) != 0) ok = false, savedErrno = errno;
  if (closeStream(out) != 0 && ok) ok = false, savedErrno = errno;
  if (!ok) errno = savedErrno;
  return ok;
}

FILE* OpenTempWithFlags(const char* tempPath, mode_t newFileMode, int flags) {
  const int fd = open(tempPath, O_WRONLY | O_CREAT | O_CLOEXEC | flags, newFileMode);
  if (fd < 0) return nullptr;
  FILE* out = fdopen(fd, "w");
  if (out == nullptr) {
    const int savedErrno = errno;
    close(fd);
    errno = savedErrno;
  }
  return out;
}

FILE* OpenPlainTemp(const char* tempPath, mode_t newFileMode) {
  return OpenTempWithFlags(tempPath, newFileMode, O_TRUNC);
}
FILE* OpenExclusiveTemp(const char* tempPath, mode_t newFileMode) {
  return OpenTempWithFlags(tempPath, newFileMode, O_EXCL | O_NOFOLLOW);
}

int ClosePlainTemp(FILE* stream) { return std::fclose(stream); }

constexpr size_t kCopyChunkBytes = 1024;

// Copies in to out in chunks; false on a read or write error.
bool CopyStream(FILE* in, FILE* out) {
  char chunk[kCopyChunkBytes];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
    if (std::fwrite(chunk, 1, n, out) != n) return false;
  }
  return std::ferror(in) == 0;
}

}  // namespace

const TempStreamCalls kPlainTempStreamCalls = {OpenPlainTemp, ClosePlainTemp};
const TempStreamCalls kExclusiveTempStreamCalls = {OpenExclusiveTemp, ClosePlainTemp};

std::string ParentDirectoryOf(const char* path) {
  const std::string text(path);
  const size_t slash = text.find_last_of('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : text.substr(0, slash));
}

int SyncParentDirectory(const char* path) {
  const std::string dir = ParentDirectoryOf(path);
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int rc = fsync(fd);
  close(fd);
  return rc == 0 ? 0 : -1;
}

int ReplaceFileSafely(const char* path, const char* tempPath, mode_t newFileMode, const ContentWriter& writeContent,
                      const TempStreamCalls& calls) {
  if (path == nullptr || tempPath == nullptr || path[0] == '\0' || std::strcmp(path, tempPath) == 0) {
    errno = EINVAL;
    return -1;
  }
  FILE* out = calls.open(tempPath, newFileMode);
  if (out == nullptr) return -1;
  if (!TakeOverIdentity(fileno(out), path)) {
    const int savedErrno = errno;
    calls.close(out);
    unlink(tempPath);
    errno = savedErrno;
    return -1;
  }
  if (!WriteAndSync(out, writeContent, calls.close) || rename(tempPath, path) != 0) {
    const int savedErrno = errno;
    unlink(tempPath);
    errno = savedErrno;
    return -1;
  }
  // The rename has happened; a failed directory flush only weakens how
  // long it is guaranteed to last, and is reported apart.
  return SyncParentDirectory(path) == 0 ? 0 : kReplacedNotSynced;
}

bool CopyFileSync(const char* source, const char* target, mode_t newFileMode) {
  if (source == nullptr || target == nullptr) {
    errno = EINVAL;
    return false;
  }
  FILE* in = std::fopen(source, "rb");
  if (in == nullptr) return false;
  const std::string tempPath = std::string(target) + ".tmp";
  const int rc = ReplaceFileSafely(target, tempPath.c_str(), newFileMode,
                                   [in](FILE* out) { return CopyStream(in, out); });
  const int savedErrno = errno;
  std::fclose(in);
  errno = savedErrno;
  return rc == 0;
}
