// Crash-safe replacement of a whole file, the one way the suite rewrites a
// file that must survive a crash or a power loss.
//
// The new content goes into a temporary file beside the target, which is
// flushed to the storage device and renamed over the target; then the
// directory is flushed, so that the rename itself is durable. At any moment
// the target holds either its complete old or its complete new content.
// Nothing here writes a message: failures travel as results.
#ifndef AGENT_SAFE_REPLACE_H
#define AGENT_SAFE_REPLACE_H

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>

// Fills the temporary file; returns false to abandon the replacement.
using ContentWriter = std::function<bool(FILE* out)>;

// How the temporary file's stream is opened (for writing, created with the
// mode given less the file-creation mask, or truncated; null with errno on
// failure) and closed (0, or EOF with errno). A program whose every stream
// call goes through wrappers of its own (retries, diagnostics) passes those.
struct TempStreamCalls {
  FILE* (*open)(const char* tempPath, mode_t newFileMode);
  int (*close)(FILE* stream);
};

// open(2) with the mode given, then fdopen; fclose.
extern const TempStreamCalls kPlainTempStreamCalls;
// The same, but the temporary file must not exist yet (O_EXCL, and a
// symbolic link in its place is not followed): for a caller that holds a
// lock against other writers and has removed a leftover first.
extern const TempStreamCalls kExclusiveTempStreamCalls;

// Result of ReplaceFileSafely: replaced, but the directory was not flushed.
constexpr int kReplacedNotSynced = 1;

// Replaces the file at path with what writeContent writes, through tempPath
// (which must lie in the same directory). An existing target keeps its owner
// and permission bits; a new one is created with newFileMode less the
// process's file-creation mask. Returns 0; -1 with errno of the failing
// call, the target unchanged; or kReplacedNotSynced with errno when only the
// final flush of the directory failed: the new content is then in place but
// may not survive a crash. tempPath never remains. writeContent is called
// only once the temporary file is open, so a caller can tell a failed open
// (never called) from a failed write, flush or rename.
int ReplaceFileSafely(const char* path, const char* tempPath, mode_t newFileMode, const ContentWriter& writeContent,
                      const TempStreamCalls& calls = kPlainTempStreamCalls);

// Copies the whole file at source over target with ReplaceFileSafely
// (through target + ".tmp"; a new target gets permission bits newFileMode,
// 0774 unless given, less the file-creation mask). Returns true only when
// all of source was copied and the copy reached the storage device;
// otherwise errno is that of the failing call and the target is left as it
// was (or holds the copy, when only the flush of its directory failed).
constexpr mode_t kCopyNewFileMode = 0774;
bool CopyFileSync(const char* source, const char* target, mode_t newFileMode = kCopyNewFileMode);

// Flushes the directory that holds path to the storage device, so that a
// rename or a creation within it survives a crash. Returns 0 or -1.
int SyncParentDirectory(const char* path);

// The directory that holds path: the text before its last "/" ("/" for a
// file in the root), or "." for a name without one.
std::string ParentDirectoryOf(const char* path);

#endif
