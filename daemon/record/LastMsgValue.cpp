// The last-message value's two forms, written and read, and the value of a
// file's last complete line.
#include "LastMsgValue.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "RecordLine.h"

namespace {

constexpr char kEscapedMark[] = ";esc";
constexpr char kEscape = '\\';
constexpr off_t kTailWindowBytes = 64 * 1024;  // first look at a file's end

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
bool IsLineFeed(char c) { return c == '\n'; }
bool IsText(char c) { return !IsLineEnd(c); }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Bytes that the configuration file would not give back as they are: a
// zero byte ends the text, a line end ends the line, blanks and tabs at the
// end are trimmed.
bool NeedsEscaping(const std::string& text) {
  if (!text.empty() && IsBlank(text.back())) return true;
  for (char c : text) {
    if (c == '\0' || c == '\r' || c == '\n') return true;
  }
  return false;
}

// The escaped form of one byte; last: it ends the text.
std::string Escaped(char c, bool last) {
  const unsigned char byte = static_cast<unsigned char>(c);
  if (c == kEscape) return "\\\\";
  if (IsControl(byte) || (last && IsBlank(c))) {
    char unit[5];
    std::snprintf(unit, sizeof unit, "\\x%02x", byte);
    return unit;
  }
  return std::string(1, c);
}

// The text escaped, cut at a whole escape so that the value stays within
// room characters, and never ending in a bare blank: blanks where the cut
// falls are escaped too, as far as room allows, so that a line of many
// leading blanks keeps a prefix that finds it (never an empty one).
std::string EscapedText(const std::string& text, size_t room) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const std::string unit = Escaped(text[i], i + 1 == text.size());
    if (out.size() + unit.size() > room) break;
    out += unit;
  }
  std::string cutBlanks;
  while (!out.empty() && IsBlank(out.back())) {
    cutBlanks.insert(cutBlanks.begin(), out.back());
    out.pop_back();
  }
  for (char blank : cutBlanks) {  // a cut text is a prefix: fewer blanks still are one
    const std::string unit = Escaped(blank, true);
    if (out.size() + unit.size() > room) break;
    out += unit;
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescape(const char* in, std::string* text) {
  text->clear();
  for (; *in != '\0'; ++in) {
    if (*in != kEscape) {
      *text += *in;
      continue;
    }
    if (in[1] == kEscape) {
      *text += kEscape;
      ++in;
      continue;
    }
    if (in[1] != 'x') return false;
    const int high = HexDigit(in[2]);
    const int low = high < 0 ? -1 : HexDigit(in[3]);
    if (low < 0) return false;
    *text += static_cast<char>(high * 16 + low);
    in += 3;
  }
  return true;
}

}  // namespace

std::string LastMsgValue(off_t offset, const std::string& record) {
  size_t length = record.size();
  while (length > 0 && IsLineEnd(record[length - 1])) --length;
  const std::string text = record.substr(0, length);
  char head[48];
  std::snprintf(head, sizeof head, "[0x%" PRIx64 "]", static_cast<uint64_t>(offset));
  const std::string plain = text.substr(0, kLastMsgValueChars - std::strlen(head));
  // The plain form unless the configuration file would not give it back:
  // also when the cut leaves blanks at its end, which it trims.
  if (!NeedsEscaping(text) && (plain.empty() || !IsBlank(plain.back()))) return head + plain;
  std::snprintf(head, sizeof head, "[0x%" PRIx64 "%s]", static_cast<uint64_t>(offset), kEscapedMark);
  return head + EscapedText(text, kLastMsgValueChars - std::strlen(head));
}

bool ParseLastMsgValue(const char* value, off_t* offset, std::string* text) {
  if (value == nullptr || value[0] != '[' || !std::isdigit(static_cast<unsigned char>(value[1]))) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long number = std::strtoull(value + 1, &end, 0);
  if (errno == ERANGE || number > static_cast<unsigned long long>(std::numeric_limits<off_t>::max())) return false;
  const size_t markLength = sizeof kEscapedMark - 1;
  const bool escaped = std::strncmp(end, kEscapedMark, markLength) == 0 && end[markLength] == ']';
  if (escaped) end += markLength;
  if (*end != ']') return false;
  std::string decoded;
  if (escaped && !Unescape(end + 1, &decoded)) return false;
  if (!escaped) decoded = end + 1;
  *offset = static_cast<off_t>(number);
  *text = std::move(decoded);
  return true;
}

namespace {

// The offset of the last byte before end that matches, -1 when none does,
// -2 on a read failure. Reads back one window at a time.
template <typename Match>
off_t FindBackward(FILE* in, off_t end, Match match) {
  std::string window(static_cast<size_t>(kTailWindowBytes), '\0');
  while (end > 0) {
    const off_t from = end > kTailWindowBytes ? end - kTailWindowBytes : 0;
    const size_t length = static_cast<size_t>(end - from);
    if (fseeko(in, from, SEEK_SET) != 0 || std::fread(&window[0], 1, length, in) != length) return -2;
    for (size_t i = length; i > 0; --i) {
      if (match(window[i - 1])) return from + static_cast<off_t>(i - 1);
    }
    end = from;
  }
  return -1;
}

}  // namespace

bool LastCompleteLine(const std::string& path, std::string* value) {
  value->clear();
  FILE* in = std::fopen(path.c_str(), "r");
  if (in == nullptr) return errno == ENOENT;
  bool ok = fseeko(in, 0, SEEK_END) == 0;
  const off_t size = ok ? ftello(in) : -1;
  // The last complete line ends at the file's last line feed; blank lines
  // identify nothing, so the line remembered is the last one with text:
  // the one that holds the last byte that is not a line end. One pass back.
  const off_t lastLineFeed = ok ? FindBackward(in, size, IsLineFeed) : -2;
  const off_t lastText = lastLineFeed >= 0 ? FindBackward(in, lastLineFeed, IsText) : lastLineFeed;
  const off_t before = lastText >= 0 ? FindBackward(in, lastText, IsLineFeed) : lastText;
  ok = ok && size >= 0 && before != -2;
  if (ok && lastText >= 0) {
    const off_t start = before + 1;  // -1 (none before it) gives 0
    RecordReader reader(in, start);
    RecordLine line;
    ok = fseeko(in, start, SEEK_SET) == 0 && reader.Next(&line);
    if (ok) *value = LastMsgValue(line.start, line.text);
  }
  ok = ok && std::ferror(in) == 0;
  std::fclose(in);
  return ok;
}
