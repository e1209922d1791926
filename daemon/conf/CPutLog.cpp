// The log-watch daemon's trace file.
#include "CPutLog.h"

#include "SelEventOutput.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstring>
#include <ctime>

#include "TextUtil.h"

CPutLog::CPutLog() : m_pFile(nullptr) { m_szPath[0] = '\0'; }

CPutLog::~CPutLog() { Close(false); }

bool CPutLog::Open(const char* path, bool writeStart) {
  if (m_pFile != nullptr || path == nullptr) return false;
  FILE* file = std::fopen(path, "a");
  if (file == nullptr) return false;
  m_pFile = file;
  CopyBounded(m_szPath, sizeof m_szPath, path);
  if (writeStart) {
    WriteStamp("\nStart: %04d/%02d/%02d %02d:%02d:%02d\n");
    std::fflush(m_pFile);
  }
  return true;
}

void CPutLog::Close(bool writeEnd) {
  if (m_pFile == nullptr) return;
  if (writeEnd) WriteStamp("End: %04d/%02d/%02d %02d:%02d:%02d\n");
  std::fclose(m_pFile);
  m_pFile = nullptr;
}

void CPutLog::WriteLog(const char* format, ...) {
  if (m_pFile == nullptr) return;
  WriteStamp("%04d/%02d/%02d %02d:%02d:%02d ");
  va_list args;
  va_start(args, format);
  std::vfprintf(m_pFile, format, args);
  va_end(args);
  std::fputc('\n', m_pFile);
  std::fflush(m_pFile);
  TraceRotate();
}

// Writes the current local time through a pattern of six fields.
void CPutLog::WriteStamp(const char* pattern) {
  time_t now = std::time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  std::fprintf(m_pFile, pattern, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
               local.tm_min, local.tm_sec);
}

// Size is taken from the file system, so lines written by anyone count.
void CPutLog::TraceRotate() {
  struct stat st;
  if (stat(m_szPath, &st) != 0) return;
  if (static_cast<long long>(st.st_size) < kRotateBytes) return;

  char rotated[kPathChars];
  std::snprintf(rotated, sizeof rotated, "%.1021s.1", m_szPath);
  Close(false);
  std::remove(rotated);
  std::rename(m_szPath, rotated);
  // The path member is reused by Open; pass a copy so it never overlaps.
  char path[kPathChars];
  CopyBounded(path, sizeof path, m_szPath);
  Open(path, false);
}

void TraceSelEventWait(CPutLog* trace, int event) {
  const char* bridge = SelBridgeProgram();
  if (trace == nullptr || bridge == nullptr) return;  // nothing to wait for
  trace->WriteLog("Writing SEL event %d to the BMC with %s (up to %d runs of at most %d sec, %ld sec apart)", event,
                  bridge, 1 + kSelRetries, kSelTimeoutSeconds, kSelRetryPauseMsec / 1000);
}
