// The judging and repair of the stored last-message values: a value that
// is not one is taken from the backup, rebuilt from what the configuration
// still holds, or dropped; the following state of the forwarded syslog is
// taken whole from the backup where it still stands.
#include "CVmLogConf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "CIniFileCntl.h"
#include "CVmLogConfValues.h"
#include "LastMsgValue.h"
#include "SyslogMessage.h"

using namespace vmlogconf;

// Every stored last-message value must be one: a value that is not (a hand
// edit, a damaged line) is taken from the backup when the backup's is one,
// else dropped with a warning. A dropped value of a forwarded syslog file
// is replaced by the file's last complete line, as at a first start, so
// that the file is never copied again from its beginning.
void CVmLogConf::RepairLastMsgValues() {
  RestoreFollowingStateFromBackup();
  static const struct {
    LastMsgOf file;
    const char* section;
  } kFiles[] = {{LastMsgOf::kHypervisor, kSectionVmkernel},
                {LastMsgOf::kVmaSyslog, kSectionVmaSyslog},
                {LastMsgOf::kTesrinSyslog, kSectionTesrin}};
  for (const auto& file : kFiles) {
    const int last = file.file == LastMsgOf::kVmaSyslog ? KEY_DATE_VALID : NEW_FILE;
    for (int index = ROTATE_FILE; index <= last; ++index) {
      char key[kName];
      std::snprintf(key, sizeof key, "[%s]%s", file.section, kPairKeys[index]);
      RepairLastMsgValue(file.file, index, key);
    }
  }
}

namespace {

// The values that say where following the forwarded syslog stands: its
// resume points and bookmark, and the output's last records.
const struct {
  LastMsgOf file;
  const char* section;
  int index;
} kFollowingValues[] = {{LastMsgOf::kVmaSyslog, kSectionVmaSyslog, ROTATE_FILE},
                        {LastMsgOf::kVmaSyslog, kSectionVmaSyslog, NEW_FILE},
                        {LastMsgOf::kVmaSyslog, kSectionVmaSyslog, KEY_DATE_VALID},
                        {LastMsgOf::kTesrinSyslog, kSectionTesrin, ROTATE_FILE},
                        {LastMsgOf::kTesrinSyslog, kSectionTesrin, NEW_FILE}};

bool IsUsableLastMsg(const char* value) {
  off_t offset = 0;
  std::string text;
  return value != nullptr && (value[0] == '\0' || ParseLastMsgValue(value, &offset, &text));
}

constexpr char kNotTakenTrace[] = "The following state of backup config is not taken. Because %s";
constexpr char kOutputEndGone[] = "its output end is in neither output file.";
constexpr char kForwardedRecordGone[] = "its forwarded syslog record is in neither forwarded syslog file.";

// bytes->size() bytes of the file at offset; false when it ends before.
bool ReadExactlyAt(int fd, std::string* bytes, off_t offset) {
  size_t done = 0;
  while (done < bytes->size()) {
    const ssize_t n = pread(fd, &(*bytes)[done], bytes->size() - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Whether the record of a last-message value stands at its offset in the
// file at path: the bytes there begin with the value's text.
bool RecordStandsIn(const char* path, const char* value) {
  off_t offset = 0;
  std::string text;
  if (path == nullptr || path[0] == '\0' || !ParseLastMsgValue(value, &offset, &text)) return false;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  std::string found(text.size(), '\0');
  const bool stands = fstat(fd, &st) == 0 && offset < st.st_size && ReadExactlyAt(fd, &found, offset) && found == text;
  close(fd);
  return stands;
}

bool BornAfter(const FileIdentity& file, const struct timespec& moment) {
  if (!file.bornKnown) return false;
  return file.bornSeconds > moment.tv_sec ||
         (file.bornSeconds == moment.tv_sec && file.bornNanoseconds > static_cast<uint32_t>(moment.tv_nsec));
}

// Whether the output can be cut back to the end a backup names: one of its
// two generations is the file of that end -- its inode, and not born after
// the backup was taken (a later file may get the inode of a removed one) --
// at least that long, and holding the backup's last output record where
// the backup says. After two rotations neither generation is.
bool OutputEndStands(const OutputEnd& end, const std::string& lastOutput, const struct timespec& backupTaken) {
  for (int index : {NEW_FILE, ROTATE_FILE}) {
    const char* name = s_TesrinSyslogName[index];
    struct stat st;
    if (name[0] == '\0' || stat(name, &st) != 0 || static_cast<uint64_t>(st.st_ino) != end.inode) continue;
    if (BornAfter(IdentityOf(name), backupTaken) || st.st_size < end.size) return false;
    off_t offset = 0;
    std::string text;
    const bool nothingToFind = !ParseLastMsgValue(lastOutput.c_str(), &offset, &text) || text.empty();
    return nothingToFind || (offset < end.size && RecordStandsIn(name, lastOutput.c_str()));
  }
  return false;
}

const std::string& ValueOf(const std::vector<LastMsgSetting>& values, LastMsgOf file, int index) {
  static const std::string none;
  for (const LastMsgSetting& value : values) {
    if (value.file == file && value.index == index) return value.value;
  }
  return none;
}

}  // namespace

// The backup is older than the configuration: one of its resume points
// alone would read again what the output already holds. When a following
// value is unusable and the backup holds a whole following state (every
// value usable, and the output's end then), that state is taken whole; the
// output is then cut back to its end before anything is read, so that no
// record is lost or doubled. A state whose end can't be cut back to (the
// output rotated twice since), or whose forwarded record is in neither
// forwarded file (what came after it could not be read again), is not
// taken: the values are then repaired one by one.
void CVmLogConf::RestoreFollowingStateFromBackup() {
  bool anyUnusable = false;
  for (const auto& value : kFollowingValues) {
    const char* section = nullptr;
    char* storage = nullptr;
    LocateLastMsg(value.file, value.index, &section, &storage);
    anyUnusable = anyUnusable || !IsUsableLastMsg(storage);
  }
  if (!anyUnusable || m_IniFileCntl_bak == nullptr) return;
  const OutputEnd backupEnd = ParseOutputEnd(m_IniFileCntl_bak->ReadKey(kSectionTesrin, kKeyOutputEnd));
  if (!backupEnd.known()) return;
  std::vector<LastMsgSetting> values;
  for (const auto& value : kFollowingValues) {
    const char* backup = m_IniFileCntl_bak->ReadKey(value.section, kPairKeys[value.index]);
    if (!IsUsableLastMsg(backup)) return;
    values.push_back({value.file, value.index, backup});
  }
  if (!BackupStateStands(values, backupEnd)) return;
  for (const auto& value : kFollowingValues) {
    const char* section = nullptr;
    char* storage = nullptr;
    LocateLastMsg(value.file, value.index, &section, &storage);
    if (IsUsableLastMsg(storage)) continue;
    char message[kValue];
    std::snprintf(message, sizeof message,
                  "The remembered value [%s]%s of Quorvand.conf was unusable. It is recovered from backup config.",
                  value.section, kPairKeys[value.index]);
    PutSyslogMessage(SYSLOG_ID_QUORVAND, LEVEL_WARN, EVENT_CODE_QUORVAND, 1, message);
    Trace("%s", message);
  }
  Trace("%s", "The following state of Quorvand.conf is taken whole from backup config.");
  StoreResumeState(values, backupEnd,
                   FileIdentity::Parse(m_IniFileCntl_bak->ReadKey(kSectionVmaSyslog, kKeyWatchedFile)));
}

// Whether the backup's following state can be taken whole: the output can
// be cut back to its end, and the forwarded files still hold the record it
// resumes after (or it remembers none). Traced when not.
bool CVmLogConf::BackupStateStands(const std::vector<LastMsgSetting>& values, const OutputEnd& end) {
  struct stat st;
  const struct timespec taken = stat(s_BackupName, &st) == 0 ? st.st_mtim : timespec{0, 0};
  if (!OutputEndStands(end, ValueOf(values, LastMsgOf::kTesrinSyslog, NEW_FILE), taken)) {
    Trace(kNotTakenTrace, kOutputEndGone);
    return false;
  }
  const std::string& forwarded = ValueOf(values, LastMsgOf::kVmaSyslog, NEW_FILE);
  if (!forwarded.empty() && !RecordStandsIn(s_VmaSyslogName[NEW_FILE], forwarded.c_str()) &&
      !RecordStandsIn(GetVmaSyslogName(ROTATE_FILE), forwarded.c_str())) {
    Trace(kNotTakenTrace, kForwardedRecordGone);
    return false;
  }
  return true;
}

// A forwarded file's resume point rebuilt from what the configuration still
// holds, never from the backup, which is older than the output. The
// current file resumes as if its last record read were the bookmark (the
// last record copied with a valid stamp): after it where the file or its
// rotated copy holds it, else from the start of a file that no longer
// does (truncated, replaced or rotated since). The rotated copy takes the
// bookmark where it holds it. Without a bookmark, a file is remembered at
// its last complete line, as at a first start.
CVmLogConf::Repair CVmLogConf::RepairForwardedValue(int index) {
  const char* bookmark = s_VmaSyslogLastMsg[KEY_DATE_VALID];
  const std::string copy = GetVmaSyslogName(ROTATE_FILE);
  const std::string own = index == NEW_FILE ? s_VmaSyslogName[NEW_FILE] : copy;
  off_t offset = 0;
  std::string text;
  const bool haveBookmark = ParseLastMsgValue(bookmark, &offset, &text) && !text.empty();
  Repair repair;
  if (haveBookmark && (index == NEW_FILE || RecordStandsIn(own.c_str(), bookmark))) {
    repair.source = RepairSource::kBookmark;
    repair.value = bookmark;
    // The file it was read from, where one holds it; else the one stored.
    if (RecordStandsIn(own.c_str(), bookmark)) {
      repair.watched = IdentityOf(own);
    } else {
      repair.watched = RecordStandsIn(copy.c_str(), bookmark) ? IdentityOf(copy) : s_WatchedFile;
    }
    return repair;
  }
  if (!own.empty() && !LastCompleteLine(own, &repair.value)) repair.value.clear();
  repair.watched = IdentityOf(own);
  return repair;
}

// One value of RepairLastMsgValues; true when it is usable or was repaired.
// A value of a forwarded file is rebuilt (RepairForwardedValue); any other
// is taken from the backup when the backup's is usable, else dropped.
bool CVmLogConf::RepairLastMsgValue(LastMsgOf file, int index, const char* key) {
  const char* section = nullptr;
  char* storage = nullptr;
  LocateLastMsg(file, index, &section, &storage);
  if (IsUsableLastMsg(storage)) return true;
  Repair repair;
  if (file == LastMsgOf::kVmaSyslog && index != KEY_DATE_VALID) {
    repair = RepairForwardedValue(index);
  } else if (m_IniFileCntl_bak != nullptr) {
    const char* backup = m_IniFileCntl_bak->ReadKey(section, kPairKeys[index]);
    if (IsUsableLastMsg(backup)) {
      repair.source = RepairSource::kBackup;
      repair.value = backup;
    }
  }
  static const char* const kHow[] = {"It is recovered from backup config.",
                                     "It is recovered from [VmaSysLog]LastRecordSysValid.", "It is dropped."};
  char message[kValue];
  std::snprintf(message, sizeof message, "The remembered value %s of Quorvand.conf was unusable. %s", key,
                kHow[static_cast<int>(repair.source)]);
  PutSyslogMessage(SYSLOG_ID_QUORVAND, LEVEL_WARN, EVENT_CODE_QUORVAND, 1, message);
  Trace("%s", message);
  return StoreResumeState({{file, index, repair.value}}, OutputEnd(), repair.watched);
}
