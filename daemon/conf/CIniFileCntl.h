// Access to one INI-style file of the log-watch daemon (its configuration
// and the configuration's backup).
//
// Reads one key of one section, sets one key (keeping comments, blank lines,
// other keys and their order) and makes sure the file exists. No file stays
// open between calls. A change replaces the whole file crash-safely: a crash
// at any moment leaves the complete old or the complete new content.
#ifndef QUORVAND_CINIFILECNTL_H
#define QUORVAND_CINIFILECNTL_H

#include <string>
#include <vector>

// One key=value of a change made with CIniFileCntl::WriteKeys.
struct IniSetting {
  const char* section;
  const char* key;
  std::string value;
};

class CIniFileCntl {
 public:
  static constexpr int kPathChars = 256;         // path buffer, 255 kept
  static constexpr int kPieceChars = 1023;       // lines are read in pieces of this size
  static constexpr int kNameChars = 255;         // section names; a key's "=" lies within this
  static constexpr int kValueBufferSize = 1024;  // shared value buffer of ReadKey
  static constexpr int kTempBaseChars = 250;     // the temporary file is path (cut) + ".tmp"

  explicit CIniFileCntl(const char* path);
  CIniFileCntl(const CIniFileCntl&) = delete;
  CIniFileCntl& operator=(const CIniFileCntl&) = delete;

  // The value of key in section, with blanks and tabs at both ends removed,
  // in a buffer shared by every CIniFileCntl that the next ReadKey call
  // overwrites. Null when the file can't be opened or read, or no key line
  // of that section has that key. *length (when given) is the value's
  // length, 0 with null.
  const char* ReadKey(const char* section, const char* key, int* length = nullptr);

  // Sets key=value in section: replaces the section's first line that
  // begins with "key=", or adds the line at the end of the section, or
  // appends the section at the end of the file. The file must exist.
  // False when it doesn't, when a read or write fails (the file is then
  // unchanged), or when the value holds a line feed (it would add lines).
  bool WriteKey(const char* section, const char* key, const char* value);
  // Sets every key as WriteKey does, in order, in one replacement of the
  // file: after a crash the file holds all of them or none.
  bool WriteKeys(const std::vector<IniSetting>& settings);

  // True when the file exists; with create set, a missing file is created
  // empty with permission bits 0644 first. False for an empty path.
  bool CheckFile(bool create);

  // Removes leading and trailing blanks and tabs in place.
  static void TrimSpace(char* text);

  const char* Path() const { return m_szPath; }

 private:
  char m_szPath[kPathChars];
};

#endif
