// selview: a decoded record as one line of text or one JSON object.
#include "OutputFormat.h"

#include <cstdio>

namespace selview {

namespace {

bool NeedsQuotes(const std::string& value) {
  if (value.empty()) return true;
  for (unsigned char c : value) {
    if (c <= ' ' || c == '"' || c == '\\' || c == 0x7F) return true;
  }
  return false;
}

// The length of the UTF-8 sequence that starts at value[i], or 0 when the
// bytes there are none (a host's record may hold any bytes).
size_t Utf8SequenceAt(const std::string& value, size_t i) {
  const unsigned char c = static_cast<unsigned char>(value[i]);
  const size_t length = c < 0x80                ? 1
                        : c >= 0xC2 && c <= 0xDF ? 2
                        : c >= 0xE0 && c <= 0xEF ? 3
                        : c >= 0xF0 && c <= 0xF4 ? 4
                                                 : 0;
  if (length == 0 || i + length > value.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(value[i + k]) & 0xC0) != 0x80) return 0;
  }
  const unsigned char second = static_cast<unsigned char>(length > 1 ? value[i + 1] : 0);
  // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
  if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
      (c == 0xF4 && second > 0x8F)) {
    return 0;
  }
  return length;
}

// Escapes quote, backslash and control characters; json selects \uXXXX
// for the control characters, the text form \xXX. In JSON, which must be
// UTF-8, a byte that begins no UTF-8 sequence is written as the character
// of its value (\u00XX), so that the line stays valid and the byte can be
// told.
std::string Escaped(const std::string& value, bool json) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (json && c >= 0x80) {
      const size_t length = Utf8SequenceAt(value, i);
      if (length == 0) {
        char code[8];
        snprintf(code, sizeof code, "\\u%04x", c);
        out += code;
      } else {
        out.append(value, i, length);
        i += length - 1;
      }
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char code[8];
      snprintf(code, sizeof code, json ? "\\u%04x" : "\\x%02X", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string TextLine(const std::vector<selrecord::Field>& fields) {
  std::string line;
  for (const selrecord::Field& f : fields) {
    if (!line.empty()) line += "  ";
    line += f.key + "=";
    line += NeedsQuotes(f.value) ? "\"" + Escaped(f.value, false) + "\"" : f.value;
  }
  return line;
}

std::string JsonLine(const std::vector<selrecord::Field>& fields) {
  std::string line = "{";
  for (const selrecord::Field& f : fields) {
    if (line.size() > 1) line += ",";
    line += "\"" + Escaped(f.key, true) + "\":\"" + Escaped(f.value, true) + "\"";
  }
  return line + "}";
}

}  // namespace selview
