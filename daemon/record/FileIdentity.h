// Which file a name stands for, across the daemon's restarts.
//
// An inode alone does not tell: once a rotated file is compressed and
// removed, the next file made may get its inode. Where the file system keeps
// a birth time, it goes with the inode. Stored with a resume point, the
// identity also keeps when that point was stored: a file born later holds
// nothing the daemon had read then.
#ifndef QUORVAND_FILE_IDENTITY_H
#define QUORVAND_FILE_IDENTITY_H

#include <cstdint>
#include <string>

struct FileIdentity {
  uint64_t inode = 0;  // 0: not known
  bool bornKnown = false;
  int64_t bornSeconds = 0;
  uint32_t bornNanoseconds = 0;

  // When the resume point read from the file was stored (real-time
  // clock); not known in a configuration written before it was kept.
  bool storedKnown = false;
  int64_t storedSeconds = 0;
  uint32_t storedNanoseconds = 0;

  bool known() const { return inode != 0; }
  // The same inode, born at the same moment where both birth times are
  // known. When they were stored does not count.
  bool Same(const FileIdentity& other) const;
  // This identity, stored now.
  FileIdentity StoredNow() const;
  // Whether this file was born after the moment stored with watched; false
  // when either time is not known.
  bool BornAfter(const FileIdentity& watched) const;
  // "<inode>", then ",<seconds>.<nanoseconds>" of the birth time and
  // ";<seconds>.<nanoseconds>" of the time stored, each where known; empty
  // when not known.
  std::string Text() const;
  // The form Text writes; not known for anything else.
  static FileIdentity Parse(const char* text);
};

// The identity of the open file, or of the file at path; not known when
// there is none.
FileIdentity IdentityOf(int fd);
FileIdentity IdentityOf(const std::string& path);

#endif
