// The log-watch daemon's controller.
//
// CWatchVmLog runs the main sequence once: disk-space gate, configuration,
// fetch, reformat, merge, then the monitoring loop until a stop signal or
// the first failure. It uses the process's trace object without owning it.
#ifndef QUORVAND_CWATCHVMLOG_H
#define QUORVAND_CWATCHVMLOG_H

#include <csignal>
#include <cstdint>

class CPutLog;
class CVmLogConf;

// Set by the SIGINT/SIGTERM handler; read anew by the monitoring loop.
extern volatile sig_atomic_t g_StopRequested;

// Minimum free space in megabytes, read once by the main sequence.
extern int g_AvailableDiskSpaceMb;

// The date form setting (key DateTimeFormat), kept once the configuration
// is loaded; null when it is not set.
extern const char* g_DateTimeFormat;

class CWatchVmLog {
 public:
  CWatchVmLog();
  ~CWatchVmLog();
  CWatchVmLog(const CWatchVmLog&) = delete;
  CWatchVmLog& operator=(const CWatchVmLog&) = delete;

  // The main sequence. Every failure is traced by the step that meets it and
  // ends the sequence; stop conditions also go to the system log.
  void WatchVmLogMain(const char* installDir, const char* varDir, CPutLog* putLog);
  // Removes the daemon's temporary files and drops the configuration.
  void Cleanup();

 private:
  bool PassDiskSpaceGate();
  bool LoadConfiguration(const char* installDir, const char* varDir);
  bool GetHypervisorLog();
  void ReportMonitorStop(const char* message);

  CVmLogConf* m_VmLogConf;
  CPutLog* m_PutLog;
};

#endif
