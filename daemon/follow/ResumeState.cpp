// The valid-date bookmark, the forwarded-file cursors and the resume point
// of a rotated forwarded file.
#include "ResumeState.h"

#include <sys/stat.h>

#include <algorithm>

#include "LastMsgValue.h"

namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

void AddBookmark(const Bookmark& bookmark, std::vector<LastMsgSetting>* values) {
  if (bookmark.offset() < 0) values->push_back({LastMsgOf::kVmaSyslog, KEY_DATE_VALID, ""});
  const std::string text = bookmark.offset() >= 0 ? bookmark.Text() : std::string();
  if (!text.empty()) values->push_back({LastMsgOf::kVmaSyslog, KEY_DATE_VALID, LastMsgValue(bookmark.offset(), text)});
}

off_t RotatedResumePoint(off_t from, FILE* rotated, const char* currentValue, bool currentIsItsFile,
                         const FileIdentity& watched) {
  off_t offset = 0;
  std::string text;
  struct stat st;
  if (from != 0 || !currentIsItsFile || !ParseLastMsgValue(currentValue, &offset, &text) ||
      fstat(fileno(rotated), &st) != 0) {
    return from;
  }
  // A copy born after the record was stored is a later copytruncate's:
  // the current file was cut since, and the copy holds what came after.
  if (IdentityOf(fileno(rotated)).BornAfter(watched)) return 0;
  return st.st_size > 0 && st.st_size <= offset ? st.st_size : 0;
}

bool CurrentIsItsFile(const CVmLogConf& conf, const FileIdentity& current) {
  return !conf.GetWatchedFile().known() || conf.GetWatchedFile().Same(current);
}

void Cursor::Take(const LineView& line) {
  size_t length = line.size;
  while (length > 0 && IsLineEnd(line.data[length - 1])) --length;
  if (length == 0) return;
  start_ = line.start;
  // Only the part a last-message value can hold is kept.
  pending_ = line.data;
  pendingSize_ = std::min(length, kLastMsgValueChars);
  moved_ = true;
  taken_ = true;
}

void Cursor::Keep() {
  if (pending_ == nullptr) return;
  text_.assign(pending_, pendingSize_);
  pending_ = nullptr;
}

std::string Cursor::Value() const {
  if (!taken_) return resumed_;
  return LastMsgValue(start_, pending_ != nullptr ? std::string(pending_, pendingSize_) : text_);
}
