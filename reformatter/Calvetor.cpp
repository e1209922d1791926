// Calvetor, the vmkernel log reformatter: command line and the file run.
//
// The input is streamed through blocks that are allocated once: a read
// block that hands out whole lines in place (it grows only for a line longer
// than itself) and a write block that collects formatted lines. The last
// formatted line always waits in the write block until the next line or the
// end of the input decides whether it is written, so memory does not depend
// on the size of the file and formatting allocates nothing. Once the write
// block fills for the first time, a second one is allocated and a thread
// writes each full block while the other one fills; without that thread or
// block, full blocks are written in place. Either way the output receives
// the same bytes, and a failed write is told before any later failure, as
// when every block is written in place.
#include "Calvetor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "ReformatterLimits.h"
#include "WriteBehind.h"

void* (*gReallocate)(void* block, size_t bytes) = std::realloc;

namespace {

using ReformatterLimits::kMaxAddedBytes;

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }  // the output's close is checked where it succeeded
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

enum class Status { kOk, kEnd, kNoMemory, kReadError, kWriteError };

// Memory from gReallocate, released by its owner.
class Block {
 public:
  Block() = default;
  ~Block() { std::free(data_); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  char* data() const { return data_; }
  size_t size() const { return size_; }
  void swap(Block& other) {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
  }
  // Resizes to at least minimum bytes (doubling when that is more); keeps the
  // contents. False with errno set when the memory is not available.
  bool growTo(size_t minimum) {
    size_t bytes = size_ > SIZE_MAX / 2 ? SIZE_MAX : size_ * 2;
    if (bytes < minimum) bytes = minimum;
    void* moved = gReallocate(data_, bytes);
    if (moved == nullptr) {
      errno = ENOMEM;
      return false;
    }
    data_ = static_cast<char*>(moved);
    size_ = bytes;
    return true;
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

// Hands out the input's lines, each with its line feed when it has one.
class LineReader {
 public:
  explicit LineReader(FILE* file) : file_(file) {}
  bool allocate(size_t bytes) { return block_.growTo(bytes); }

  // kOk with the next line (valid until the next call), kEnd at the end of
  // the input, kReadError (errno set) when reading failed, kNoMemory when a
  // long line does not fit.
  Status nextLine(const char** line, size_t* length);

 private:
  bool makeRoom();
  void readMore();
  size_t takeLine(size_t stop, const char** line);

  FILE* file_;
  Block block_;
  size_t begin_ = 0;    // start of the next line
  size_t scanned_ = 0;  // bytes before this index hold no line feed of the next line
  size_t end_ = 0;      // end of the data read
  bool atEnd_ = false;
  int readErrno_ = 0;
};

size_t LineReader::takeLine(size_t stop, const char** line) {
  *line = block_.data() + begin_;
  const size_t length = stop - begin_;
  begin_ = scanned_ = stop;
  return length;
}

Status LineReader::nextLine(const char** line, size_t* length) {
  for (;;) {
    const char* base = block_.data();
    const void* feed = std::memchr(base + scanned_, '\n', end_ - scanned_);
    if (feed != nullptr) {
      *length = takeLine(static_cast<size_t>(static_cast<const char*>(feed) - base) + 1, line);
      return Status::kOk;
    }
    scanned_ = end_;
    if (atEnd_) {
      if (readErrno_ != 0) {
        errno = readErrno_;
        return Status::kReadError;
      }
      if (begin_ == end_) return Status::kEnd;
      *length = takeLine(end_, line);  // a last line without a line feed
      return Status::kOk;
    }
    if (!makeRoom()) return Status::kNoMemory;
    readMore();
  }
}

// Moves the unfinished line to the block's start; grows the block when the
// line fills it.
bool LineReader::makeRoom() {
  if (begin_ > 0) {
    std::memmove(block_.data(), block_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    scanned_ -= begin_;
    begin_ = 0;
  }
  return end_ < block_.size() || block_.growTo(block_.size() + 1);
}

void LineReader::readMore() {
  const size_t got = std::fread(block_.data() + end_, 1, block_.size() - end_, file_);
  end_ += got;
  if (got > 0) return;
  atEnd_ = true;
  if (std::ferror(file_)) readErrno_ = errno != 0 ? errno : EIO;
}

// Collects formatted lines and writes them in blocks, one line behind.
class LineWriter {
 public:
  LineWriter(FILE* file, DateMode mode) : file_(file), mode_(mode) {}
  bool allocate(size_t bytes) { return block_.growTo(bytes); }

  // Formats a line; the line before it now counts as written.
  Status add(const char* line, size_t length);
  // Writes the waiting last line unless it is dropped, then everything left.
  Status finish();
  // After a failure elsewhere: kWriteError (errno set) when a block handed
  // to the thread failed, which then comes first; otherwise writes the lines
  // before the waiting one, as far as it can, and returns kOk.
  Status writeDecided();

 private:
  Status makeRoom(size_t bytes);
  bool handOver(size_t bytes);
  Status write(size_t bytes);
  Status waitForThread();

  FILE* file_;
  DateMode mode_;
  Block block_;
  Block spare_;  // filled while the thread writes the full block
  size_t used_ = 0;
  size_t waiting_ = 0;  // start of the last formatted line, not yet decided on
  bool threadTried_ = false;
  WriteBehind thread_;  // declared after the blocks: it ends before they are freed
};

Status LineWriter::add(const char* line, size_t length) {
  const size_t needed = length + kMaxAddedBytes;
  if (block_.size() - used_ < needed) {
    const Status status = makeRoom(needed);
    if (status != Status::kOk) return status;
  }
  waiting_ = used_;
  used_ += formatLine(line, length, mode_, block_.data() + used_);
  return Status::kOk;
}

// Hands the decided lines to the thread when it can; otherwise writes them,
// keeps the waiting one at the block's start and grows the block when even
// then the next line would not fit.
Status LineWriter::makeRoom(size_t bytes) {
  Status status = waitForThread();
  if (status != Status::kOk) return status;
  if (handOver(bytes)) return Status::kOk;
  status = write(waiting_);
  if (status != Status::kOk) return status;
  std::memmove(block_.data(), block_.data() + waiting_, used_ - waiting_);
  used_ -= waiting_;
  waiting_ = 0;
  if (block_.size() - used_ >= bytes) return Status::kOk;
  return block_.growTo(used_ + bytes) ? Status::kOk : Status::kNoMemory;
}

// Gives the decided lines to the thread and goes on in the spare block, the
// waiting line copied to its start. False, with nothing changed, when the
// block itself would have to grow for the next line (that stays in place),
// or when the thread or the spare block is not to be had.
bool LineWriter::handOver(size_t bytes) {
  const size_t kept = used_ - waiting_;
  if (block_.size() < kept + bytes) return false;
  if (!threadTried_) {
    threadTried_ = true;
    if (spare_.growTo(block_.size())) thread_.start(file_);
  }
  if (!thread_.running()) return false;
  if (spare_.size() < kept + bytes && !spare_.growTo(kept + bytes)) return false;
  std::memcpy(spare_.data(), block_.data() + waiting_, kept);
  thread_.hand(block_.data(), waiting_);
  block_.swap(spare_);
  used_ = kept;
  waiting_ = 0;
  return true;
}

Status LineWriter::waitForThread() { return thread_.wait() ? Status::kOk : Status::kWriteError; }

Status LineWriter::writeDecided() {
  const Status status = waitForThread();
  if (status == Status::kOk) write(waiting_);
  return status;
}

Status LineWriter::write(size_t bytes) {
  return writeBlock(file_, block_.data(), bytes) ? Status::kOk : Status::kWriteError;
}

// A last line that begins with a carriage return or a line feed, or that is
// one character and a line feed, is dropped.
Status LineWriter::finish() {
  const Status handed = waitForThread();
  if (handed != Status::kOk) return handed;
  if (used_ > waiting_) {
    const char* last = block_.data() + waiting_;
    const bool twoOrMore = used_ - waiting_ >= 2;
    if (last[0] == '\r' || last[0] == '\n' || (twoOrMore && last[1] == '\n')) used_ = waiting_;
  }
  const Status status = write(used_);
  if (status != Status::kOk) return status;
  used_ = waiting_ = 0;
  if (std::fflush(file_) != 0) return Status::kWriteError;
  return Status::kOk;
}

void copyReason(int errnum, char* reason) {
  std::snprintf(reason, ReformatterLimits::kReasonBytes, "%s", std::strerror(errnum));
}

// Writes the message of a failure after the output was opened. Returns -1.
int reportFailure(Status status, int errnum, FILE* messages) {
  char reason[ReformatterLimits::kReasonBytes];
  copyReason(errnum, reason);
  if (status == Status::kNoMemory) std::fprintf(messages, "Memory allocation error (Reason:%s)\n", reason);
  if (status == Status::kWriteError) std::fprintf(messages, "File write error (Reason:%s)\n", reason);
  if (status == Status::kReadError) std::fprintf(messages, "File read error (Reason:%s)\n", reason);
  return -1;
}

int copyLines(LineReader& reader, LineWriter& writer, FILE* messages) {
  const char* line;
  size_t length;
  for (;;) {
    const Status read = reader.nextLine(&line, &length);
    if (read == Status::kEnd) break;
    if (read != Status::kOk) {
      const int errnum = errno;
      // The lines before the waiting one stay in the output.
      const Status written = writer.writeDecided();
      if (written != Status::kOk) return reportFailure(written, errno, messages);
      return reportFailure(read, errnum, messages);
    }
    const Status added = writer.add(line, length);
    if (added != Status::kOk) return reportFailure(added, errno, messages);
  }
  const Status finished = writer.finish();
  if (finished != Status::kOk) return reportFailure(finished, errno, messages);
  return 0;
}

void applyDateMode(const char* value, DateMode* mode) {
  if (std::strcmp(value, ReformatterLimits::kModeNone) == 0) *mode = DateMode::kNone;
  if (std::strcmp(value, ReformatterLimits::kModeTraditional) == 0) *mode = DateMode::kTraditional;
}

}  // namespace

void getArgument(int argc, char* argv[], CalvetorOptions* options) {
  options->inputPath = ReformatterLimits::kDefaultInputPath;
  options->outputPath = ReformatterLimits::kDefaultOutputPath;
  options->mode = DateMode::kTraditional;
  optind = 0;  // a fresh scan, also when a process parses more than one command line
  int option;
  while ((option = getopt(argc, argv, "i:o:t:c:")) != -1) {
    switch (option) {
      case 'i': options->inputPath = optarg; break;
      case 'o': options->outputPath = optarg; break;
      case 'c': applyDateMode(optarg, &options->mode); break;
      default: break;  // -t's value, unknown options and missing values change nothing
    }
  }
}

int reformatLog(const CalvetorOptions& options, FILE* messages) {
  char reason[ReformatterLimits::kReasonBytes];
  FileHandle input(std::fopen(options.inputPath, "r"));
  // A directory opens for reading but fails at the first read: it is told,
  // with its name, before the output is touched.
  struct stat st;
  if (input && fstat(fileno(input.get()), &st) == 0 && S_ISDIR(st.st_mode)) {
    input.reset();
    errno = EISDIR;
  }
  if (!input) {
    copyReason(errno, reason);
    std::fprintf(messages, "File open error = %s (Reason:%s)\n", options.inputPath, reason);
    return -1;
  }
  FileHandle output(std::fopen(options.outputPath, "w+"));
  if (!output) {
    copyReason(errno, reason);
    std::fprintf(messages, "File open error = %s:%s\n", options.outputPath, reason);
    return -1;
  }
  // Both files move whole blocks: no stream buffer in between.
  std::setvbuf(input.get(), nullptr, _IONBF, 0);
  std::setvbuf(output.get(), nullptr, _IONBF, 0);
  const StreamBlocks blocks = {ReformatterLimits::kReadBlockBytes, ReformatterLimits::kWriteBlockBytes};
  const int result = reformatStream(input.get(), output.get(), options.mode, blocks, messages);
  if (result != 0) return result;
  // A write the file system only fails at the close (a network file system's
  // delayed error) fails the run like any other write.
  if (std::fclose(output.release()) != 0) return reportFailure(Status::kWriteError, errno, messages);
  return 0;
}

int reformatStream(FILE* input, FILE* output, DateMode mode, const StreamBlocks& blocks, FILE* messages) {
  LineReader reader(input);
  LineWriter writer(output, mode);
  if (!reader.allocate(blocks.readBytes) || !writer.allocate(blocks.writeBytes)) {
    return reportFailure(Status::kNoMemory, ENOMEM, messages);
  }
  return copyLines(reader, writer, messages);
}
