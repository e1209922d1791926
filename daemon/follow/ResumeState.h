// Where following the forwarded syslog stands between two stores of the
// configuration: the valid-date bookmark and the cursor that says where
// each forwarded syslog file was left, as the merge at start and the
// monitoring loop keep them, and where reading of a rotated copy resumes.
//
// A cursor is the last-message value of the last line that was actually read
// and handled (copied or dropped), never a line read again afterwards: what
// a writer appends in the meantime is still ahead of it. Blank lines don't
// move a cursor, so its text always identifies a real record.
#ifndef QUORVAND_RESUME_STATE_H
#define QUORVAND_RESUME_STATE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "CVmLogConf.h"
#include "FileIdentity.h"
#include "RecordLine.h"

// The valid-date bookmark: the last copied record with a valid stamp, or
// cleared (offset -1) after a record with an unusable one. A record taken
// stays where its reader holds it until Keep (due before that reader moves
// its lines or goes), so that a record costs no copy.
class Bookmark {
 public:
  void Take(const LineView& line) {
    offset_ = line.start;
    pending_ = line.data;
    pendingSize_ = line.size;
  }
  void Keep() {
    if (pending_ == nullptr) return;
    text_.assign(pending_, pendingSize_);
    pending_ = nullptr;
  }
  void Clear() {
    offset_ = -1;
    text_.clear();
    pending_ = nullptr;
  }
  off_t offset() const { return offset_; }
  std::string Text() const { return pending_ != nullptr ? std::string(pending_, pendingSize_) : text_; }

 private:
  off_t offset_ = 0;
  std::string text_;
  const char* pending_ = nullptr;
  size_t pendingSize_ = 0;
};

// Adds the bookmark to a resume state: cleared as the empty value, a set
// one as its value, an empty one not at all.
void AddBookmark(const Bookmark& bookmark, std::vector<LastMsgSetting>* values);

// Whether the current forwarded file may still be the file its remembered
// record was read from: the same file, or none remembered.
bool CurrentIsItsFile(const CVmLogConf& conf, const FileIdentity& current);

// Where reading of the rotated copy resumes when the current file no longer
// holds its remembered record: after that record when the copy holds it
// (the current file was renamed), else at the copy's end when the copy
// ends before the record's offset, the current file is still the file the
// record was read from and the copy was not born after that record was
// stored (copytruncate took the copy before the record arrived: the copy
// holds only what was read already), else 0 (an unknown file, read whole:
// after two renames, or two copytruncates, the copy is newer than the
// record). watched: the stored identity of the record's file, with the
// time it was stored. from: where GetStartOffset resumes in the copy after
// currentValue; -1 there (a failure, traced by GetStartOffset) is returned.
off_t RotatedResumePoint(off_t from, FILE* rotated, const char* currentValue, bool currentIsItsFile,
                         const FileIdentity& watched);

// Where one forwarded file was left: its last handled line, kept as offset
// and text and made into a last-message value only when it is stored. A
// line taken stays in its reader until Keep, as with the bookmark.
class Cursor {
 public:
  void Take(const LineView& line);  // ignores blank lines
  void Keep();
  // Starts from a value remembered for another file (it moved here).
  void Resume(const char* from) {
    resumed_ = from != nullptr ? from : "";
    moved_ = from != nullptr;
    taken_ = false;
    pending_ = nullptr;
  }
  bool moved() const { return moved_; }
  std::string Value() const;  // the last-message value, empty when none

 private:
  bool moved_ = false;
  bool taken_ = false;
  off_t start_ = 0;
  std::string text_;
  const char* pending_ = nullptr;
  size_t pendingSize_ = 0;
  std::string resumed_;
};

#endif
