// Which file a name stands for: inode and birth time, from statx.
#include "FileIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>

namespace {

FileIdentity IdentityAt(int dirfd, const char* path, int flags) {
  struct statx st;
  FileIdentity identity;
  // The mask tells which fields the file system really filled in. Without an inode the identity
  // stays at 0, not known; a missing birth time only leaves bornKnown false.
  if (statx(dirfd, path, flags, STATX_INO | STATX_BTIME, &st) != 0 || (st.stx_mask & STATX_INO) == 0) {
    return identity;
  }
  identity.inode = st.stx_ino;
  identity.bornKnown = (st.stx_mask & STATX_BTIME) != 0;
  if (identity.bornKnown) {
    identity.bornSeconds = st.stx_btime.tv_sec;
    identity.bornNanoseconds = st.stx_btime.tv_nsec;
  }
  return identity;
}

}  // namespace

bool FileIdentity::Same(const FileIdentity& other) const {
  if (inode != other.inode) return false;
  // With a birth time missing on either side, the inode alone decides. Two unknown identities also
  // compare equal, so callers check known() first where that matters.
  if (!bornKnown || !other.bornKnown) return true;
  return bornSeconds == other.bornSeconds && bornNanoseconds == other.bornNanoseconds;
}

std::string FileIdentity::Text() const {
  if (!known()) return "";
  char text[64];
  if (bornKnown) {
    // Nine padded digits keep the fraction exact: 5 nanoseconds become ".000000005", which Parse
    // reads back as 5.
    std::snprintf(text, sizeof text, "%" PRIu64 ",%" PRId64 ".%09" PRIu32, inode, bornSeconds, bornNanoseconds);
  } else {
    std::snprintf(text, sizeof text, "%" PRIu64, inode);
  }
  return text;
}

FileIdentity FileIdentity::Parse(const char* text) {
  FileIdentity identity;
  if (text == nullptr) return identity;
  uint64_t inode = 0;
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  int used = 0;
  // %n is not counted in the result, and the end check refuses trailing text. "7,100" matches only
  // two numbers here, then fails below at the comma, so it gives not known.
  if (std::sscanf(text, "%" SCNu64 ",%" SCNd64 ".%" SCNu32 "%n", &inode, &seconds, &nanoseconds, &used) == 3 &&
      text[used] == '\0' && nanoseconds < 1000000000u) {
    identity.bornKnown = true;
    identity.bornSeconds = seconds;
    identity.bornNanoseconds = nanoseconds;
  } else if (std::sscanf(text, "%" SCNu64 "%n", &inode, &used) != 1 || text[used] != '\0') {
    return FileIdentity();
  }
  identity.inode = inode;
  return identity;
}

// The empty path with AT_EMPTY_PATH examines the descriptor itself, so a rename in between does
// not matter.
FileIdentity IdentityOf(int fd) { return IdentityAt(fd, "", AT_EMPTY_PATH); }

FileIdentity IdentityOf(const std::string& path) {
  return path.empty() ? FileIdentity() : IdentityAt(AT_FDCWD, path.c_str(), 0);
}
