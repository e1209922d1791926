// Whole lines of the log files the daemon reads, whatever their length.
//
// A record is one line. It is read whole (a line longer than the classic
// 1022-character limit is neither cut nor split into several records), with
// the offset at which it begins and whether its line feed has arrived yet: a
// writer may be in the middle of the last line of a file it still writes.
#ifndef QUORVAND_RECORD_LINE_H
#define QUORVAND_RECORD_LINE_H

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>

// The part of a record that time stamps and remembered texts are taken from.
constexpr size_t kRecordChars = 1022;

struct RecordLine {
  std::string text;     // the bytes read, line feed included when complete
  off_t start = 0;      // offset of the line's first byte in its file
  bool complete = false;  // ends with a line feed
};

// A line as it stands in the reader's block: valid until the reader's next
// call. The copying and merging loops take their records this way, so that
// a record costs no more than finding its line end.
struct LineView {
  const char* data = nullptr;
  size_t size = 0;  // line feed included when complete
  off_t start = 0;
  bool complete = false;

  std::string Text() const { return std::string(data, size); }
};

// Reads the lines of a stream from a known offset on, keeping count of
// where each begins without asking the stream. Reads in blocks that grow
// from a few kB (a resume point check reads one line) to a large block, and
// scans them for line ends in place. The stream's own position afterwards
// is left undefined; its error flag tells a read failure as before. The
// stream stays the caller's; the reader owns only its block.
class RecordReader {
 public:
  // in must stand at offset.
  RecordReader(FILE* in, off_t offset);
  ~RecordReader();
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // Reads the next line. Returns false when nothing was read: at the end of
  // the file, or on a read error (ferror on the stream tells which).
  bool Next(RecordLine* line);
  // The same, the line left in place.
  bool NextView(LineView* line);
  // Gives an unterminated line (the last one read) its line feed in place:
  // a file nothing writes any more ends its last record this way.
  void Terminate(LineView* line);
  // The offset just after the last line read.
  off_t Offset() const { return offset_; }
  // Called before the lines handed out so far move or are overwritten: a
  // holder of views copies what it still needs.
  void KeepBeforeMoving(std::function<void()> keep) { keep_ = std::move(keep); }

 private:
  bool Refill();

  FILE* in_;
  off_t offset_;
  char* block_ = nullptr;
  size_t capacity_ = 0;  // one byte more is always allocated, for Terminate
  size_t begin_ = 0;     // the first byte not handed out yet
  size_t end_ = 0;       // the end of what was read
  size_t readSize_;      // the next read's size; doubles up to the large block
  bool atEnd_ = false;
  std::function<void()> keep_;
};

// The record's first kRecordChars characters, up to a zero byte, as text.
std::string RecordHead(const char* data, size_t size);
inline std::string RecordHead(const RecordLine& line) { return RecordHead(line.text.data(), line.text.size()); }

#endif
