// INI setup-file writer and positioned file reader of the agent common library.
//
// WriteSettingValue sets one key of one section of an INI-style setup file,
// keeping every other byte. The file is replaced whole and crash-safe
// (ReplaceFileSafely), so that other programs of the agent, which read it
// after the writer has ended, find either the old or the new file.
// ReadFileAt reads a block of bytes at an offset of a file. Neither writes a
// message: failures travel only as results.
#ifndef AGENT_SETTING_WRITER_H
#define AGENT_SETTING_WRITER_H

#include <sys/types.h>

#include <cstddef>

#include "SettingValue.h"

// The temporary file is the file's path followed by ".tmp"; a path longer
// than this is refused so that the temporary file always sits beside it.
constexpr size_t kSettingTempBaseChars = 250;
constexpr char kSettingTempSuffix[] = ".tmp";

// Longest section and key whose match text ("[section]", "key=") fits in
// kSettingNameChars, and longest key line ("key=value", line feed excluded)
// that the INI readers take as one piece.
constexpr size_t kSettingSectionMaxChars = kSettingNameChars - 2;
constexpr size_t kSettingKeyMaxChars = kSettingNameChars - 1;
constexpr size_t kSettingKeyLineMaxChars = kSettingLineChars - 1;

// True when section, key and value can be written so that the file gains or
// changes exactly the one key named: no carriage return or line feed in any
// of them, no "]" in the section, no "=" in the key, a key that does not
// begin like a header ("[") or a comment ("#", ";") and has no blank or tab
// at either end (readers strip those from the names they find, so such a
// key could not be read back as written), and lengths within the limits
// above.
bool IsWritableSetting(const char* section, const char* key, const char* value);

// Sets key=value in section of the INI file at path. A missing file is
// created with the header and the key line (permission bits 0666 less the
// file-creation mask); a missing section is appended at the end of the file
// after a line feed; a missing key becomes the last line of its section; an
// existing key line is replaced where it stood. Lines are handled in pieces
// of kSettingLineChars, each a line of its own as GetSettingValue reads it:
// of a replaced key line longer than one piece, the further pieces that read
// as headers or key lines stay (on lines of their own), the rest goes. Every
// change goes through path + ".tmp", made anew (a leftover is removed first)
// and never left behind, and replaces the file whole: its owner and
// permission bits stay, its identity (inode) does not. Writers of files in
// one directory take turns (an exclusive flock on the directory, waited for),
// so two writers of one file lose neither the file nor a key.
// Returns 0 on success, -1 when the setting is refused (IsWritableSetting),
// the path is longer than kSettingTempBaseChars, the file cannot be opened
// for update, or a file operation fails. After a failure the file holds its
// old content, unless only the flush of its directory to the storage device
// failed: the new content is then in place but may not last, and -1 says
// so. Writes no message.
int WriteSettingValue(const char* section, const char* key, const char* value, const char* path);

// Reads up to size bytes at offset (from the beginning) of the file at path
// into buffer. Returns the count read (fewer than size at the end of the
// file, 0 past it), or -1 when buffer is null, the file cannot be opened,
// the offset cannot be reached or the read fails. Writes no message.
int ReadFileAt(const char* path, off_t offset, void* buffer, size_t size);

#endif
