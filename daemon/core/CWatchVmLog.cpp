// The log-watch daemon's main sequence: the numbered trace points, the
// disk-space gate and the order of the one-time steps.
#include "CWatchVmLog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>

#include "AgentPaths.h"
#include "CPutLog.h"
#include "CVmLogConf.h"
#include "SelEventOutput.h"
#include "SettingValue.h"
#include "SyslogMessage.h"
#include "TextUtil.h"

volatile sig_atomic_t g_StopRequested = 0;
int g_AvailableDiskSpaceMb = kDiskSpaceDefaultMb;
const char* g_DateTimeFormat = nullptr;

namespace {
constexpr char kNoDiskSpaceInfo[] = "Stopped the log monitor. Because cannot get disk space info.";
constexpr char kNotEnoughDiskSpace[] = "Stopped the log monitor. Because not enough avaliable disk space.";

// Reports of a one-time step that failed, before the monitor started.
constexpr char kFetchFailed[] = "Stopped the log monitor. Because the host's vmkernel logs could not be fetched.";
constexpr char kReformatFailed[] = "Stopped the log monitor. Because the host's vmkernel logs could not be reformatted.";
constexpr char kMergeFailed[] = "Stopped the log monitor. Because the host's vmkernel logs could not be merged.";

// The process's copy of the date form setting.
char g_DateTimeFormatText[CVmLogConf::kNameChars];
}  // namespace

CWatchVmLog::CWatchVmLog() : m_VmLogConf(nullptr), m_PutLog(nullptr), m_MetricsFile("", kQuorvandMetricsFile) {
  g_StopRequested = 0;
}

CWatchVmLog::~CWatchVmLog() { Cleanup(); }

bool CWatchVmLog::WatchVmLogMain(const char* installDir, const char* varDir, CPutLog* putLog) {
  m_PutLog = putLog;
  m_MetricsFile = MetricsFile(CVmLogConf::ReadMetricsDir(installDir), kQuorvandMetricsFile);
  m_PutLog->WriteLog("CWatchVmLog::WatchVmLogMain (1)");
  if (GetAvailableDiskSpaceSetting(&g_AvailableDiskSpaceMb) < 0) {
    m_PutLog->WriteLog("Cannot get setting: available disk space");
  }
  bool stopRequested = false;
  if (!PassDiskSpaceGate()) {
    m_Figures.Fail(FailedStep::kDiskSpace);
  } else if (g_StopRequested) {
    stopRequested = true;
  } else if (!LoadConfiguration(installDir, varDir)) {
    m_Figures.Fail(FailedStep::kConfiguration);
  } else {
    stopRequested = RunLogSteps();
  }
  // Whatever ended the sequence, the figures say the monitor no longer runs.
  m_Figures.monitoring = false;
  PublishFigures();
  m_PutLog->WriteLog("CWatchVmLog::WatchVmLogMain end.");
  return stopRequested;
}

// Steps 8 to 11: fetch, reformat, merge, then the monitoring loop. A failed
// one-time step ends the sequence with its trace line; the monitor then
// never starts, which an operator learns from the system log and the BMC.
// A stop request ends the sequence before the next step, and a step that a
// stop request cut short (its program was stopped) is no failure. True when
// the sequence ended on a stop request, false on a failure.
bool CWatchVmLog::RunLogSteps() {
  m_PutLog->WriteLog("CWatchVmLog::WatchVmLogMain (6)");
  if (g_StopRequested) return true;
  if (!GetHypervisorLog()) return StopAtOneTimeStep("GetHypervisorLog Error", kFetchFailed, FailedStep::kFetch);
  m_PutLog->WriteLog("CWatchVmLog::WatchVmLogMain (7)");
  if (g_StopRequested) return true;
  if (!ReformMsgFormat()) return StopAtOneTimeStep("ReformMsgFormat Error ", kReformatFailed, FailedStep::kReformat);
  m_PutLog->WriteLog("CWatchVmLog::WatchVmLogMain (8)");
  if (g_StopRequested) return true;
  if (!AddVmkernelLog()) return StopAtOneTimeStep("AddVmkernelLog Error", kMergeFailed, FailedStep::kMerge);
  m_PutLog->WriteLog("CWatchVmLog::WatchVmLogMain (9)");
  if (WatchVmlogProc()) return true;
  m_PutLog->WriteLog("WatchVmlogProc Error");
  return false;
}

// True (a stop, not a failure) when a stop request cut the step short: the
// step's error line is then not written (the runner traced the stop).
bool CWatchVmLog::StopAtOneTimeStep(const char* traceLine, const char* report, FailedStep step) {
  if (g_StopRequested) return true;
  m_PutLog->WriteLog("%s", traceLine);
  m_Figures.Fail(step);
  ReportMonitorStop(report);
  return false;
}

// Steps 2 to 5: true when "/" has at least the minimum free megabytes.
bool CWatchVmLog::PassDiskSpaceGate() {
  m_PutLog->WriteLog("CWatchVmLog::WatchVmLogMain (2)");
  uint64_t freeBytes = 0;
  if (gf_GetDiskFreeSpace(AgentPaths::kDiskSpaceRoot, &freeBytes, nullptr, nullptr) != 0) {
    ReportMonitorStop(kNoDiskSpaceInfo);
    m_PutLog->WriteLog("%s", kNoDiskSpaceInfo);
    return false;
  }
  m_PutLog->WriteLog("CWatchVmLog::WatchVmLogMain (3)");
  const int64_t freeMb = static_cast<int64_t>(freeBytes >> 20);
  m_PutLog->WriteLog("gf_GetDiskFreeSpace(): %lld, %lld, %lld", static_cast<long long>(freeBytes),
                     static_cast<long long>(freeMb), static_cast<long long>(g_AvailableDiskSpaceMb));
  if (freeMb < static_cast<int64_t>(g_AvailableDiskSpaceMb)) {
    ReportMonitorStop(kNotEnoughDiskSpace);
    m_PutLog->WriteLog("%s(%d)", kNotEnoughDiskSpace, static_cast<int>(freeMb));
    return false;
  }
  return true;
}

// Steps 6 and 7: the configuration, checked and repaired, and the date form
// setting. False when the sequence is to stop (the failure is reported).
bool CWatchVmLog::LoadConfiguration(const char* installDir, const char* varDir) {
  m_PutLog->WriteLog("CWatchVmLog::WatchVmLogMain (4)");
  m_VmLogConf = new (std::nothrow) CVmLogConf;
  if (m_VmLogConf == nullptr) {
    m_PutLog->WriteLog("Error (new CVmLogConf)");
    return false;
  }
  m_PutLog->WriteLog("CWatchVmLog::WatchVmLogMain (5)");
  if (!m_VmLogConf->InitConf(installDir, varDir, m_PutLog)) return false;
  const char* dateForm = m_VmLogConf->GetDateTimeFormat();
  g_DateTimeFormat = nullptr;
  if (dateForm != nullptr) g_DateTimeFormat = g_DateTimeFormatText;
  CopyBounded(g_DateTimeFormatText, sizeof g_DateTimeFormatText, dateForm != nullptr ? dateForm : "");
  return true;
}

// The two remembered values of the forwarded syslog, at the end of a step.
void CWatchVmLog::TraceRememberedValues(const char* step) {
  const char* last = m_VmLogConf->GetVmaSyslogLastMsg(NEW_FILE);
  const char* valid = m_VmLogConf->GetVmaSyslogLastMsg(KEY_DATE_VALID);
  m_PutLog->WriteLog("End: m_VmLogConf->GetVmaSyslogLastMsg(NEW_FILE) (%s) : %s", step, last != nullptr ? last : "");
  m_PutLog->WriteLog("End: m_VmLogConf->GetVmaSyslogLastMsg(KEY_DATE_VALID) (%s) : %s", step,
                     valid != nullptr ? valid : "");
}

// A stop of the log monitor is reported to the system log under the daemon's
// ident and, as event 241, to the BMC.
void CWatchVmLog::ReportMonitorStop(const char* message) {
  PutSyslogMessage(SYSLOG_ID_QUORVAND, LEVEL_ERROR, EVENT_CODE_QUORVAND, 1, message);
  TraceSelEventWait(m_PutLog, kSelEventMonitorStopped);
  OutputSelEvent(SYSLOG_ID_QUORVAND, kSelEventMonitorStopped);
}

// Removes the reformatted vmkernel logs and the forwarded-syslog copy, then
// drops the configuration. A missing file is no error.
void CWatchVmLog::Cleanup() {
  if (m_VmLogConf == nullptr) return;
  for (const char* name : {m_VmLogConf->GetHypervisorReform(ROTATE_FILE), m_VmLogConf->GetHypervisorReform(NEW_FILE),
                           m_VmLogConf->GetTempSyslogName()}) {
    if (name != nullptr) unlink(name);
  }
  delete m_VmLogConf;
  m_VmLogConf = nullptr;
}

void CWatchVmLog::PublishFigures() {
  if (m_MetricsFile.Write(QuorvandMetricsText(m_Figures)) != kMetricsFailed || !m_MetricsFile.FailureIsNew()) return;
  m_PutLog->WriteLog("Figures not written : %s (%s); trying again every cycle", m_MetricsFile.Path().c_str(),
                     std::strerror(errno));
}
