// Evlarch: the one diagnostic operation DP (level filter, one system-log line
// per message) and the six stdio wrappers that repeat a call interrupted by a
// signal and report failures through DP. Knows nothing of the SEL.
#ifndef EVLARCH_DIAG_H
#define EVLARCH_DIAG_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

// Message levels.
enum : unsigned {
  LV_ERROR = 1,
  LV_START = 2,
  LV_STOP = 3,
  LV_WARNI = 4,
  LV_INFO = 5,
  LV_DEBUG = 6,
  LV_TRACE = 7,
};

// Writes ", LEVEL, function: message, code, (errno), detail" to the system log
// at LOG_ERR when level <= gOutputLevel. The detail is cut to 99 characters
// and its carriage returns and line feeds become blanks. errno is kept.
void DP(unsigned level, const char* function, const char* message, int code, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// A line that tells an operator the daemon does its work: written at the
// levels where the start and stop lines are (the default included), named
// INFO, at LOG_NOTICE.
void DPProgress(const char* function, const char* message, int code, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// A SEL event's line (eventlog.h): written at the levels where the start
// and stop lines are, at the given system-log priority, named ERROR (crit,
// err), WARNI (warning) or INFO (notice, info).
void DPEvent(int priority, const char* function, const char* message, int code, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// fopen; EINTR retried up to three attempts. A missing file is reported at
// INFO ("no file entry.") and leaves errno at ENOENT. Returns the stream or
// nullptr.
FILE* fopenRetry(const char* path, const char* mode);
// fclose, once; the stream is released whatever the result. Returns it.
int fcloseRetry(FILE* stream);
// ftello; EINTR retried. Returns the position or the negative result.
off_t ftellRetry(FILE* stream);
// fseeko; EINTR retried. Returns 0 or the negative result.
int fseekRetry(FILE* stream, off_t offset, int origin);
// Whole transfers: the requested count, or a smaller count after which the
// stream stands where the transfer began (when at least one item moved), or
// the negative result of the position query.
int64_t freadRetry(void* buffer, size_t size, size_t count, FILE* stream);
int64_t fwriteRetry(const void* buffer, size_t size, size_t count, FILE* stream);

#endif
