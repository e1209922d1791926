// Evlarch: diagnostic output to the system log and retrying stdio wrappers.
//
// DP formats into one shared 100-byte buffer and logs at the priority of the
// message's level; the output level filters. The wrappers repeat a call that
// a caught signal interrupted (at most three attempts) and report every
// failure themselves.
#include "diag.h"

#include <syslog.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "settings.h"

namespace {

// The one buffer that emit formats every detail into. Its content lasts only until the next
// message, so a detail argument must not point into it: vsnprintf's source and destination may not
// overlap.
char gMsgBuf[evlarch::kMsgBufBytes];

constexpr int kAttempts = 3;
// These three codes appear only in the log lines of fopenRetry; its callers get nullptr and errno
// instead.
constexpr int kCodeOpenInterrupted = 217;
constexpr int kCodeOpenMissing = 224;
constexpr int kCodeOpenFailed = 229;

// The name that stands in the line and the system-log priority of each
// level: failures are errors, survived failures warnings, the start and stop
// lines and progress information, the tool's details debug output.
struct Level {
  const char* name;
  int priority;
};

// The table is indexed by the LV_ values themselves, so its order must follow that enum. Level 4
// gives WARNI at LOG_WARNING; 0 and anything from 8 up fall back to the first entry, never past
// the end.
const Level& levelOf(unsigned level) {
  static const Level kLevels[] = {{"?????", LOG_INFO},  {"ERROR", LOG_ERR},   {"START", LOG_INFO},
                                  {"STOP ", LOG_INFO},  {"WARNI", LOG_WARNING}, {"INFO ", LOG_INFO},
                                  {"DEBUG", LOG_DEBUG}, {"TRACE", LOG_DEBUG}};
  return level < sizeof kLevels / sizeof kLevels[0] ? kLevels[level] : kLevels[0];
}

// One transfer direction of freadRetry / fwriteRetry.
struct Transfer {
  const char* label;        // "freadRetry()"
  const char* interrupted;  // "fread() call failed. EINTR. retry..."
  const char* failed;       // "fread() call failed."
  size_t (*move)(void* buffer, size_t size, size_t count, FILE* stream);
};

// These two adapters give fread and fwrite one signature, so that transferRetry can call either
// through Transfer::move. fwrite takes a const buffer and so doesn't match that pointer type
// itself.
size_t readItems(void* buffer, size_t size, size_t count, FILE* stream) {
  return fread(buffer, size, count, stream);
}
size_t writeItems(void* buffer, size_t size, size_t count, FILE* stream) {
  return fwrite(buffer, size, count, stream);
}

// Each attempt moves the whole block again from the remembered start, never just the remainder. If
// 20 bytes of a 39-byte line went through before a signal, the stream goes back and all 39 are
// sent again. A negative start position is returned before anything is moved.
int64_t transferRetry(const Transfer& t, void* buffer, size_t size, size_t count, FILE* stream) {
  const off_t start = ftellRetry(stream);
  if (start < 0) return start;
  size_t moved = 0;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    // A short read at the end of the file need not set errno. Without this reset, an EINTR left by
    // an earlier call would make it look interrupted and cause pointless retries.
    errno = 0;
    moved = t.move(buffer, size, count, stream);
    if (moved == count) return static_cast<int64_t>(moved);
    if (errno != EINTR) {
      DP(LV_WARNI, t.label, t.failed, static_cast<int>(moved), "%s", strerror(errno));
      // With 10 of 48 bytes read, the stream returns to where the transfer began, while the caller
      // still gets 10 and sees the shortfall.
      if (moved > 0) fseekRetry(stream, start, SEEK_SET);
      return static_cast<int64_t>(moved);
    }
    DP(LV_INFO, t.label, t.interrupted, static_cast<int>(moved), "nmemb %d, %s", static_cast<int>(count),
       strerror(errno));
    // The stream's error indicator stays set until cleared, so a failure from this attempt would
    // otherwise still show after a successful retry.
    clearerr(stream);
    // Without the start position a retry would transfer at the wrong offset, so a failed seek ends
    // the attempts.
    if (fseekRetry(stream, start, SEEK_SET) != 0) return static_cast<int64_t>(moved);
  }
  return static_cast<int64_t>(moved);
}

}  // namespace

namespace {

void emit(const Level& named, const char* function, const char* message, int code, const char* format,
          va_list args) {
  // Taken before vsnprintf and syslog, which may change errno. The same value is logged and then
  // restored, so callers can still test errno after a message.
  const int savedErrno = errno;
  vsnprintf(gMsgBuf, sizeof gMsgBuf, format, args);
  for (char* p = gMsgBuf; *p != '\0'; ++p) {
    if (*p == '\r' || *p == '\n') *p = ' ';
  }
  // The detail is passed as an argument, not as the format, so percent signs in it are printed as
  // they are.
  syslog(named.priority, ", %s, %s: %s, %d, (%d), %s", named.name, function, message, code, savedErrno, gMsgBuf);
  errno = savedErrno;
}

}  // namespace

void DP(unsigned level, const char* function, const char* message, int code, const char* format, ...) {
  if (level > gOutputLevel) return;
  va_list args;
  va_start(args, format);
  emit(levelOf(level), function, message, code, format, args);
  va_end(args);
}

// Filtered as LV_START although the line is named INFO: at output level 2 it is written, while DP
// with LV_INFO is dropped. It needs its own Level because the table's INFO entry logs at LOG_INFO.
void DPProgress(const char* function, const char* message, int code, const char* format, ...) {
  if (LV_START > gOutputLevel) return;
  static const Level kProgress = {"INFO ", LOG_NOTICE};
  va_list args;
  va_start(args, format);
  emit(kProgress, function, message, code, format, args);
  va_end(args);
}

void DPEvent(int priority, const char* function, const char* message, int code, const char* format, ...) {
  if (LV_START > gOutputLevel) return;
  const Level named = {priority <= LOG_ERR ? "ERROR" : priority == LOG_WARNING ? "WARNI" : "INFO ", priority};
  va_list args;
  va_start(args, format);
  emit(named, function, message, code, format, args);
  va_end(args);
}

FILE* fopenRetry(const char* path, const char* mode) {
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    FILE* stream = fopen(path, mode);
    if (stream != nullptr) return stream;
    if (errno == EINTR) {
      DP(LV_INFO, "fopenRetry()", "fopen() call failed. EINTR. retry...", kCodeOpenInterrupted, "%s", strerror(errno));
      continue;
    }
    if (errno == ENOENT) {
      DP(LV_INFO, "fopenRetry()", "no file entry.", kCodeOpenMissing, "%s", path);
      // loadSelInfo and checkSelFile tell a missing file from a failed open by this value.
      errno = ENOENT;
    } else {
      DP(LV_WARNI, "fopenRetry()", "fopen() call failed.", kCodeOpenFailed, "%s", strerror(errno));
    }
    return nullptr;
  }
  // Reached after three interrupted attempts; errno is still EINTR, so callers don't take the file
  // for missing.
  return nullptr;
}

int fcloseRetry(FILE* stream) {
  // Not repeated on EINTR: after fclose the stream may not be used again, even when the call
  // failed.
  const int result = fclose(stream);
  if (result < 0) DP(LV_WARNI, "fcloseRetry()", "fclose() call failed.", result, "%s", strerror(errno));
  return result;
}

off_t ftellRetry(FILE* stream) {
  off_t result = -1;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    result = ftello(stream);
    if (result >= 0) return result;
    if (errno != EINTR) {
      DP(LV_WARNI, "ftellRetry()", "ftell() call failed.", static_cast<int>(result), "%s", strerror(errno));
      return result;
    }
    DP(LV_INFO, "ftellRetry()", "ftell() call failed. EINTR. retry...", static_cast<int>(result), "%s",
       strerror(errno));
  }
  return result;
}

int fseekRetry(FILE* stream, off_t offset, int origin) {
  int result = -1;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    result = fseeko(stream, offset, origin);
    if (result >= 0) return 0;
    if (errno != EINTR) {
      DP(LV_WARNI, "fseekRetry()", "fseek() call failed.", result, "%s", strerror(errno));
      return result;
    }
    DP(LV_INFO, "fseekRetry()", "fseek() call failed. EINTR. retry...", result, "%s", strerror(errno));
  }
  return result;
}

int64_t freadRetry(void* buffer, size_t size, size_t count, FILE* stream) {
  static const Transfer kRead = {"freadRetry()", "fread() call failed. EINTR. retry...", "fread() call failed.",
                                 readItems};
  return transferRetry(kRead, buffer, size, count, stream);
}

int64_t fwriteRetry(const void* buffer, size_t size, size_t count, FILE* stream) {
  static const Transfer kWrite = {"fwriteRetry()", "fwrite() call failed. EINTR. retry...", "fwrite() call failed.",
                                  writeItems};
  // The cast only fits the shared signature; writeItems hands the buffer to fwrite, which doesn't
  // modify it.
  return transferRetry(kWrite, const_cast<void*>(buffer), size, count, stream);
}
