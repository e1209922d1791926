// Small text helpers shared by the INI readers of the suite.
#include "TextUtil.h"

#include <cstring>

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

void TrimSpace(char* text) {
  if (text == nullptr) return;
  size_t len = std::strlen(text);
  while (len > 0 && IsBlank(text[len - 1])) --len;
  text[len] = '\0';
  size_t start = 0;
  while (IsBlank(text[start])) ++start;
  // Source and target overlap, hence memmove; the extra byte is the terminator: "  ab" has len 4
  // and start 2, so 3 bytes move.
  if (start > 0) std::memmove(text, text + start, len - start + 1);
}

size_t CopyBounded(char* dst, size_t size, const char* src) {
  if (size == 0) return 0;
  size_t len = std::strlen(src);
  // One byte stays reserved for the terminator: size 4 cuts "abcdef" to "abc" and returns 3.
  if (len > size - 1) len = size - 1;
  std::memcpy(dst, src, len);
  dst[len] = '\0';
  return len;
}
