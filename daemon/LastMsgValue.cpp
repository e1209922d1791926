// The last-message value's two forms, written and read.
#include "LastMsgValue.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr char kEscapedMark[] = ";esc";
constexpr char kEscape = '\\';

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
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
