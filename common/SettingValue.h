// Settings reader and disk space of the agent common library.
//
// Reads one value from an INI-style settings file of the agent, the minimum
// free disk space the log-watch daemon needs, and the free space of a file
// system. Nothing is cached: every call opens and closes its file.
#ifndef AGENT_SETTING_VALUE_H
#define AGENT_SETTING_VALUE_H

#include <cstddef>
#include <cstdint>

// Limits of the settings format.
constexpr int kSettingLineChars = 1023;     // lines are read in pieces of this size
constexpr int kSettingNameChars = 255;      // section names; a key line has its "=" within this
constexpr int kSettingValueBufferSize = 256;

// The disk-space setting: megabytes (1,048,576 bytes) that must stay free.
constexpr char kDiskSpaceSection[] = "SOFTWARE\\Velmora\\tesrin\\Daltrex Agent Service\\DiskFreeSpace";
constexpr char kDiskSpaceKey[] = "Available";
constexpr int kDiskSpaceDefaultMb = 10;     // also the smallest value taken

// Reads the value of key in section of the file at path into buffer (at most
// bufferSize - 1 characters, stripped of blanks and tabs at both ends).
// Returns the value's length, or 0 when the section or key is absent (buffer
// empty); -1 when the file can't be opened or a read error comes before the
// key. Writes no message.
int GetSettingValue(const char* section, const char* key, char* buffer, size_t bufferSize, const char* path);

// Reads the minimum free disk space in megabytes from the agent's settings
// file (settingsPath; the suite's fixed file when none). *megabytes, when
// given, is always set: the setting, or 10 when it is unreadable, missing,
// not a number, beyond a signed 32-bit number or below 10. Returns the
// result of GetSettingValue. Writes no message.
int GetAvailableDiskSpaceSetting(int* megabytes, const char* settingsPath = nullptr);

// Measures the file system holding path: bytes available to unprivileged
// users, total bytes and free bytes, each stored where a place is given.
// Returns 0, or the failing statvfs result (-1) with no place written.
int gf_GetDiskFreeSpace(const char* path, uint64_t* available, uint64_t* total, uint64_t* freeBytes);

#endif
