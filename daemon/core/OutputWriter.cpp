// The agent syslog output file as the merge at start and the monitoring
// loop write it.
#include "OutputWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <utility>

#include "CPutLog.h"
#include "CVmLogConf.h"

namespace {

constexpr size_t kOutputBufferBytes = 1024 * 1024;
constexpr mode_t kOutputMode = 0644;  // less the file-creation mask, as "a+" does

const char* OutputName(const CVmLogConf& conf) {
  const char* name = conf.GetTesrinSyslogName(NEW_FILE);
  return name != nullptr ? name : "";
}

}  // namespace

OutputWriter::OutputWriter(OutputOwner owner, CVmLogConf& conf, CPutLog& trace, const OutputMessages& messages)
    : owner_(std::move(owner)), conf_(conf), trace_(trace), messages_(messages) {}

OutputWriter::~OutputWriter() {
  if (fd_ >= 0) Abandon();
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
  openedSize_ = st.st_size;
  inode_ = st.st_ino;
  limit_ = owner_.rotateLimitBytes();
  return true;
}

void OutputWriter::CloseFile() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  buffer_.clear();
}

bool OutputWriter::Write(const char* record, size_t size) {
  buffer_.append(record, size);
  size_ += static_cast<off_t>(size);
  ++unsyncedRecords_;
  unsyncedBytes_ += size;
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
  // Only records on the storage device count as copied.
  QuorvandFigures& figures = *owner_.figures;
  figures.recordsCopied += unsyncedRecords_;
  figures.bytesCopied += unsyncedBytes_;
  unsyncedRecords_ = unsyncedBytes_ = 0;
  return true;
}

// The file reached its limit: durable, its resume state stored, it is
// rotated and a new one opened.
bool OutputWriter::RotateWhenDue() {
  if (!Sync() || (commit_ && !commit_(end_))) return false;
  close(fd_);
  fd_ = -1;
  const int rotated = owner_.rotateChk(nullptr);
  if (rotated == 1) ++owner_.figures->outputRotations;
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
  unsyncedRecords_ = unsyncedBytes_ = 0;  // cut back: never copied
  CutOwnFile();
  CloseFile();
  openedSize_ = -1;
  CutOutputToStoredEnd(conf_, trace_);
}

namespace {

void TraceCutBack(CPutLog& trace, const char* path, off_t bytes) {
  trace.WriteLog("Output cut back to where the resume points were stored : %s (%lld bytes cut)", path,
                 static_cast<long long>(bytes));
}

// Cuts the file at path to size when it is longer; false (traced) on failure.
bool CutFile(const char* path, off_t fileSize, off_t size, CPutLog& trace) {
  if (fileSize <= size) return true;
  if (truncate(path, size) != 0) {
    trace.WriteLog("Truncate error : %s (%s)", path, std::strerror(errno));
    return false;
  }
  TraceCutBack(trace, path, fileSize - size);
  return true;
}

}  // namespace

// The file this writer opened, back to its size then: nothing it wrote
// since was stored. The file is found by its descriptor while open, else by
// its name when that still names it.
void OutputWriter::CutOwnFile() {
  if (openedSize_ < 0) return;
  const char* name = OutputName(conf_);
  struct stat st;
  off_t size = -1;
  if (fd_ >= 0) {
    if (fstat(fd_, &st) == 0) size = st.st_size;
  } else if (stat(name, &st) == 0 && static_cast<uint64_t>(st.st_ino) == inode_) {
    size = st.st_size;
  }
  if (size <= openedSize_) return;
  const bool cut = fd_ >= 0 ? ftruncate(fd_, openedSize_) == 0 : truncate(name, openedSize_) == 0;
  if (!cut) {
    trace_.WriteLog("Truncate error : %s (%s)", name, std::strerror(errno));
    return;
  }
  TraceCutBack(trace_, name, size - openedSize_);
}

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
