// The pieces the merge at start and the monitoring loop share: the output
// file as they write it, the valid-date bookmark, and the cursor that says
// where each forwarded syslog file was left.
//
// A cursor is the last-message value of the last line that was actually read
// and handled (copied or dropped), never a line read again afterwards: what
// a writer appends in the meantime is still ahead of it. Blank lines don't
// move a cursor, so its text always identifies a real record.
#ifndef QUORVAND_FORWARDED_LOG_H
#define QUORVAND_FORWARDED_LOG_H

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>

#include "RecordLine.h"

class CPutLog;
class CVmLogConf;
class CWatchVmLog;

// Longest last-message value kept (the callers' 1056-byte buffers).
constexpr size_t kLastMsgValueChars = 1055;

// "[0x<offset>]" followed by the record without its line end, cut to
// kLastMsgValueChars.
std::string LastMsgValue(off_t offset, const std::string& record);

// The valid-date bookmark: the last copied record with a valid stamp, or
// cleared (offset -1) after a record with an unusable one.
struct Bookmark {
  off_t offset = 0;
  std::string text;

  void Take(const RecordLine& line) {
    offset = line.start;
    text = line.text;
  }
  void Clear() {
    offset = -1;
    text.clear();
  }
};

// Stores the bookmark: cleared stores the empty value, a set one its value,
// an empty one nothing. False when storing fails.
bool StoreBookmark(CVmLogConf* conf, const Bookmark& bookmark);

// The last complete (line-feed ended) line of the file at path, as a
// last-message value: what a reader that takes everything there now would
// remember. Empty when the file is missing or holds no complete line.
// False on a read failure.
bool LastCompleteLine(const std::string& path, std::string* value);

// Where one forwarded file was left: its last handled line, kept as offset
// and text and made into a last-message value only when it is stored.
class Cursor {
 public:
  void Take(const RecordLine& line);  // ignores blank lines
  // Starts from a value remembered for another file (it moved here).
  void Resume(const char* from) {
    resumed_ = from != nullptr ? from : "";
    moved_ = from != nullptr;
    taken_ = false;
  }
  bool moved() const { return moved_; }
  std::string Value() const;  // the last-message value, empty when none

 private:
  bool moved_ = false;
  bool taken_ = false;
  off_t start_ = 0;
  std::string text_;
  std::string resumed_;
};

// Messages that differ between the callers.
struct OutputMessages {
  const char* openError;    // "...%s (%s)": name, system text
  const char* rotateError;  // "...%s": previous generation's name
  const char* writeError;   // "...%s (%s)": name, system text
};

// The agent syslog output file, appended to ("a+") and rotated by size.
// Records are written whole; every write and flush is checked, and Finish
// flushes the file to the storage device, so that a resume point is stored
// only for records that are really in the file.
class OutputWriter {
 public:
  OutputWriter(CWatchVmLog& watch, CVmLogConf& conf, CPutLog& trace, const OutputMessages& messages);
  ~OutputWriter();
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  // Opens the current output file; false (traced) when it can't be opened.
  bool Open();
  // Appends the record, then rotates the file when it reached its limit.
  // False (traced) when writing, rotating or reopening fails.
  bool Write(const std::string& record);
  // Flushes to the storage device and closes; false (traced) on failure.
  bool Finish();

 private:
  bool RotateWhenDue();

  CWatchVmLog& watch_;
  CVmLogConf& conf_;
  CPutLog& trace_;
  OutputMessages messages_;
  FILE* file_ = nullptr;
  std::unique_ptr<char[]> buffer_;  // the stream's buffer, owned here
  off_t size_ = 0;
  off_t limit_ = 0;
};

#endif
