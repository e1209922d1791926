// The configuration's checks at start and its recovery table: the file and
// its backup are judged complete or not, and whichever is damaged is
// repaired from the other or from the initial configuration; the backup is
// refreshed from a complete file.
#include "CVmLogConf.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "AgentPaths.h"
#include "CIniFileCntl.h"
#include "CPutLog.h"
#include "CVmLogConfValues.h"
#include "SafeReplace.h"
#include "SelEventOutput.h"
#include "SyslogMessage.h"

using namespace vmlogconf;

int CVmLogConf::CheckCompleteness(CIniFileCntl* file, char* errorKey) {
  const ConfKeyEntry* failing = nullptr;
  if (LoadConfTable(file, true, &failing)) return 1;
  FormatErrorKey(failing, errorKey);
  return -1;
}

bool CVmLogConf::InitConf(const char* installDir, const char* varDir, CPutLog* putLog) {
  if (putLog != nullptr) m_PutLog = putLog;
  ClearConf();
  SetBaseDirs(installDir, varDir);
  const char* configName = GetConfigName();
  delete m_IniFileCntl;
  delete m_IniFileCntl_bak;
  m_IniFileCntl_bak = nullptr;
  m_IniFileCntl = new (std::nothrow) CIniFileCntl(configName);
  if (m_IniFileCntl == nullptr) return StopSequence(false);
  m_IniFileCntl->CheckFile(true);

  char errorKey[kName] = "";
  const int masterStatus = FileExists(configName) ? CheckCompleteness(m_IniFileCntl, errorKey) : 0;
  int backupStatus = 0;
  if (FileExists(s_BackupName)) {
    m_IniFileCntl_bak = new (std::nothrow) CIniFileCntl(s_BackupName);
    if (m_IniFileCntl_bak != nullptr) m_IniFileCntl_bak->CheckFile(true);
    backupStatus = CheckCompleteness(m_IniFileCntl_bak, errorKey);
  }
  if (!RecoverFromTable(masterStatus, backupStatus, errorKey)) return false;

  MakeDefaultConf();
  MakeTesrinSyslogName();
  ReadAllConf();
  RepairLastMsgValues();
  return true;
}

// One copy of a repair. A failure is traced with the file that could not be
// read or written and the system's reason, ahead of the stop sequence's
// general line.
bool CVmLogConf::CopyConfFile(const char* source, const char* target) {
  if (CopyFileSync(source, target)) return true;
  const int copyErrno = errno;
  if (m_PutLog == nullptr) return false;
  FILE* probe = std::fopen(source, "rb");
  if (probe == nullptr) {
    m_PutLog->WriteLog("Config file read error : %s (%s)", source, std::strerror(errno));
  } else {
    std::fclose(probe);
    m_PutLog->WriteLog("Config file write error : %s (%s)", target, std::strerror(copyErrno));
  }
  return false;
}

// Repairs whichever copy is damaged; false after a stop sequence.
bool CVmLogConf::RecoverFromTable(int masterStatus, int backupStatus, const char* errorKey) {
  const RepairStatus status = {masterStatus, backupStatus, errorKey};
  if (masterStatus == 1 && backupStatus == 1) return true;
  if (masterStatus == 1) {
    if (!CopyConfFile(s_ConfigName, s_BackupName)) return StopSequence(false);
    return ReportRecovery("Backup Config is recovered from master config.",
                          "Quorvand.conf.bak is recovered from master config.", 0, status);
  }
  if (backupStatus == 1) {
    if (!CopyConfFile(s_BackupName, s_ConfigName)) return StopSequence(true);
    return ReportRecovery("Master Config is recovered from backup config.",
                          "Quorvand.conf is recovered from backup config.", 0, status);
  }
  if (!CopyConfFile(AgentPaths::kQuorvandInitialConf, s_ConfigName)) return StopSequence(true);
  if (!CopyConfFile(s_ConfigName, s_BackupName)) return StopSequence(false);
  return ReportRecovery("Master Config is initialized.", "Quorvand.conf is initialized.", kSelEventConfRebuilt, status);
}

// A repair's warning, its BMC event (when not 0) and its trace line with
// the statuses. Returns true.
bool CVmLogConf::ReportRecovery(const char* syslogText, const char* traceText, int event, const RepairStatus& status) {
  PutSyslogMessage(SYSLOG_ID_QUORVAND, LEVEL_WARN, EVENT_CODE_QUORVAND, 1, syslogText);
  if (event != 0) {
    TraceSelEventWait(m_PutLog, event);
    OutputSelEvent(SYSLOG_ID_QUORVAND, event);
  }
  if (m_PutLog != nullptr) {
    m_PutLog->WriteLog("%s Master config status=%d, backup config status=%d, ERROR Key=%s", traceText,
                       status.master, status.backup, status.errorKey);
  }
  return true;
}

// Stop sequence W (writing the master failed) or R (reading it failed).
bool CVmLogConf::StopSequence(bool writing) {
  PutSyslogMessage(SYSLOG_ID_QUORVAND, LEVEL_ERROR, EVENT_CODE_QUORVAND, 1,
                   writing ? "Stopped the log monitor. Because the master Config writing fails."
                           : "Stopped the log monitor. Because the master Config reading fails.");
  TraceSelEventWait(m_PutLog, kSelEventMonitorStopped);
  OutputSelEvent(SYSLOG_ID_QUORVAND, kSelEventMonitorStopped);
  Trace("%s", writing ? "Stopped the log monitor. Because the Quorvand.conf writing fails."
                      : "Stopped the log monitor. Because the Quorvand.conf reading fails.");
  return false;
}

bool CVmLogConf::BackupConf(bool force, uint32_t interval) {
  if (force) s_BackupCounter = 0;
  if (s_BackupCounter == 0) {
    char errorKey[kName] = "";
    const char* configName = GetConfigName();
    if (!FileExists(configName)) {
      Trace("%s", "Quorvand.conf not found. Cannot backup.");
    } else if (CheckCompleteness(m_IniFileCntl, errorKey) != 1) {
      Trace("Failure in Quorvand.conf(%s). Cannot backup.", errorKey);
    } else if (!CopyConfFile(configName, s_BackupName)) {
      PutSyslogMessage(SYSLOG_ID_QUORVAND, LEVEL_WARN, EVENT_CODE_QUORVAND, 1, "Failed to writing backup config.");
      Trace("%s", "Failed to writing Quorvand.conf.bak.");
    }
  }
  ++s_BackupCounter;
  if (s_BackupCounter > interval) s_BackupCounter = 0;
  return true;
}
