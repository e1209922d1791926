// The log-watch daemon's trace file.
//
// CPutLog owns one append-mode stream. Every line is time-stamped, flushed at
// once and followed by a size check: at 1,024,000 bytes the file becomes the
// single older generation "<path>.1" and a new file is started. Write errors
// are not reported; a trace that can't be reopened stays silent.
#ifndef QUORVAND_CPUTLOG_H
#define QUORVAND_CPUTLOG_H

#include <cstdio>

class CPutLog {
 public:
  static constexpr long long kRotateBytes = 1024000;  // size that starts a new file
  static constexpr int kPathChars = 1024;             // path buffer, 1023 kept

  CPutLog();
  ~CPutLog();
  CPutLog(const CPutLog&) = delete;
  CPutLog& operator=(const CPutLog&) = delete;

  // Opens path for appending, writing the start banner when writeStart is
  // set. Returns false when it can't be opened or a stream is already open
  // (that stream stays in use).
  bool Open(const char* path, bool writeStart);
  // Writes the end line when writeEnd is set, then closes; no-op when closed.
  void Close(bool writeEnd);
  // Writes one time-stamped trace line; no-op when closed.
  void WriteLog(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  void TraceRotate();
  void WriteStamp(const char* pattern);

  FILE* m_pFile;
  char m_szPath[kPathChars];
};

// Traces, before a BMC event is written, that the daemon may now wait for it:
// the bridge, its runs, their time-out and the pause between them. Nothing
// when no bridge is installed (the event is then given up at once).
void TraceSelEventWait(CPutLog* trace, int event);

#endif
