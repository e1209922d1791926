// Which file a name stands for: inode and birth time, from statx, and
// when a resume point read from it was stored.
#include "FileIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <ctime>

namespace {

// Turns an open file or a path into an inode and, where the file system reports one, a birth time,
// and carries both through a text form and back. A failed lookup or a rejected text gives the
// default identity, whose inode 0 means not known. StoredNow stamps a copy with the current time,
// and BornAfter later compares another file's birth time with that stamp.
FileIdentity IdentityAt(int dirfd, const char* path, int flags) {
  struct statx st;
  FileIdentity identity;
  // statx can succeed without filling every field asked for, so stx_mask decides which ones count.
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

void AppendTime(std::string* text, char mark, int64_t seconds, uint32_t nanoseconds) {
  char time[48];
  // The nanoseconds are padded to nine digits: 5 s and 7 ns with ',' give ",5.000000007".
  std::snprintf(time, sizeof time, "%c%" PRId64 ".%09" PRIu32, mark, seconds, nanoseconds);
  *text += time;
}

// Reads "<seconds>.<nanoseconds>" at text; the characters it takes, 0 for
// anything else.
int ParseTime(const char* text, int64_t* seconds, uint32_t* nanoseconds) {
  int used = 0;
  // %n is not counted in the result, so two conversions are a full match.
  if (std::sscanf(text, "%" SCNd64 ".%" SCNu32 "%n", seconds, nanoseconds, &used) != 2 || used == 0 ||
      *nanoseconds >= 1000000000u) {
    return 0;
  }
  return used;
}

}  // namespace

bool FileIdentity::Same(const FileIdentity& other) const {
  if (inode != other.inode) return false;
  // Without both birth times the inode alone decides.
  if (!bornKnown || !other.bornKnown) return true;
  return bornSeconds == other.bornSeconds && bornNanoseconds == other.bornNanoseconds;
}

FileIdentity FileIdentity::StoredNow() const {
  FileIdentity stored = *this;
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return stored;
  stored.storedKnown = true;
  stored.storedSeconds = now.tv_sec;
  stored.storedNanoseconds = static_cast<uint32_t>(now.tv_nsec);
  return stored;
}

bool FileIdentity::BornAfter(const FileIdentity& watched) const {
  if (!bornKnown || !watched.storedKnown) return false;
  // Nanoseconds matter only within the same second; equal times are not "after".
  if (bornSeconds != watched.storedSeconds) return bornSeconds > watched.storedSeconds;
  return bornNanoseconds > watched.storedNanoseconds;
}

std::string FileIdentity::Text() const {
  if (!known()) return "";
  std::string text = std::to_string(inode);
  if (bornKnown) AppendTime(&text, ',', bornSeconds, bornNanoseconds);
  if (storedKnown) AppendTime(&text, ';', storedSeconds, storedNanoseconds);
  return text;
}

FileIdentity FileIdentity::Parse(const char* text) {
  FileIdentity identity;
  int used = 0;
  if (text == nullptr || std::sscanf(text, "%" SCNu64 "%n", &identity.inode, &used) != 1) return FileIdentity();
  const char* rest = text + used;
  if (*rest == ',') {
    used = ParseTime(rest + 1, &identity.bornSeconds, &identity.bornNanoseconds);
    if (used == 0) return FileIdentity();
    identity.bornKnown = true;
    // Skips the mark and the time: for ",5.000000007" used is 11, so rest moves 12.
    rest += 1 + used;
  }
  if (*rest == ';') {  // absent from configurations written before it was kept
    used = ParseTime(rest + 1, &identity.storedSeconds, &identity.storedNanoseconds);
    if (used == 0) return FileIdentity();
    identity.storedKnown = true;
    rest += 1 + used;
  }
  // Trailing characters or an inode of 0 reject the whole text.
  if (*rest != '\0' || !identity.known()) return FileIdentity();
  return identity;
}

// With AT_EMPTY_PATH the empty path makes statx describe fd itself.
FileIdentity IdentityOf(int fd) { return IdentityAt(fd, "", AT_EMPTY_PATH); }

// Flags of 0 follow a symbolic link, so the identity is its target's.
FileIdentity IdentityOf(const std::string& path) {
  return path.empty() ? FileIdentity() : IdentityAt(AT_FDCWD, path.c_str(), 0);
}
