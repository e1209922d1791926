// Shared by the fuzz targets of the INI setup files: a file split into the
// pieces the settings reader (GetSettingValue) reads, each classified as
// the reader takes it, the (section, key) names it finds, and one value read
// through the reader itself.
#ifndef AGENT_FUZZ_SETTING_PIECES_H
#define AGENT_FUZZ_SETTING_PIECES_H

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "SettingValue.h"

namespace settingpieces {

using SettingName = std::pair<std::string, std::string>;  // section, key

// One piece of the file (a line, or kSettingLineChars bytes of a longer one)
// as GetSettingValue classifies it. The reader sees a piece as a C string,
// so everything after a zero byte is invisible to it.
struct ReaderPiece {
  std::string bytes;      // the raw piece, zero bytes included
  bool isHeader = false;
  bool opensSection = false;  // a header with "]"
  std::string section;        // the header's section name
  bool isKey = false;         // a key line (in a section or not)
  std::string key;            // its stripped name
};

inline std::string Strip(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

inline ReaderPiece ClassifyPiece(const std::string& bytes) {
  ReaderPiece piece;
  piece.bytes = bytes;
  const std::string text(bytes.c_str());  // up to the first zero byte
  if (text.empty() || text[0] == '#' || text[0] == ';') return piece;
  if (text[0] == '[') {
    piece.isHeader = true;
    const size_t close = text.find(']', 1);
    piece.opensSection = close != std::string::npos;
    if (piece.opensSection) piece.section = text.substr(1, close - 1).substr(0, kSettingNameChars);
    return piece;
  }
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq >= static_cast<size_t>(kSettingNameChars)) return piece;
  piece.isKey = true;
  piece.key = Strip(text.substr(0, eq));
  return piece;
}

inline std::vector<ReaderPiece> SplitPieces(const std::string& file) {
  std::vector<ReaderPiece> pieces;
  size_t at = 0;
  while (at < file.size()) {
    size_t end = file.find('\n', at);
    end = end == std::string::npos ? file.size() : end + 1;
    if (end - at > static_cast<size_t>(kSettingLineChars)) end = at + kSettingLineChars;
    pieces.push_back(ClassifyPiece(file.substr(at, end - at)));
    at = end;
  }
  return pieces;
}

// Every (section, key) the reader finds a line for in a section.
inline std::set<SettingName> ReaderNames(const std::vector<ReaderPiece>& pieces) {
  std::set<SettingName> names;
  bool inSection = false;
  std::string section;
  for (const ReaderPiece& piece : pieces) {
    if (piece.isHeader) {
      inSection = piece.opensSection;
      section = piece.section;
    } else if (piece.isKey && inSection) {
      names.insert({section, piece.key});
    }
  }
  return names;
}

// The value GetSettingValue gives; "<unreadable>" when it fails.
inline std::string ReadValue(const SettingName& name, const std::string& path) {
  char buffer[2 * kSettingLineChars];
  if (GetSettingValue(name.first.c_str(), name.second.c_str(), buffer, sizeof buffer, path.c_str()) < 0) {
    return "<unreadable>";
  }
  return buffer;
}

}  // namespace settingpieces

#endif
