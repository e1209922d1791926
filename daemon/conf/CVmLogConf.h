// The log-watch daemon's configuration: settings, file names and resume
// state.
//
// CVmLogConf holds every key of Quorvand.conf (described once by
// ConfKeyTable), the names of the files the daemon reads and writes, and the
// last-message values that tell where each watched file was left. Setters
// write the configuration file first and change memory only on success. At
// start InitConf checks the file and its backup and repairs either from the
// other or from the initial configuration; BackupConf refreshes the backup
// about once a day, from a complete file only.
#ifndef QUORVAND_CVMLOGCONF_H
#define QUORVAND_CVMLOGCONF_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FileIdentity.h"

class CIniFileCntl;
class CPutLog;

// Indexes of the file pairs and last-message values.
constexpr int ROTATE_FILE = 0;     // the rotated, older file
constexpr int NEW_FILE = 1;        // the current file
constexpr int KEY_DATE_VALID = 2;  // last record with a valid date (forwarded syslog only)

constexpr int CONF_TYPE_NUM = 1;  // unsigned decimal, held as 32 bits
constexpr int CONF_TYPE_STR = 2;  // text

// One key of the configuration file. The table ends with an entry of size 0.
struct ConfKeyEntry {
  const char* section;
  const char* key;
  int type;
  void* value;          // char[size] for text, uint32_t for a number
  const char* initial;  // the default; null: none
  size_t size;          // storage size (text: maximum length + 1)
};

// Where the output file stood when the resume points were last stored: its
// length, and its inode, which tells the current file from the previous
// generation after a rotation.
struct OutputEnd {
  int64_t size = -1;  // -1: not known (nothing stored yet, or an older file)
  uint64_t inode = 0;
  bool known() const { return size >= 0; }
};

// One last-message value of a resume state.
enum class LastMsgOf { kHypervisor, kVmaSyslog, kTesrinSyslog };
struct LastMsgSetting {
  LastMsgOf file;
  int index;  // ROTATE_FILE, NEW_FILE or (forwarded syslog only) KEY_DATE_VALID
  std::string value;
};

class CVmLogConf {
 public:
  static constexpr int kNameChars = 256;   // names and paths, 255 kept
  static constexpr int kValueChars = 1024; // last-message values, 1023 kept
  static constexpr uint32_t kBackupInterval = 17280;  // monitoring cycles between two backups

  CVmLogConf();
  ~CVmLogConf();
  CVmLogConf(const CVmLogConf&) = delete;
  CVmLogConf& operator=(const CVmLogConf&) = delete;

  // ---- start-up and integrity ----
  // Loads the configuration, repairing the file or its backup (or both, from
  // the initial configuration). False after a stop sequence: the failure is
  // then in the trace, the system log and the BMC's event log.
  bool InitConf(const char* installDir, const char* varDir, CPutLog* putLog);
  // Copies a complete configuration over the backup on the first call and
  // then every (interval + 1)-th call. Always true; failures are reported.
  bool BackupConf(bool force, uint32_t interval);

  // ---- getters: text getters return null for an empty value ----
  const char* GetInstallDir() const;
  const char* GetVarDir() const;
  int32_t GetWatchInterval() const;
  int32_t GetTesrinRotateSize() const;
  const char* GetDateTimeFormat() const;
  const char* GetHypervisorLastMsg(int index) const;
  const char* GetVmaSyslogLastMsg(int index) const;
  const char* GetTesrinSyslogName(int index) const;
  const char* GetTesrinSyslogLastMsg(int index) const;
  const char* GetDrawvellPath();
  int GetDrawvellKind() const;
  const char* GetHypervisorLogName(int index) const;
  const char* GetVmaSyslogName(int index);
  const char* GetHypervisorReform(int index);
  const char* GetTempSyslogName();
  const char* GetConfigName();

  // ---- setters: file first, then memory; false on a null value or a
  // failed write, which is traced ----
  bool SetHypervisorLastMsg(const char* value, int index);
  bool SetVmaSyslogLastMsg(const char* value, int index);
  bool SetTesrinSyslogLastMsg(const char* value, int index);
  bool SetVmaSyslogName(const char* path, int index);
  // Stores the values and the output's end in one crash-safe replacement
  // of the configuration file, so that a crash never separates a resume
  // point from the output it belongs to. Memory changes only on success.
  // watched: the forwarded file that a stored value of its current file was
  // read from (not known: none); it travels with that value and is kept as
  // it is when values holds none.
  bool StoreResumeState(const std::vector<LastMsgSetting>& values, const OutputEnd& end,
                        const FileIdentity& watched = FileIdentity());
  const OutputEnd& GetOutputEnd() const;
  // The forwarded file that the remembered record of its current file was
  // read from; not known for a configuration that does not say.
  const FileIdentity& GetWatchedFile() const;

  // The text-file directory for the health figures: [Common]MetricsDir of
  // the configuration under installDir (read once at start, outside the key
  // table: a configuration without it is complete). A missing key or file
  // gives the node exporter's directory; an empty value turns them off.
  static std::string ReadMetricsDir(const char* installDir);

  // ---- other operations ----
  bool MakeTesrinSyslogName();
  void SetBaseDirs(const char* installDir, const char* varDir);
  void ClearConf();
  // Reads every key of the table from file. In strict mode the first
  // missing key ends the reading with false, handed back through failing.
  bool LoadConfTable(CIniFileCntl* file, bool strict, const ConfKeyEntry** failing);
  bool ReadAllConf();
  void MakeDefaultConf();
  void SearchVmaSyslogOld();

  static const ConfKeyEntry ConfKeyTable[];

 private:
  // Integrity of one copy: 1 complete, 0 missing, -1 a key is missing
  // (errorKey then names it as "[section]key").
  int CheckCompleteness(CIniFileCntl* file, char* errorKey);
  struct RepairStatus {
    int master;
    int backup;
    const char* errorKey;
  };
  // Where a repaired last-message value comes from.
  enum class RepairSource { kBackup, kBookmark, kDropped };
  struct Repair {
    RepairSource source = RepairSource::kDropped;
    std::string value;      // empty: nothing remembered
    FileIdentity watched;   // the file a forwarded value was found in
  };
  void RepairLastMsgValues();
  void RestoreFollowingStateFromBackup();
  bool BackupStateStands(const std::vector<LastMsgSetting>& values, const OutputEnd& end);
  Repair RepairForwardedValue(int index);
  bool RepairLastMsgValue(LastMsgOf file, int index, const char* key);
  bool RecoverFromTable(int masterStatus, int backupStatus, const char* errorKey);
  bool ReportRecovery(const char* syslogText, const char* traceText, int event, const RepairStatus& status);
  bool StopSequence(bool writing);
  bool CopyConfFile(const char* source, const char* target);
  bool WriteSetting(const char* section, const char* key, const char* value, char* storage, size_t size,
                    const char* setterName);
  void Trace(const char* format, const char* text);

  CIniFileCntl* m_IniFileCntl;
  CIniFileCntl* m_IniFileCntl_bak;
  CPutLog* m_PutLog;
};

#endif
