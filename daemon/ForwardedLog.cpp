// The output file, the valid-date bookmark and the forwarded-file cursors
// shared by the merge at start and the monitoring loop.
#include "ForwardedLog.h"

#include <fcntl.h>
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
constexpr mode_t kOutputMode = 0644;  // less the file-creation mask, as "a+" does
constexpr off_t kTailWindowBytes = 64 * 1024;  // first look at a file's end
constexpr off_t kRotateUnitBytes = 1000;

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

std::string WithoutLineEnd(const std::string& record) {
  size_t length = record.size();
  while (length > 0 && IsLineEnd(record[length - 1])) --length;
  return record.substr(0, length);
}

}  // namespace

void AddBookmark(const Bookmark& bookmark, std::vector<LastMsgSetting>* values) {
  if (bookmark.offset < 0) values->push_back({LastMsgOf::kVmaSyslog, KEY_DATE_VALID, ""});
  if (bookmark.offset >= 0 && !bookmark.text.empty()) {
    values->push_back({LastMsgOf::kVmaSyslog, KEY_DATE_VALID, LastMsgValue(bookmark.offset, bookmark.text)});
  }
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
  if (fd_ >= 0) Abandon();
}

static const char* OutputName(const CVmLogConf& conf) {
  const char* name = conf.GetTesrinSyslogName(NEW_FILE);
  return name != nullptr ? name : "";
}

void OutputWriter::TraceWriteError(int error) const {
  trace_.WriteLog(messages_.writeError, OutputName(conf_), std::strerror(error));
}

bool OutputWriter::Open() {
  const char* name = conf_.GetTesrinSyslogName(NEW_FILE);
  fd_ = name != nullptr ? open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kOutputMode) : -1;
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) {
    trace_.WriteLog(messages_.openError, OutputName(conf_), std::strerror(errno));
    CloseFile();
    return false;
  }
  buffer_.reserve(kOutputBufferBytes);
  size_ = st.st_size;
  inode_ = st.st_ino;
  limit_ = static_cast<off_t>(conf_.GetTesrinRotateSize()) * kRotateUnitBytes;
  return true;
}

void OutputWriter::CloseFile() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  buffer_.clear();
}

bool OutputWriter::Write(const std::string& record) {
  buffer_ += record;
  size_ += static_cast<off_t>(record.size());
  if (buffer_.size() >= kOutputBufferBytes && !WriteBuffer()) return false;
  return size_ < limit_ || RotateWhenDue();
}

// The buffered records to the file; false (traced) when a write fails.
bool OutputWriter::WriteBuffer() {
  size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      TraceWriteError(n < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  buffer_.clear();
  return true;
}

// Everything written and on the storage device; end_ says where it ends.
bool OutputWriter::Sync() {
  if (!WriteBuffer()) return false;
  struct stat st;
  if (fsync(fd_) != 0 || fstat(fd_, &st) != 0) {
    TraceWriteError(errno);
    return false;
  }
  end_.size = st.st_size;
  end_.inode = st.st_ino;
  return true;
}

// The file reached its limit: durable, its resume state stored, it is
// rotated and a new one opened.
bool OutputWriter::RotateWhenDue() {
  if (!Sync() || (commit_ && !commit_(end_))) return false;
  close(fd_);
  fd_ = -1;
  const int rotated = watch_.RotateChk(nullptr);
  if (rotated < 0) {
    const char* previous = conf_.GetTesrinSyslogName(ROTATE_FILE);
    trace_.WriteLog(messages_.rotateError, previous != nullptr ? previous : "");
    return false;
  }
  // Not rotated (the file on disk may be shorter than counted): Open counts anew.
  return Open();
}

bool OutputWriter::Finish() {
  if (fd_ < 0) return true;
  const bool synced = Sync();
  const bool closed = close(fd_) == 0;
  if (synced && !closed) TraceWriteError(errno);
  fd_ = -1;
  return synced && closed;
}

void OutputWriter::Abandon() {
  CloseFile();
  CutOutputToStoredEnd(conf_, trace_);
}

namespace {

// Cuts the file at path to size when it is longer; false (traced) on failure.
bool CutFile(const char* path, off_t fileSize, off_t size, CPutLog& trace) {
  if (fileSize <= size) return true;
  if (truncate(path, size) != 0) {
    trace.WriteLog("Truncate error : %s (%s)", path, std::strerror(errno));
    return false;
  }
  trace.WriteLog("Output cut back to where the resume points were stored : %s (%lld bytes cut)", path,
                 static_cast<long long>(fileSize - size));
  return true;
}

}  // namespace

bool CutOutputToStoredEnd(CVmLogConf& conf, CPutLog& trace) {
  const OutputEnd& end = conf.GetOutputEnd();
  const char* current = conf.GetTesrinSyslogName(NEW_FILE);
  const char* previous = conf.GetTesrinSyslogName(ROTATE_FILE);
  if (!end.known() || current == nullptr) return true;
  struct stat st;
  if (stat(current, &st) == 0 && static_cast<uint64_t>(st.st_ino) == end.inode) {
    return CutFile(current, st.st_size, static_cast<off_t>(end.size), trace);
  }
  if (previous == nullptr || stat(previous, &st) != 0 || static_cast<uint64_t>(st.st_ino) != end.inode) return true;
  if (!CutFile(previous, st.st_size, static_cast<off_t>(end.size), trace)) return false;
  return stat(current, &st) != 0 || CutFile(current, st.st_size, 0, trace);
}

bool CurrentOutputEnd(CVmLogConf& conf, OutputEnd* end) {
  const char* name = conf.GetTesrinSyslogName(NEW_FILE);
  const int fd = name != nullptr ? open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kOutputMode) : -1;
  struct stat st;
  const bool ok = fd >= 0 && fstat(fd, &st) == 0;
  if (fd >= 0) close(fd);
  if (!ok) return false;
  end->size = st.st_size;
  end->inode = st.st_ino;
  return true;
}
