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

// Escapes quote, backslash and control characters; json selects \uXXXX
// for the control characters, the text form \xXX.
std::string Escaped(const std::string& value, bool json) {
  std::string out;
  for (unsigned char c : value) {
    if (c == '"' || c == '\\') {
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
