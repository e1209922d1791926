// The valid-date bookmark and the forwarded-file cursors as resume state.
#include "ResumeState.h"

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
