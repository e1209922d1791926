/*
 * Test double for the system log and for file-system space queries.
 *
 * Preloaded into programs under test (or linked into a unit-test program), it
 * replaces openlog/syslog/vsyslog/closelog and glibc's fortified variants: each
 * entry becomes one line of the file named by AGENT_TEST_SYSLOG, and nothing
 * ever reaches the machine's system log. Line format, tab-separated:
 *   ident  option  facility  priority  pid  text
 * with "\\" and line feeds in the text escaped as "\\\\" and "\\n".
 *
 * statvfs/statvfs64 report the figures of AGENT_TEST_STATVFS when it is set,
 * as "bsize,bavail,blocks,bfree", or fail with EIO when it is "fail".
 */
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#define _GNU_SOURCE
#define _LARGEFILE64_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>
#include <unistd.h>

enum { kTextMax = 16384 };

static char g_ident[256];
static int g_hasIdent;
static int g_option;
static int g_facility = 8; /* LOG_USER, as glibc */

void openlog(const char* ident, int option, int facility) {
  g_hasIdent = ident != NULL;
  if (ident != NULL) snprintf(g_ident, sizeof g_ident, "%s", ident);
  g_option = option;
  g_facility = facility;
}

void closelog(void) {
  g_hasIdent = 0;
  g_option = 0;
  g_facility = 8;
}

static void record(int priority, const char* format, va_list args) {
  const char* path = getenv("AGENT_TEST_SYSLOG");
  if (path == NULL || path[0] == '\0') return;
  char text[kTextMax];
  vsnprintf(text, sizeof text, format, args);

  static char line[2 * kTextMax + 512];
  int len = snprintf(line, sizeof line, "%s\t%d\t%d\t%d\t%d\t", g_hasIdent ? g_ident : "", g_option, g_facility,
                     priority, (int)getpid());
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '\n') line[len++] = '\\';
    line[len++] = *p == '\n' ? 'n' : *p;
  }
  line[len++] = '\n';
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t written = write(fd, line, (size_t)len);
  (void)written;
  close(fd);
}

void vsyslog(int priority, const char* format, va_list args) { record(priority, format, args); }

void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  record(priority, format, args);
  va_end(args);
}

void __vsyslog_chk(int priority, int flag, const char* format, va_list args) {
  (void)flag;
  record(priority, format, args);
}

void __syslog_chk(int priority, int flag, const char* format, ...) {
  (void)flag;
  va_list args;
  va_start(args, format);
  record(priority, format, args);
  va_end(args);
}

/* Returns 1 and fills the figures when AGENT_TEST_STATVFS fakes the query,
 * -1 when it asks for a failure, 0 when the real query is to run. */
static int fakeFigures(unsigned long long figures[4]) {
  const char* setting = getenv("AGENT_TEST_STATVFS");
  if (setting == NULL || setting[0] == '\0') return 0;
  if (strcmp(setting, "fail") == 0) return -1;
  return sscanf(setting, "%llu,%llu,%llu,%llu", &figures[0], &figures[1], &figures[2], &figures[3]) == 4 ? 1 : 0;
}

#define FAKE_STATVFS(name, type)                                                    \
  int name(const char* path, struct type* out) {                                   \
    unsigned long long f[4];                                                       \
    int fake = fakeFigures(f);                                                     \
    if (fake < 0) {                                                                \
      errno = EIO;                                                                 \
      return -1;                                                                   \
    }                                                                              \
    if (fake == 0) {                                                               \
      int (*real)(const char*, struct type*) =                                     \
          (int (*)(const char*, struct type*))dlsym(RTLD_NEXT, #name);             \
      return real != NULL ? real(path, out) : -1;                                  \
    }                                                                              \
    memset(out, 0, sizeof *out);                                                   \
    out->f_bsize = (unsigned long)f[0];                                            \
    out->f_frsize = (unsigned long)f[0];                                           \
    out->f_bavail = f[1];                                                          \
    out->f_blocks = f[2];                                                          \
    out->f_bfree = f[3];                                                           \
    return 0;                                                                      \
  }

FAKE_STATVFS(statvfs, statvfs)
FAKE_STATVFS(statvfs64, statvfs64)
