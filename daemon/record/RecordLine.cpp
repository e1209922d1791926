// Whole lines of the log files the daemon reads.
#include "RecordLine.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kFirstReadBytes = 8 * 1024;
constexpr size_t kLargeReadBytes = 1024 * 1024;

}  // namespace

RecordReader::RecordReader(FILE* in, off_t offset) : in_(in), offset_(offset), readSize_(kFirstReadBytes) {}

RecordReader::~RecordReader() { std::free(block_); }

// Moves the bytes not handed out yet to the block's front and reads more
// after them, growing the block when a line fills it. False at the end of
// the file, on a read error and when memory runs out.
bool RecordReader::Refill() {
  if (atEnd_) return false;
  if (keep_) keep_();
  const size_t pending = end_ - begin_;
  if (begin_ > 0 && pending > 0) std::memmove(block_, block_ + begin_, pending);
  begin_ = 0;
  end_ = pending;
  const size_t wanted = pending + readSize_;
  if (wanted > capacity_) {
    char* grown = static_cast<char*>(std::realloc(block_, wanted + 1));
    if (grown == nullptr) return false;
    block_ = grown;
    capacity_ = wanted;
  }
  const size_t got = std::fread(block_ + end_, 1, capacity_ - end_, in_);
  end_ += got;
  if (readSize_ < kLargeReadBytes) readSize_ *= 2;
  if (got == 0) atEnd_ = true;  // end of file or error: stdio's flags tell which
  return got > 0;
}

bool RecordReader::NextView(LineView* line) {
  line->start = offset_;
  size_t scanned = 0;  // bytes known to hold no line feed
  for (;;) {
    const char* from = block_ + begin_ + scanned;
    const size_t left = end_ - begin_ - scanned;
    const char* feed = left > 0 ? static_cast<const char*>(std::memchr(from, '\n', left)) : nullptr;
    if (feed != nullptr) {
      line->data = block_ + begin_;
      line->size = static_cast<size_t>(feed - line->data) + 1;
      line->complete = true;
      break;
    }
    scanned = end_ - begin_;
    if (!Refill()) {
      if (end_ == begin_) return false;
      line->data = block_ + begin_;
      line->size = end_ - begin_;
      line->complete = false;
      break;
    }
  }
  begin_ += line->size;
  offset_ += static_cast<off_t>(line->size);
  return true;
}

void RecordReader::Terminate(LineView* line) {
  if (line->complete) return;
  // The line is the block's last bytes; the block keeps one byte spare.
  block_[end_] = '\n';
  ++line->size;
}

bool RecordReader::Next(RecordLine* line) {
  LineView view;
  if (!NextView(&view)) {
    line->text.clear();
    line->complete = false;
    line->start = offset_;
    return false;
  }
  line->text.assign(view.data, view.size);
  line->start = view.start;
  line->complete = view.complete;
  return true;
}

std::string RecordHead(const char* data, size_t size) {
  const size_t cut = size < kRecordChars ? size : kRecordChars;
  const void* zero = std::memchr(data, '\0', cut);
  return std::string(data, zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - data) : cut);
}
