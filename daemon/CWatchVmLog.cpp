// The log-watch daemon's main sequence: the numbered trace points, the
// disk-space gate and the order of the one-time steps.
#include "CWatchVmLog.h"

#include <cstdint>

#include "AgentPaths.h"
#include "CPutLog.h"
#include "SettingValue.h"
#include "SyslogMessage.h"

volatile sig_atomic_t g_StopRequested = 0;
int g_AvailableDiskSpaceMb = kDiskSpaceDefaultMb;

namespace {
constexpr char kNoDiskSpaceInfo[] = "Stopped the log monitor. Because cannot get disk space info.";
constexpr char kNotEnoughDiskSpace[] = "Stopped the log monitor. Because not enough avaliable disk space.";
}  // namespace

CWatchVmLog::CWatchVmLog() : m_PutLog(nullptr) { g_StopRequested = 0; }

CWatchVmLog::~CWatchVmLog() { Cleanup(); }

void CWatchVmLog::WatchVmLogMain(const char* /*installDir*/, const char* /*varDir*/, CPutLog* putLog) {
  m_PutLog = putLog;
  m_PutLog->WriteLog("CWatchVmLog::WatchVmLogMain (1)");
  if (GetAvailableDiskSpaceSetting(&g_AvailableDiskSpaceMb) < 0) {
    m_PutLog->WriteLog("Cannot get setting: available disk space");
  }
  if (PassDiskSpaceGate()) {
    m_PutLog->WriteLog("CWatchVmLog::WatchVmLogMain (4)");
    if (!CreateVmLogConf()) m_PutLog->WriteLog("Error (new CVmLogConf)");
  }
  m_PutLog->WriteLog("CWatchVmLog::WatchVmLogMain end.");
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

// The configuration model is not part of this program yet, so the sequence
// ends here with this step's own failure trace instead of going on without it.
bool CWatchVmLog::CreateVmLogConf() { return false; }

// A stop of the log monitor is reported to the system log under the daemon's
// ident.
void CWatchVmLog::ReportMonitorStop(const char* message) {
  PutSyslogMessage(SYSLOG_ID_QUORVAND, LEVEL_ERROR, EVENT_CODE_QUORVAND, 1, message);
}

// Nothing to remove while no configuration exists: the temporary file names
// come from the configuration.
void CWatchVmLog::Cleanup() {}
