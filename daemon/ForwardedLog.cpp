// The output file, the valid-date bookmark and the forwarded-file cursors
// shared by the merge at start and the monitoring loop.
#include "ForwardedLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "CPutLog.h"
#include "CVmLogConf.h"
#include "CWatchVmLog.h"

namespace {

constexpr size_t kOutputBufferBytes = 64 * 1024;
constexpr off_t kRotateUnitBytes = 1000;

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

std::string WithoutLineEnd(const std::string& record) {
  size_t length = record.size();
  while (length > 0 && IsLineEnd(record[length - 1])) --length;
  return record.substr(0, length);
}

}  // namespace

std::string LastMsgValue(off_t offset, const std::string& record) {
  char head[32];
  std::snprintf(head, sizeof head, "[0x%" PRIx64 "]", static_cast<uint64_t>(offset));
  // The configuration holds text: a zero byte ends the record there.
  std::string value = head + std::string(WithoutLineEnd(record).c_str());
  if (value.size() > kLastMsgValueChars) value.resize(kLastMsgValueChars);
  return value;
}

bool StoreBookmark(CVmLogConf* conf, const Bookmark& bookmark) {
  if (bookmark.offset < 0) return conf->SetVmaSyslogLastMsg("", KEY_DATE_VALID);
  if (bookmark.text.empty()) return true;
  return conf->SetVmaSyslogLastMsg(LastMsgValue(bookmark.offset, bookmark.text).c_str(), KEY_DATE_VALID);
}

void Cursor::Take(const RecordLine& line) {
  if (WithoutLineEnd(line.text).empty()) return;
  value = LastMsgValue(line.start, line.text);
  moved = true;
}

OutputWriter::OutputWriter(CWatchVmLog& watch, CVmLogConf& conf, CPutLog& trace, const OutputMessages& messages)
    : watch_(watch), conf_(conf), trace_(trace), messages_(messages) {}

OutputWriter::~OutputWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

bool OutputWriter::Open() {
  const char* name = conf_.GetTesrinSyslogName(NEW_FILE);
  file_ = name != nullptr ? std::fopen(name, "a+") : nullptr;
  struct stat st;
  if (file_ == nullptr || fstat(fileno(file_), &st) != 0) {
    trace_.WriteLog(messages_.openError, name != nullptr ? name : "", std::strerror(errno));
    return false;
  }
  std::setvbuf(file_, nullptr, _IOFBF, kOutputBufferBytes);
  size_ = st.st_size;
  limit_ = static_cast<off_t>(conf_.GetTesrinRotateSize()) * kRotateUnitBytes;
  return true;
}

bool OutputWriter::Write(const std::string& record) {
  if (std::fwrite(record.data(), 1, record.size(), file_) != record.size()) {
    trace_.WriteLog(messages_.writeError, conf_.GetTesrinSyslogName(NEW_FILE), std::strerror(errno));
    return false;
  }
  size_ += static_cast<off_t>(record.size());
  return size_ < limit_ || RotateWhenDue();
}

// The file reached its limit: flushed, it is rotated and a new one opened.
bool OutputWriter::RotateWhenDue() {
  if (std::fflush(file_) != 0) {
    trace_.WriteLog(messages_.writeError, conf_.GetTesrinSyslogName(NEW_FILE), std::strerror(errno));
    return false;
  }
  const int rotated = watch_.RotateChk(file_);
  if (rotated == 0) {
    // Not rotated (the file on disk may be shorter than counted): count anew.
    struct stat st;
    if (fstat(fileno(file_), &st) == 0) size_ = st.st_size;
    return true;
  }
  file_ = nullptr;  // closed by the rotation
  if (rotated < 0) {
    const char* previous = conf_.GetTesrinSyslogName(ROTATE_FILE);
    trace_.WriteLog(messages_.rotateError, previous != nullptr ? previous : "");
    return false;
  }
  return Open();
}

bool OutputWriter::Finish() {
  if (file_ == nullptr) return true;
  const bool flushed = std::fflush(file_) == 0 && fsync(fileno(file_)) == 0;
  const int savedErrno = errno;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (flushed && closed) return true;
  trace_.WriteLog(messages_.writeError, conf_.GetTesrinSyslogName(NEW_FILE),
                  std::strerror(flushed ? errno : savedErrno));
  return false;
}
