// The log-watch daemon's configuration model: the key table, the getters
// and setters, the derived file names and the loading of the values. The
// start-up checks with their recovery are in CVmLogConfRecovery.cpp, the
// judging and repair of stored values in CVmLogConfRepair.cpp.
//
// The values live in storage of this unit, one set per process (the daemon
// creates one CVmLogConf). Text values are cut to their buffers.
#include "CVmLogConf.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "AgentPaths.h"
#include "CIniFileCntl.h"
#include "CPutLog.h"
#include "CVmLogConfValues.h"
#include "TextUtil.h"

using namespace vmlogconf;

namespace vmlogconf {

// ---- the values, one set per process ----
char s_InstallDir[kName], s_VarDir[kName], s_PackageVersion[kVersionChars];
// Slot 0 is loaded from key Drawvell1 and slot 1 from Drawvell2, so the choice kept in
// s_DrawvellKind is the slot number plus one.
char s_Drawvell[2][kName];
// In these pairs slot 0 (ROTATE_FILE) belongs to the key ending in OLD or OLD2 and slot 1
// (NEW_FILE) to the current file. Which of the two pairs applies depends on s_DrawvellKind.
char s_HypervisorLog[2][kName], s_HypervisorLog2[2][kName];
char s_HypervisorLastMsg[2][kValue];
char s_VmaSyslogName[2][kName];
// The third slot is reached with index KEY_DATE_VALID; the other two last-message arrays have no
// such slot, so that index has to be refused for them.
char s_VmaSyslogLastMsg[3][kValue];
uint32_t s_WatchInterval;
char s_TesrinSyslogName[2][kName];
char s_TesrinSyslogLastMsg[2][kValue];
uint32_t s_TesrinRotateSize;
char s_DateTimeFormat[kName];

// ---- cached names and the copier choice ----
char s_ConfigName[kName], s_BackupName[kName];
// An empty first character means "not built yet". A name that has been built is not refreshed when
// s_VarDir changes; ClearConf empties it so that the next getter builds it again.
char s_ReformName[2][kName];
char s_TempSyslogPath[kName];
int s_DrawvellKind;
uint32_t s_BackupCounter;
// This value and s_WatchedFile have no row in ConfKeyTable. Loops over the table therefore miss
// them, and ReadAllConf, ClearConf and StoreResumeState each handle them separately.
OutputEnd s_OutputEnd;
FileIdentity s_WatchedFile;

}  // namespace vmlogconf

namespace {

constexpr char kConfigBaseName[] = "Quorvand.conf";
constexpr char kBackupSuffix[] = ".bak";
// The subdirectory names end with a slash but don't begin with one, so the base directories must
// end with a slash themselves: "/opt/velmora/Quorvand/" + "data/" + "Quorvand.conf" gives
// "/opt/velmora/Quorvand/data/Quorvand.conf".
constexpr char kDataSubdir[] = "data/";
constexpr char kLogSubdir[] = "log/";
constexpr char kTempSubdir[] = "temp/";
constexpr char kOutputName[] = "vmsyslog_Nolvex";
constexpr char kOutputRotatedName[] = "vmsyslog_Nolvex.1";
constexpr char kReformName[2][32] = {"vmkernel.0.log_reform", "vmkernel.log_reform"};
constexpr char kTempSyslogName[] = "esxi5-syslog_for_tesrin.log";

// An empty buffer stands for "not set", so a key that is present with an empty value looks the
// same to callers as a missing one.
const char* OrNull(const char* text) { return text[0] != '\0' ? text : nullptr; }
bool IsPairIndex(int index) { return index == ROTATE_FILE || index == NEW_FILE; }

// Stores a text value of the table, cut to its buffer.
void StoreText(const ConfKeyEntry& entry, const char* text) {
  // The cast holds for CONF_TYPE_STR rows, whose value points to a char array of entry.size bytes;
  // callers check the type first.
  CopyBounded(static_cast<char*>(entry.value), entry.size, text);
}

// Unsigned decimal up to the first non-digit, kept as 32 bits on every
// word size ("-1" wraps around, as an unsigned conversion does).
uint32_t ParseNumber(const char* text) { return static_cast<uint32_t>(std::strtoull(text, nullptr, 10)); }

// Joins the parts into out, cut to size - 1 characters.
void JoinBounded(char* out, size_t size, std::initializer_list<const char*> parts) {
  // CopyBounded's result is added up so that each part starts where the one before ended, within
  // the room that is left. Because out is emptied before the parts are read, out must not be one
  // of them.
  size_t used = 0;
  out[0] = '\0';
  for (const char* part : parts) used += CopyBounded(out + used, size - used, part);
}

// Copies that a log rotation compressed: their records can't be read as
// text lines, and a newer uncompressed copy holds what was read last.
bool IsCompressedName(const char* name) {
  static const char* const kSuffixes[] = {".gz", ".bz2", ".xz", ".zst", ".lz4", ".Z"};
  // The name must be longer than the suffix, so a file called just ".gz" doesn't count. For
  // "syslog.1.gz" the length is 11 and n is 3, and the comparison starts at offset 8.
  const size_t length = std::strlen(name);
  for (const char* suffix : kSuffixes) {
    const size_t n = std::strlen(suffix);
    if (length > n && std::strcmp(name + length - n, suffix) == 0) return true;
  }
  return false;
}

// Modification times compared to the nanosecond, so that two copies
// rotated within one second are told apart.
bool IsEarlier(const struct timespec& a, const struct timespec& b) {
  // Equal times give false, and SearchVmaSyslogOld relies on that to let a later directory entry
  // replace an equally old one.
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// A size of 2048 and inode 77 become "2048,77", the form that ParseOutputEnd reads back.
std::string FormatOutputEnd(const OutputEnd& end) {
  return std::to_string(end.size) + "," + std::to_string(end.inode);
}

}  // namespace

namespace vmlogconf {

bool FileExists(const char* path) {
  // Anything stat can reach counts, a directory included. A symbolic link is followed, so one
  // whose target is gone counts as missing, as does a path that can't be examined.
  struct stat st;
  return path != nullptr && path[0] != '\0' && stat(path, &st) == 0;
}

// Text that is null or malformed gives a default-constructed OutputEnd, so callers can pass
// ReadKey's result without checking it.
OutputEnd ParseOutputEnd(const char* text) {
  OutputEnd end;
  long long size = -1;
  unsigned long long inode = 0;
  char rest = '\0';
  // The trailing %c catches leftovers: "2048,77" converts two fields and is accepted, "2048,77x"
  // converts three and "2048" just one, and both are refused. A negative size is refused as well.
  if (text != nullptr && std::sscanf(text, "%lld,%llu%c", &size, &inode, &rest) == 2 && size >= 0) {
    end.size = size;
    end.inode = inode;
  }
  return end;
}

// errorKey must have room for kName characters, since that size is assumed rather than passed. The
// entry must be a real row, not the table's end marker, whose section and key are null.
void FormatErrorKey(const ConfKeyEntry* entry, char* errorKey) {
  std::snprintf(errorKey, kName, "[%s]%s", entry->section, entry->key);
}

// The order must match the index values ROTATE_FILE, NEW_FILE and KEY_DATE_VALID, because
// StoreResumeState uses the index directly as a subscript.
const char* const kPairKeys[] = {kKeyLastOld, kKeyLast, kKeyLastValid};

// Turns a file and index into the section to write and the buffer to update; false means that the
// file has no such slot. Callers set *storage to null beforehand, because a file value outside the
// three cases leaves it untouched.
bool LocateLastMsg(LastMsgOf file, int index, const char** section, char** storage) {
  const bool pair = IsPairIndex(index);
  switch (file) {
    case LastMsgOf::kHypervisor:
      *section = kSectionVmkernel;
      *storage = pair ? s_HypervisorLastMsg[index] : nullptr;
      break;
    // The one file that also accepts KEY_DATE_VALID, which leads to the third slot.
    case LastMsgOf::kVmaSyslog:
      *section = kSectionVmaSyslog;
      *storage = pair || index == KEY_DATE_VALID ? s_VmaSyslogLastMsg[index] : nullptr;
      break;
    case LastMsgOf::kTesrinSyslog:
      *section = kSectionTesrin;
      *storage = pair ? s_TesrinSyslogLastMsg[index] : nullptr;
      break;
  }
  return *storage != nullptr;
}

}  // namespace vmlogconf

// clang-format off
const ConfKeyEntry CVmLogConf::ConfKeyTable[] = {
  {kSectionCommon,    "InstallDir",             CONF_TYPE_STR, s_InstallDir,            "/opt/velmora/Quorvand/",                   sizeof s_InstallDir},
  {kSectionCommon,    "VarDir",                 CONF_TYPE_STR, s_VarDir,                "/var/opt/velmora/Quorvand/",               sizeof s_VarDir},
  {kSectionCommon,    "PackageVersion",         CONF_TYPE_STR, s_PackageVersion,        "02-00",                                    sizeof s_PackageVersion},
  {kSectionVmkernel,  "Drawvell1",              CONF_TYPE_STR, s_Drawvell[0],           "/opt/velmora/tools/tesrin/Drawvell.sh",    sizeof s_Drawvell[0]},
  {kSectionVmkernel,  "Drawvell2",              CONF_TYPE_STR, s_Drawvell[1],           "/opt/velmora/Quorvand/bin/Drawvell.sh",    sizeof s_Drawvell[1]},
  {kSectionVmkernel,  "HypervisorLogOLD",       CONF_TYPE_STR, s_HypervisorLog[0],      "/opt/velmora/tools/tesrin/vmkernel.0.log", sizeof s_HypervisorLog[0]},
  {kSectionVmkernel,  "HypervisorLogSaveFile",  CONF_TYPE_STR, s_HypervisorLog[1],      "/opt/velmora/tools/tesrin/vmkernel.log",   sizeof s_HypervisorLog[1]},
  {kSectionVmkernel,  "HypervisorLogOLD2",      CONF_TYPE_STR, s_HypervisorLog2[0],     "/var/opt/velmora/Quorvand/vmkernel.0.log", sizeof s_HypervisorLog2[0]},
  {kSectionVmkernel,  "HypervisorLogSaveFile2", CONF_TYPE_STR, s_HypervisorLog2[1],     "/var/opt/velmora/Quorvand/vmkernel.log",   sizeof s_HypervisorLog2[1]},
  {kSectionVmkernel,  kKeyLastOld,              CONF_TYPE_STR, s_HypervisorLastMsg[0],  nullptr,                                    sizeof s_HypervisorLastMsg[0]},
  {kSectionVmkernel,  kKeyLast,                 CONF_TYPE_STR, s_HypervisorLastMsg[1],  nullptr,                                    sizeof s_HypervisorLastMsg[1]},
  {kSectionVmaSyslog, "VmaSysLogFileNameOLD",   CONF_TYPE_STR, s_VmaSyslogName[0],      nullptr,                                    sizeof s_VmaSyslogName[0]},
  {kSectionVmaSyslog, "VmaSysLogFileName",      CONF_TYPE_STR, s_VmaSyslogName[1],      AgentPaths::kForwardedSyslog,               sizeof s_VmaSyslogName[1]},
  {kSectionVmaSyslog, kKeyLastOld,              CONF_TYPE_STR, s_VmaSyslogLastMsg[0],   nullptr,                                    sizeof s_VmaSyslogLastMsg[0]},
  {kSectionVmaSyslog, kKeyLast,                 CONF_TYPE_STR, s_VmaSyslogLastMsg[1],   nullptr,                                    sizeof s_VmaSyslogLastMsg[1]},
  {kSectionVmaSyslog, kKeyLastValid,            CONF_TYPE_STR, s_VmaSyslogLastMsg[2],   nullptr,                                    sizeof s_VmaSyslogLastMsg[2]},
  {kSectionVmaSyslog, "WatchInterval",          CONF_TYPE_NUM, &s_WatchInterval,        "5",                                        sizeof s_WatchInterval},
  {kSectionTesrin,    "TesrinOutputSyslogOLD",  CONF_TYPE_STR, s_TesrinSyslogName[0],   nullptr,                                    sizeof s_TesrinSyslogName[0]},
  {kSectionTesrin,    "TesrinOutputSyslog",     CONF_TYPE_STR, s_TesrinSyslogName[1],   nullptr,                                    sizeof s_TesrinSyslogName[1]},
  {kSectionTesrin,    kKeyLastOld,              CONF_TYPE_STR, s_TesrinSyslogLastMsg[0], nullptr,                                   sizeof s_TesrinSyslogLastMsg[0]},
  {kSectionTesrin,    kKeyLast,                 CONF_TYPE_STR, s_TesrinSyslogLastMsg[1], nullptr,                                   sizeof s_TesrinSyslogLastMsg[1]},
  {kSectionTesrin,    "TesrinRotateSize",       CONF_TYPE_NUM, &s_TesrinRotateSize,     "1024",                                     sizeof s_TesrinRotateSize},
  {kSectionCommon,    "DateTimeFormat",         CONF_TYPE_STR, s_DateTimeFormat,        nullptr,                                    sizeof s_DateTimeFormat},
  {nullptr,           nullptr,                  0,             nullptr,                 nullptr,                                    0},
};
// clang-format on

CVmLogConf::CVmLogConf() : m_IniFileCntl(nullptr), m_IniFileCntl_bak(nullptr), m_PutLog(nullptr) {
  // The choice is shared by the process, so constructing an object resets it; GetDrawvellPath has
  // to run before the hypervisor log names are available.
  s_DrawvellKind = 0;
}

CVmLogConf::~CVmLogConf() {
  // The two file objects are owned here and deleting null is harmless. m_PutLog is not deleted, so
  // this object doesn't end the trace's life.
  delete m_IniFileCntl;
  delete m_IniFileCntl_bak;
}

// format must hold exactly one %s, which receives text. It is a plain parameter here, so the
// compiler can't check it against the argument as it does for direct WriteLog calls.
void CVmLogConf::Trace(const char* format, const char* text) {
  if (m_PutLog != nullptr) m_PutLog->WriteLog(format, text);
}

// ---------------------------------------------------------------- getters

const char* CVmLogConf::GetInstallDir() const { return OrNull(s_InstallDir); }
const char* CVmLogConf::GetVarDir() const { return OrNull(s_VarDir); }
// The stored number is unsigned, so values above 2147483647 come out negative: a file value of
// "-1" is kept as 4294967295 and returned as -1.
int32_t CVmLogConf::GetWatchInterval() const { return static_cast<int32_t>(s_WatchInterval); }
int32_t CVmLogConf::GetTesrinRotateSize() const { return static_cast<int32_t>(s_TesrinRotateSize); }
const char* CVmLogConf::GetDateTimeFormat() const { return OrNull(s_DateTimeFormat); }

// The result points into the live buffer, not to a copy, so the next successful setter call, load
// or ClearConf changes the text under a caller that kept the pointer.
const char* CVmLogConf::GetHypervisorLastMsg(int index) const {
  return IsPairIndex(index) ? OrNull(s_HypervisorLastMsg[index]) : nullptr;
}

const char* CVmLogConf::GetVmaSyslogLastMsg(int index) const {
  // The range test relies on ROTATE_FILE being the lowest and KEY_DATE_VALID the highest index of
  // the three slots.
  return index >= ROTATE_FILE && index <= KEY_DATE_VALID ? OrNull(s_VmaSyslogLastMsg[index]) : nullptr;
}

const char* CVmLogConf::GetTesrinSyslogName(int index) const {
  return IsPairIndex(index) ? OrNull(s_TesrinSyslogName[index]) : nullptr;
}

const char* CVmLogConf::GetTesrinSyslogLastMsg(int index) const {
  return IsPairIndex(index) ? OrNull(s_TesrinSyslogLastMsg[index]) : nullptr;
}

// The first copier script that exists: key Drawvell1 (choice 1), else
// Drawvell2 (choice 2), else none (choice 0).
const char* CVmLogConf::GetDrawvellPath() {
  // The disk is checked on every call, so the choice can change while the daemon runs when a
  // script appears or goes away.
  for (int choice = 1; choice <= 2; ++choice) {
    if (FileExists(s_Drawvell[choice - 1])) {
      s_DrawvellKind = choice;
      return s_Drawvell[choice - 1];
    }
  }
  s_DrawvellKind = 0;
  return nullptr;
}

// Reports what the latest GetDrawvellPath call found and doesn't look at the disk itself.
int CVmLogConf::GetDrawvellKind() const { return s_DrawvellKind; }

const char* CVmLogConf::GetHypervisorLogName(int index) const {
  if (!IsPairIndex(index)) return nullptr;
  // The log pair must belong to the script that was chosen, so the result is null until
  // GetDrawvellPath has found one.
  if (s_DrawvellKind == 1) return OrNull(s_HypervisorLog[index]);
  if (s_DrawvellKind == 2) return OrNull(s_HypervisorLog2[index]);
  return nullptr;
}

const char* CVmLogConf::GetVmaSyslogName(int index) {
  // Any index other than NEW_FILE starts a directory search, which may also write the
  // configuration. When no rotated copy is found the result is an empty string, not null as in the
  // other getters.
  if (index == NEW_FILE) return OrNull(s_VmaSyslogName[NEW_FILE]);
  SearchVmaSyslogOld();
  return s_VmaSyslogName[ROTATE_FILE];
}

const char* CVmLogConf::GetHypervisorReform(int index) {
  if (!IsPairIndex(index)) return nullptr;
  // Built on first use from s_VarDir, which must be set by then, since the result is kept until
  // ClearConf.
  if (s_ReformName[index][0] == '\0') {
    JoinBounded(s_ReformName[index], kName, {s_VarDir, kTempSubdir, kReformName[index]});
  }
  return s_ReformName[index];
}

const char* CVmLogConf::GetTempSyslogName() {
  if (s_TempSyslogPath[0] == '\0') JoinBounded(s_TempSyslogPath, kName, {s_VarDir, kTempSubdir, kTempSyslogName});
  return s_TempSyslogPath;
}

const char* CVmLogConf::GetConfigName() {
  if (s_ConfigName[0] == '\0') JoinBounded(s_ConfigName, kName, {s_InstallDir, kDataSubdir, kConfigBaseName});
  // Derived again on each call, so s_BackupName is valid once GetConfigName has run and is empty
  // before that and after ClearConf.
  JoinBounded(s_BackupName, kName, {s_ConfigName, kBackupSuffix});
  return s_ConfigName;
}

// ---------------------------------------------------------------- setters

// Writes section/key first; on success keeps value, cut to size, in storage.
bool CVmLogConf::WriteSetting(const char* section, const char* key, const char* value, char* storage, size_t size,
                              const char* setterName) {
  // A null value is refused without a trace line, unlike a failed write.
  if (value == nullptr) return false;
  // The file comes first: if the write fails, memory keeps the old value and both still agree.
  if (m_IniFileCntl == nullptr || !m_IniFileCntl->WriteKey(section, key, value)) {
    if (m_PutLog != nullptr) m_PutLog->WriteLog("Error : %s(%s)", setterName, value);
    return false;
  }
  // The file received the whole value while memory keeps what fits, so a long text can differ
  // between the two until it is loaded again.
  CopyBounded(storage, size, value);
  return true;
}

bool CVmLogConf::SetHypervisorLastMsg(const char* value, int index) {
  if (!IsPairIndex(index)) return false;
  const char* key = index == ROTATE_FILE ? kKeyLastOld : kKeyLast;
  return WriteSetting(kSectionVmkernel, key, value, s_HypervisorLastMsg[index], kValue, "SetHypervisorLastMsg");
}

bool CVmLogConf::SetVmaSyslogLastMsg(const char* value, int index) {
  // Subscripted by index, so the order has to stay that of the slots in s_VmaSyslogLastMsg.
  static const char* const kKeys[] = {kKeyLastOld, kKeyLast, kKeyLastValid};
  if (index < ROTATE_FILE || index > KEY_DATE_VALID) return false;
  return WriteSetting(kSectionVmaSyslog, kKeys[index], value, s_VmaSyslogLastMsg[index], kValue,
                      "SetVmaSyslogLastMsg");
}

bool CVmLogConf::SetTesrinSyslogLastMsg(const char* value, int index) {
  if (!IsPairIndex(index)) return false;
  const char* key = index == ROTATE_FILE ? kKeyLastOld : kKeyLast;
  return WriteSetting(kSectionTesrin, key, value, s_TesrinSyslogLastMsg[index], kValue, "SetTesrinSyslogLastMsg");
}

bool CVmLogConf::SetVmaSyslogName(const char* path, int index) {
  if (!IsPairIndex(index)) return false;
  const char* key = index == ROTATE_FILE ? "VmaSysLogFileNameOLD" : "VmaSysLogFileName";
  return WriteSetting(kSectionVmaSyslog, key, path, s_VmaSyslogName[index], kName, "SetVmaSyslogName");
}

bool CVmLogConf::StoreResumeState(const std::vector<LastMsgSetting>& values, const OutputEnd& end,
                                  const FileIdentity& watched) {
  // Works in three steps: collect and check all settings, write them in one replacement of the
  // file, then update memory. A bad index or a failed write returns before memory is touched.
  std::vector<IniSetting> settings;
  for (const LastMsgSetting& value : values) {
    const char* section = nullptr;
    char* storage = nullptr;
    // This check must come before kPairKeys is subscripted below, as it is what bounds
    // value.index.
    if (!LocateLastMsg(value.file, value.index, &section, &storage)) return false;
    settings.push_back({section, kPairKeys[value.index], value.value});
  }
  // An unknown end is left out, so the key in the file and s_OutputEnd both keep their earlier
  // value.
  if (end.known()) settings.push_back({kSectionTesrin, kKeyOutputEnd, FormatOutputEnd(end)});
  // The watched file's identity is written just when the current VMA syslog message is among the
  // values, so that a message and the file it came from change together.
  const bool currentValueStored = std::any_of(values.begin(), values.end(), [](const LastMsgSetting& value) {
    return value.file == LastMsgOf::kVmaSyslog && value.index == NEW_FILE;
  });
  if (currentValueStored) {
    settings.push_back({kSectionVmaSyslog, kKeyWatchedFile, watched.Text()});
  }
  // A single WriteKeys call rather than one WriteKey per value: after a crash the file can't hold
  // a new message next to an old output end.
  if (m_IniFileCntl == nullptr || !m_IniFileCntl->WriteKeys(settings)) {
    Trace("Error : StoreResumeState(%s)", GetConfigName());
    return false;
  }
  for (const LastMsgSetting& value : values) {
    const char* section = nullptr;
    char* storage = nullptr;
    // The result needs no check here, because the first loop already accepted the same file and
    // index.
    LocateLastMsg(value.file, value.index, &section, &storage);
    CopyBounded(storage, kValue, value.value.c_str());
  }
  if (end.known()) s_OutputEnd = end;
  if (currentValueStored) s_WatchedFile = watched;
  return true;
}

// Returned by reference to the shared value, so a later StoreResumeState, ReadAllConf or ClearConf
// shows through it; copy it to compare before and after.
const OutputEnd& CVmLogConf::GetOutputEnd() const { return s_OutputEnd; }

const FileIdentity& CVmLogConf::GetWatchedFile() const { return s_WatchedFile; }

std::string CVmLogConf::ReadMetricsDir(const char* installDir) {
  // The path is built from the argument, not from s_InstallDir or the cached name, so this works
  // before any configuration is loaded. installDir must end with a slash.
  const std::string path = std::string(installDir != nullptr ? installDir : "") + kDataSubdir + kConfigBaseName;
  CIniFileCntl file(path.c_str());
  const char* value = file.ReadKey(kSectionCommon, kKeyMetricsDir);
  // ReadKey's shared buffer is copied into the returned string, so later reads can't change it. A
  // key that is present but empty gives an empty string; the default is used when ReadKey returns
  // null.
  return value != nullptr ? value : AgentPaths::kMetricsTextfileDir;
}

// ---------------------------------------------------------------- others

bool CVmLogConf::MakeTesrinSyslogName() {
  // Both names are put into memory before anything is written, so they are usable even when this
  // returns false. s_VarDir must be set first.
  JoinBounded(s_TesrinSyslogName[ROTATE_FILE], kName, {s_VarDir, kLogSubdir, kOutputRotatedName});
  JoinBounded(s_TesrinSyslogName[NEW_FILE], kName, {s_VarDir, kLogSubdir, kOutputName});
  static const char* const kKeys[] = {"TesrinOutputSyslogOLD", "TesrinOutputSyslog"};
  // These are two separate file changes, the rotated name first; when the second fails, the first
  // stays written.
  for (int index : {ROTATE_FILE, NEW_FILE}) {
    const char* name = s_TesrinSyslogName[index];
    if (m_IniFileCntl == nullptr || !m_IniFileCntl->WriteKey(kSectionTesrin, kKeys[index], name)) {
      Trace("Error : MakeTesrinSyslogName(%s)", name);
      return false;
    }
  }
  return true;
}

void CVmLogConf::SetBaseDirs(const char* installDir, const char* varDir) {
  // Sets memory only; nothing is written and names already cached are not rebuilt. Call it after
  // ClearConf, which would wipe both directories, and before the getters that derive names from
  // them. Null is stored as an empty text.
  CopyBounded(s_InstallDir, sizeof s_InstallDir, installDir != nullptr ? installDir : "");
  CopyBounded(s_VarDir, sizeof s_VarDir, varDir != nullptr ? varDir : "");
}

void CVmLogConf::ClearConf() {
  // The end marker is the row with size 0, so a real row must have a nonzero size. InstallDir and
  // VarDir are rows too, so the base directories are cleared along with the rest.
  for (const ConfKeyEntry* entry = ConfKeyTable; entry->size != 0; ++entry) std::memset(entry->value, 0, entry->size);
  // The cached names must go together with the directories they were built from, or the getters
  // would go on returning the old paths.
  s_ConfigName[0] = s_BackupName[0] = s_TempSyslogPath[0] = '\0';
  s_ReformName[0][0] = s_ReformName[1][0] = '\0';
  s_DrawvellKind = 0;
  s_OutputEnd = OutputEnd();
  s_WatchedFile = FileIdentity();
}

// With strict set, loading stops at the first key that can't be read and reports its row; rows
// before it have already been overwritten. Without strict, such rows are skipped and keep their
// values.
bool CVmLogConf::LoadConfTable(CIniFileCntl* file, bool strict, const ConfKeyEntry** failing) {
  for (const ConfKeyEntry* entry = ConfKeyTable; entry->size != 0; ++entry) {
    // text lies in ReadKey's shared buffer, so it has to be converted or copied before the next
    // pass reads another key. A null file acts as if every key were missing.
    const char* text = file != nullptr ? file->ReadKey(entry->section, entry->key) : nullptr;
    if (text == nullptr) {
      if (!strict) continue;
      if (failing != nullptr) *failing = entry;
      return false;
    }
    if (entry->type == CONF_TYPE_NUM) {
      *static_cast<uint32_t*>(entry->value) = ParseNumber(text);
    } else {
      StoreText(*entry, text);
    }
  }
  return true;
}

// Never fails: keys that can't be read keep their values.
bool CVmLogConf::ReadAllConf() {
  LoadConfTable(m_IniFileCntl, false, nullptr);
  // Unlike the table's rows, this value is not kept when its key is missing: ParseOutputEnd turns
  // null into a default OutputEnd.
  if (m_IniFileCntl != nullptr) s_OutputEnd = ParseOutputEnd(m_IniFileCntl->ReadKey(kSectionTesrin, kKeyOutputEnd));
  if (m_IniFileCntl != nullptr) {
    s_WatchedFile = FileIdentity::Parse(m_IniFileCntl->ReadKey(kSectionVmaSyslog, kKeyWatchedFile));
  }
  return true;
}

// Writes every key when the configuration file is missing or empty: the
// value in memory, else the default.
void CVmLogConf::MakeDefaultConf() {
  struct stat st;
  // A file with any content is left alone, even if keys are missing from it. WriteKey needs an
  // existing file, so a missing one has to be created empty beforehand.
  if (stat(GetConfigName(), &st) == 0 && st.st_size != 0) return;
  // Room for 15 digits, enough for the table's numeric defaults "5" and "1024".
  char number[16];
  for (const ConfKeyEntry* entry = ConfKeyTable; entry->size != 0; ++entry) {
    const bool isText = entry->type == CONF_TYPE_STR;
    const char* initial = entry->initial != nullptr ? entry->initial : "";
    const char* text = initial;
    // This applies to text rows; a number is written with its default whatever memory holds,
    // because 0 could be a real value or an unset one.
    if (isText && static_cast<char*>(entry->value)[0] != '\0') text = static_cast<char*>(entry->value);
    if (!isText) {
      std::snprintf(number, sizeof number, "%lu", std::strtoul(initial, nullptr, 10));
      text = number;
    }
    // A failed write skips just this row, leaving its value in memory as it was, and the remaining
    // rows are still tried.
    if (m_IniFileCntl == nullptr || !m_IniFileCntl->WriteKey(entry->section, entry->key, text)) continue;
    if (!isText) {
      *static_cast<uint32_t*>(entry->value) = ParseNumber(initial);
    } else if (text == initial) {
      // The test above compares pointers, not contents: it tells whether the default was chosen,
      // and when the text came from memory there is nothing to store.
      StoreText(*entry, initial);
    }
  }
}

// The newest rotated copy of the watched file: the entry of its directory
// whose name begins with the watched file's name (and is not equal to it),
// that is not compressed, and whose modification time is the latest; the
// last of equals wins. It is written to the configuration when it differs
// from the one known.
void CVmLogConf::SearchVmaSyslogOld() {
  // The known name is saved before the slot is cleared, as it is needed at the end to see whether
  // the copy changed.
  char previous[kName];
  CopyBounded(previous, sizeof previous, s_VmaSyslogName[ROTATE_FILE]);
  // Cleared up front so that every early return below leaves "no rotated copy" in memory; the key
  // in the file is not touched then.
  s_VmaSyslogName[ROTATE_FILE][0] = '\0';
  const char* watched = s_VmaSyslogName[NEW_FILE];
  const char* slash = std::strrchr(watched, '/');
  if (slash == nullptr) return;
  char dirPath[kName];
  // The size counts the terminator, so the copy ends just before the slash: for "/var/log/syslog"
  // the slash is at offset 8, the size is 9 and dirPath becomes "/var/log".
  CopyBounded(dirPath, static_cast<size_t>(slash - watched) + 1, watched);
  const char* baseName = slash + 1;
  const size_t baseLength = std::strlen(baseName);
  DIR* dir = opendir(dirPath);
  if (dir == nullptr) return;
  struct timespec best = {0, 0};
  char bestName[kName] = "";
  while (const struct dirent* entry = readdir(dir)) {
    // For a watched file "syslog", the entry "syslog.1" passes, while "syslog" itself ends at
    // baseLength and is skipped.
    if (std::strncmp(entry->d_name, baseName, baseLength) != 0 || entry->d_name[baseLength] == '\0') continue;
    if (IsCompressedName(entry->d_name)) continue;  // not readable as text
    char path[1024];
    std::snprintf(path, sizeof path, "%s/%s", dirPath, entry->d_name);
    struct stat st;
    // An entry that stat can't reach, for instance one removed since readdir returned it, is
    // passed over without ending the search.
    if (stat(path, &st) != 0 || IsEarlier(st.st_mtim, best)) continue;
    best = st.st_mtim;
    CopyBounded(bestName, sizeof bestName, entry->d_name);
  }
  closedir(dir);
  // best still holds its starting value when no entry qualified, so zero seconds serves as the
  // "nothing found" mark.
  if (best.tv_sec == 0) return;
  char found[kName];
  JoinBounded(found, sizeof found, {dirPath, "/", bestName});
  // Stored directly, since the setter below runs just for a changed name and an unchanged one must
  // be put back after the clearing above.
  CopyBounded(s_VmaSyslogName[ROTATE_FILE], kName, found);
  // Called every monitoring cycle: the file is rewritten only for a change.
  if (std::strcmp(found, previous) != 0) SetVmaSyslogName(found, ROTATE_FILE);
}
