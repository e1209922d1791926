// The log-watch daemon's controller.
//
// CWatchVmLog runs the main sequence once: disk-space gate, configuration,
// fetch, reformat, merge, then the monitoring loop until a stop signal or
// the first failure. It uses the process's trace object without owning it.
#ifndef QUORVAND_CWATCHVMLOG_H
#define QUORVAND_CWATCHVMLOG_H

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "MetricsText.h"
#include "OutputWriter.h"
#include "QuorvandFigures.h"

class CPutLog;
class CVmLogConf;

// Set by the SIGINT/SIGTERM handler; read anew by the monitoring loop.
extern volatile sig_atomic_t g_StopRequested;

// Minimum free space in megabytes, read once by the main sequence.
extern int g_AvailableDiskSpaceMb;

// The date form setting (key DateTimeFormat), kept once the configuration
// is loaded; null when it is not set.
extern const char* g_DateTimeFormat;

// One system-log warning each about the reference's and the candidate's
// time stamp; set again by a good stamp and at the start of the merge and of
// the monitoring loop.
extern bool g_RefDateWarning;
extern bool g_CandDateWarning;

// A broken-down record time stamp (month 1 to 12).
struct RecordDate {
  int year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
};

// A record's time stamp as read once from its first characters. Form kNone
// when it is not written the usual way or a value is out of range: such a
// record goes the whole way of CompareRecordDate, warnings included.
struct RecordStamp {
  enum class Form { kNone, kTraditional, kIso };
  Form form = Form::kNone;
  RecordDate date = {};
  int64_t seconds = 0;  // ISO only: seconds of the local calendar, no daylight saving
};

struct LineView;

// Writes format ("...%s...") with the record, its line end removed.
void TraceOverlap(CPutLog* trace, const char* format, const char* record);

class CWatchVmLog {
 public:
  CWatchVmLog();
  ~CWatchVmLog();
  CWatchVmLog(const CWatchVmLog&) = delete;
  CWatchVmLog& operator=(const CWatchVmLog&) = delete;

  // The main sequence. Every failure is traced by the step that meets it and
  // ends the sequence; stop conditions also go to the system log. True when
  // it ended on a stop request (SIGINT, SIGTERM), false on a failure.
  bool WatchVmLogMain(const char* installDir, const char* varDir, CPutLog* putLog);
  // Removes the daemon's temporary files and drops the configuration.
  void Cleanup();

  // ---- record time stamps and resume points (CWatchVmLogRecord.cpp) ----
  // Classifies the reference's stamp (-3 none, -2 form not allowed, -1
  // invalid) and, for a usable reference, compares the candidate with it
  // (3 no stamp, 4 other form, 5 invalid; 0 equal, 1 earlier, 2 later).
  int CompareRecordDate(const char* candidate, const char* reference, const char* candidateLabel,
                        const char* referenceLabel);
  // 0 when every field lies in its range, -1 otherwise.
  static int CheckDateValidity(const RecordDate& date);
  // Splits "[offset]text" into offset and text (at most size - 1 characters).
  bool ExpandLastMsgInfo(const char* value, off_t* offset, char* text, size_t size);
  // Where reading of file resumes after the remembered record: just after
  // it, 0 to read the file from its beginning, -1 on failure (traced).
  off_t GetStartOffset(FILE* file, const char* value);
  // -1 the valid-date bookmark is unusable, 1 the candidate is newer, 3 the
  // candidate was already copied or has no usable stamp.
  int CheckOverlapMsg(const char* candidate, const char* candidateLabel, const char* referenceLabel);
  // The same for whole records as read (the line end included) with their
  // stamps read beforehand (ReadRecordStamp), with the results above: a
  // record's stamp alone (-3, -2, -1, or 3 for a usable one), two records'
  // stamps, and a record against the bookmark (read once per value).
  static RecordStamp ReadRecordStamp(const LineView& record);
  int ClassifyRecordStamp(const LineView& record, const RecordStamp& stamp, const char* label);
  int CompareRecordStamps(const LineView& candidate, const RecordStamp& candidateStamp, const LineView& reference,
                          const RecordStamp& referenceStamp, const char* candidateLabel, const char* referenceLabel);
  int CheckOverlapRecord(const LineView& record, const RecordStamp& stamp, const char* label,
                         const char* referenceLabel);
  // Index of a traditional record's message body, or 0.
  static int GetMsgBodyPos(const char* record, int length);
  // The stamp form a record begins with (its shape only, values unchecked).
  static RecordStamp::Form StampFormOf(const LineView& record);
  // The stamp form of the forwarded syslog's records as last remembered:
  // that of the valid-date bookmark, else of the last record read from the
  // current forwarded file, else from the rotated one; when none of them
  // has a stamp, that of the first stamped line of the current file, else
  // of the rotated one; else that of the output's last record remembered
  // (current, then previous generation), else of the output files' first
  // stamped line. kNone when nothing tells.
  RecordStamp::Form StoredForwardedForm() const;

  // ---- output file writing and rotation (CWatchVmLogOutput.cpp) ----
  // 1 rotated (file closed), 0 not due or not possible, -1 rename failed
  // (file closed).
  int RotateChk(FILE* file);
  // The size at which the current output file is rotated, in bytes.
  off_t RotateLimitBytes() const;
  // The file's last record as a last-message value into buffer; true also
  // for a missing file (buffer unchanged), false on a read failure (traced).
  bool SaveLastMsg(const char* path, char* buffer, size_t size);
  // Removes the record's line end in place; returns the buffer.
  static char* CutNewLine(char* buffer);

  // ---- sub-commands (CWatchVmLogCommand.cpp) ----
  // Runs command (argv[0] the same, null-terminated) and waits for it.
  bool ExecSubCommand(const char* command, char* const argv[]);
  // Sleeps msec milliseconds; a stop request ends the sleep within 100 ms.
  static void SleepMsec(long msec);
  bool GetHypervisorLog();
  bool ReformMsgFormat();

  // ---- the merge at start and the monitoring loop ----
  bool AddVmkernelLog();   // CWatchVmLogMerge.cpp
  bool WatchVmlogProc();   // CWatchVmLogWatch.cpp

  // For tests: the configuration (now owned, as if the main sequence had
  // created it) and the trace that the operations above use.
  void Attach(CVmLogConf* conf, CPutLog* putLog) {
    m_VmLogConf = conf;
    m_PutLog = putLog;
  }

  // ---- health figures ----
  QuorvandFigures& Figures() { return m_Figures; }
  // The hooks the output writer calls: this daemon's rotation and figures.
  OutputOwner AsOutputOwner();
  // Writes the figures into the text-file directory; a failure is traced
  // once, and never stops the daemon.
  void PublishFigures();

 private:
  bool PassDiskSpaceGate();
  bool LoadConfiguration(const char* installDir, const char* varDir);
  bool RunLogSteps();
  bool StopAtOneTimeStep(const char* traceLine, const char* report, FailedStep step);
  void TraceRememberedValues(const char* step);
  bool LoopDiskSpaceCheck();
  void ReportMonitorStop(const char* message);

  CVmLogConf* m_VmLogConf;
  CPutLog* m_PutLog;
  QuorvandFigures m_Figures;
  MetricsFile m_MetricsFile;
};

#endif
