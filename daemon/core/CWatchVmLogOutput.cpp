// The agent syslog output file's rotation, and the last-message values of
// the daemon's files.
//
// RotateChk keeps one previous generation ("<current>.1") once the current
// output file reaches its size limit. SaveLastMsg takes a file's last line,
// whole and with the offset at which it begins, as a last-message value;
// CutNewLine removes a record's line end. Writing records is the callers' job.
#include "CWatchVmLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "CPutLog.h"
#include "CVmLogConf.h"
#include "RecordLine.h"
#include "TextUtil.h"

namespace {

constexpr off_t kRotateUnitBytes = 1000;      // TesrinRotateSize counts in these
constexpr int32_t kDefaultRotateSize = 1024;  // used for a size setting of 0 or less
constexpr off_t kSaveWindowBytes = 10000;     // read back from the end per step

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

enum class ScanResult { kFound, kSeekFailed, kTellFailed, kReadFailed };

// The offset at which the last line of in begins: just after the last line
// feed that is not the file's final byte, or 0. Reads back from the end one
// window at a time, so a line longer than a window is still found whole.
// On failure errno tells the system's reason.
ScanResult FindLastLineStart(FILE* in, off_t* start) {
  if (fseeko(in, 0, SEEK_END) != 0) return ScanResult::kSeekFailed;
  const off_t size = ftello(in);
  if (size < 0) return ScanResult::kTellFailed;
  char window[kSaveWindowBytes];
  for (off_t end = size; end > 0;) {
    const off_t from = end > kSaveWindowBytes ? end - kSaveWindowBytes : 0;
    if (fseeko(in, from, SEEK_SET) != 0) return ScanResult::kSeekFailed;
    const size_t wanted = static_cast<size_t>(end - from);
    size_t got = std::fread(window, 1, wanted, in);
    if (got < wanted && std::ferror(in)) return ScanResult::kReadFailed;
    if (end == size && got == wanted && window[got - 1] == '\n') --got;  // ends the last line
    for (size_t i = got; i > 0; --i) {
      if (window[i - 1] == '\n') {
        *start = from + static_cast<off_t>(i);
        return ScanResult::kFound;
      }
    }
    end = from;
  }
  *start = 0;
  return ScanResult::kFound;
}

// "[0x<start>]" and the text, cut to size - 1 characters, without line end.
void ComposeLastMsgValue(off_t start, const std::string& text, char* buffer, size_t size) {
  const int used = std::snprintf(buffer, size, "[0x%llx]", static_cast<unsigned long long>(start));
  if (used >= 0 && static_cast<size_t>(used) < size) CopyBounded(buffer + used, size - used, text.c_str());
  CWatchVmLog::CutNewLine(buffer);
}

}  // namespace

// A setting of 0 or less (an unreadable number reads as 0) would rotate
// after every record and so keep only the last one; the default limit is
// used instead.
OutputOwner CWatchVmLog::AsOutputOwner() {
  return {[this] { return RotateLimitBytes(); }, [this](FILE* file) { return RotateChk(file); }, &m_Figures};
}

off_t CWatchVmLog::RotateLimitBytes() const {
  const int32_t setting = m_VmLogConf != nullptr ? m_VmLogConf->GetTesrinRotateSize() : 0;
  return static_cast<off_t>(setting > 0 ? setting : kDefaultRotateSize) * kRotateUnitBytes;
}

// 1 when the current output file reached its limit and became the previous
// generation (file closed; the caller opens the current name anew), 0 when
// no rotation is due or the names are missing (traced), -1 when the renaming
// failed (file closed, traced). The old previous generation is deleted first;
// a given file is flushed to the storage device before it is renamed.
int CWatchVmLog::RotateChk(FILE* file) {
  const char* current = m_VmLogConf != nullptr ? m_VmLogConf->GetTesrinSyslogName(NEW_FILE) : nullptr;
  if (current == nullptr) {
    m_PutLog->WriteLog("Get File name error (GetTesrinSyslogName(NEW_FILE))");
    return 0;
  }
  struct stat status;
  if (stat(current, &status) != 0 || status.st_size < RotateLimitBytes()) return 0;
  const char* previous = m_VmLogConf->GetTesrinSyslogName(ROTATE_FILE);
  if (previous == nullptr) {
    m_PutLog->WriteLog("Get File name error (GetTesrinSyslogName(ROTATE_FILE))");
    return 0;
  }
  unlink(previous);  // missing is fine; one still there is replaced by the rename or makes it fail
  if (file != nullptr) {
    // What was written reaches the device before the file changes its name:
    // a resume point stored for it must never outlive it.
    std::fflush(file);
    fsync(fileno(file));
    std::fclose(file);
  }
  if (rename(current, previous) != 0) {
    m_PutLog->WriteLog("Rename error (RotateChk())");
    return -1;
  }
  return 1;
}

// Puts the file's last line as "[0x<offset>]<text>" into buffer: the offset
// of the line's first byte in the whole file and as much of the line as
// fits, without its line end. An empty file gives "[0x0]". True also for a
// missing file, with buffer unchanged (traced as information); false when
// the file can't be opened, positioned or read (traced).
bool CWatchVmLog::SaveLastMsg(const char* path, char* buffer, size_t size) {
  if (path == nullptr || buffer == nullptr || size == 0) return false;
  struct stat status;
  if (stat(path, &status) != 0) {
    m_PutLog->WriteLog("Infomation : %s (%s)", path, std::strerror(errno));
    return true;
  }
  // A device or a pipe has no last record, and reading one may never end.
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) {
    m_PutLog->WriteLog("Infomation : %s (%s)", path, std::strerror(EINVAL));
    return true;
  }
  FileHandle in(std::fopen(path, "r"));
  if (in == nullptr) {
    m_PutLog->WriteLog("File open error(SaveLastMsg) : %s (%s)", path, std::strerror(errno));
    return false;
  }
  off_t lineStart = 0;
  ScanResult scan = FindLastLineStart(in.get(), &lineStart);
  if (scan == ScanResult::kFound && fseeko(in.get(), lineStart, SEEK_SET) != 0) scan = ScanResult::kSeekFailed;
  if (scan == ScanResult::kSeekFailed) {
    m_PutLog->WriteLog("Seek error(SaveLastMsg) : %s (%s)", path, std::strerror(errno));
    return false;
  }
  if (scan == ScanResult::kTellFailed) {
    m_PutLog->WriteLog("Ftell error(SaveLastMsg) : %s", path);
    return false;
  }
  RecordReader reader(in.get(), lineStart);
  RecordLine line, last;
  while (scan == ScanResult::kFound && reader.Next(&line)) std::swap(last, line);
  if (scan == ScanResult::kReadFailed || std::ferror(in.get())) {
    m_PutLog->WriteLog("File fgets error(SaveLastMsg) : %s (%s)", path, std::strerror(errno));
    return false;
  }
  ComposeLastMsgValue(last.start, last.text, buffer, size);
  return true;
}

// Removes trailing carriage returns and line feeds, never the first
// character (a record of one line feed stays as it is). Returns buffer;
// null stays null.
char* CWatchVmLog::CutNewLine(char* buffer) {
  if (buffer == nullptr) return nullptr;
  for (size_t length = std::strlen(buffer); length > 1; --length) {
    char& last = buffer[length - 1];
    if (last != '\r' && last != '\n') break;
    last = '\0';
  }
  return buffer;
}
