// The output file, the valid-date bookmark and the forwarded-file cursors
// shared by the merge at start and the monitoring loop.
#include "ForwardedLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "CPutLog.h"
#include "CVmLogConf.h"
#include "CWatchVmLog.h"

namespace {

constexpr size_t kOutputBufferBytes = 64 * 1024;
constexpr off_t kTailWindowBytes = 64 * 1024;  // first look at a file's end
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

// The start of the line that ends at end (the offset after its line feed),
// searching backwards in windows that double until the file's start.
bool FindLineStart(FILE* in, off_t end, off_t* start) {
  for (off_t window = kTailWindowBytes;; window *= 2) {
    const off_t from = end - 1 > window ? end - 1 - window : 0;
    std::string bytes(static_cast<size_t>(end - 1 - from), '\0');
    if (fseeko(in, from, SEEK_SET) != 0 || std::fread(&bytes[0], 1, bytes.size(), in) != bytes.size()) return false;
    const size_t lineFeed = bytes.rfind('\n');
    if (lineFeed != std::string::npos) {
      *start = from + static_cast<off_t>(lineFeed) + 1;
      return true;
    }
    if (from == 0) {
      *start = 0;
      return true;
    }
  }
}

bool LastCompleteLine(const std::string& path, std::string* value) {
  value->clear();
  FILE* in = std::fopen(path.c_str(), "r");
  if (in == nullptr) return errno == ENOENT;
  bool ok = fseeko(in, 0, SEEK_END) == 0;
  off_t size = ok ? ftello(in) : -1;
  // The end of the last complete line: after the file's last line feed.
  off_t end = size;
  while (ok && end > 0) {
    const off_t from = end > kTailWindowBytes ? end - kTailWindowBytes : 0;
    std::string bytes(static_cast<size_t>(end - from), '\0');
    ok = fseeko(in, from, SEEK_SET) == 0 && std::fread(&bytes[0], 1, bytes.size(), in) == bytes.size();
    const size_t lineFeed = ok ? bytes.rfind('\n') : std::string::npos;
    if (lineFeed != std::string::npos) {
      end = from + static_cast<off_t>(lineFeed) + 1;
      break;
    }
    end = from;
  }
  // Blank lines identify nothing: the last line with text is remembered.
  while (ok && end > 0 && value->empty()) {
    off_t start = 0;
    RecordLine line;
    ok = FindLineStart(in, end, &start) && fseeko(in, start, SEEK_SET) == 0;
    RecordReader reader(in, start);
    if (ok && reader.Next(&line) && !WithoutLineEnd(line.text).empty()) *value = LastMsgValue(line.start, line.text);
    end = start;
  }
  ok = ok && std::ferror(in) == 0;
  std::fclose(in);
  return ok;
}

void Cursor::Take(const RecordLine& line) {
  size_t length = line.text.size();
  while (length > 0 && IsLineEnd(line.text[length - 1])) --length;
  if (length == 0) return;
  start_ = line.start;
  // Only the part a last-message value can hold is kept.
  text_.assign(line.text, 0, std::min(length, kLastMsgValueChars));
  moved_ = true;
  taken_ = true;
}

std::string Cursor::Value() const { return taken_ ? LastMsgValue(start_, text_) : resumed_; }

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
  // glibc takes no size without a buffer: the buffer is the writer's.
  if (!buffer_) buffer_.reset(new char[kOutputBufferBytes]);
  std::setvbuf(file_, buffer_.get(), _IOFBF, kOutputBufferBytes);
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
