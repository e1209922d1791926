// The configuration's sections, keys and values as the units of CVmLogConf
// share them (the model, the recovery at start, the repair of stored
// values). The values live in storage of CVmLogConf.cpp, one set per
// process; nothing but CVmLogConf's units includes this header.
#ifndef QUORVAND_CVMLOGCONF_VALUES_H
#define QUORVAND_CVMLOGCONF_VALUES_H

#include <cstdint>

#include "CVmLogConf.h"
#include "FileIdentity.h"

namespace vmlogconf {

constexpr int kName = CVmLogConf::kNameChars;
constexpr int kValue = CVmLogConf::kValueChars;
constexpr int kVersionChars = 32;

constexpr char kSectionCommon[] = "Common";
constexpr char kSectionVmkernel[] = "VMkernelLog";
constexpr char kSectionVmaSyslog[] = "VmaSysLog";
constexpr char kSectionTesrin[] = "TesrinSyslog";
constexpr char kKeyLastOld[] = "LastRecordSysOLD";
constexpr char kKeyLast[] = "LastRecordSys";
constexpr char kKeyLastValid[] = "LastRecordSysValid";
// Not in the key table: a configuration without it is complete.
constexpr char kKeyOutputEnd[] = "TesrinOutputSyslogEnd";
// Beside the forwarded file's resume points, outside the key table too: the
// file the current file's remembered record was read from (FileIdentity).
constexpr char kKeyWatchedFile[] = "VmaSysLogFileId";
constexpr char kKeyMetricsDir[] = "MetricsDir";

// The keys of a file pair's last-message values, by index.
extern const char* const kPairKeys[];

// ---- the values, one set per process ----
extern char s_InstallDir[kName], s_VarDir[kName], s_PackageVersion[kVersionChars];
extern char s_Drawvell[2][kName];
extern char s_HypervisorLog[2][kName], s_HypervisorLog2[2][kName];
extern char s_HypervisorLastMsg[2][kValue];
extern char s_VmaSyslogName[2][kName];
extern char s_VmaSyslogLastMsg[3][kValue];
extern uint32_t s_WatchInterval;
extern char s_TesrinSyslogName[2][kName];
extern char s_TesrinSyslogLastMsg[2][kValue];
extern uint32_t s_TesrinRotateSize;
extern char s_DateTimeFormat[kName];

// ---- cached names and the copier choice ----
extern char s_ConfigName[kName], s_BackupName[kName];
extern char s_ReformName[2][kName];
extern char s_TempSyslogPath[kName];
extern int s_DrawvellKind;
extern uint32_t s_BackupCounter;
extern OutputEnd s_OutputEnd;
extern FileIdentity s_WatchedFile;

bool FileExists(const char* path);
// "<size>,<inode>"; unknown when the text is not of that form.
OutputEnd ParseOutputEnd(const char* text);
// "[section]key" of the entry into errorKey (kName characters).
void FormatErrorKey(const ConfKeyEntry* entry, char* errorKey);
// Section and storage of a last-message value; false for an index the
// value doesn't have.
bool LocateLastMsg(LastMsgOf file, int index, const char** section, char** storage);

}  // namespace vmlogconf

#endif
