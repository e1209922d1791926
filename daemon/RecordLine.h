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
#include <cstdlib>
#include <string>

// The part of a record that time stamps and remembered texts are taken from.
constexpr size_t kRecordChars = 1022;

struct RecordLine {
  std::string text;     // the bytes read, line feed included when complete
  off_t start = 0;      // offset of the line's first byte in its file
  bool complete = false;  // ends with a line feed
};

// Reads the lines of a stream from a known offset on, keeping count of
// where each begins without asking the stream. The stream stays the
// caller's; the reader owns only its line buffer.
class RecordReader {
 public:
  // in must stand at offset.
  RecordReader(FILE* in, off_t offset) : in_(in), offset_(offset) {}
  ~RecordReader() { std::free(buffer_); }
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // Reads the next line. Returns false when nothing was read: at the end of
  // the file, or on a read error (ferror on the stream tells which).
  bool Next(RecordLine* line);
  // The offset just after the last line read.
  off_t Offset() const { return offset_; }

 private:
  FILE* in_;
  off_t offset_;
  char* buffer_ = nullptr;
  size_t capacity_ = 0;
};

// Reads the next line of in from its current position, as RecordReader
// does; false also when the position can't be taken.
bool ReadRecordLine(FILE* in, RecordLine* line);

// The record's first kRecordChars characters, up to a zero byte, as text.
std::string RecordHead(const RecordLine& line);

#endif
