// Settings reader and disk space of the agent common library.
#include "SettingValue.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AgentPaths.h"
#include "TextUtil.h"

namespace {

struct FileCloser {
  FILE* file;
  ~FileCloser() { if (file != nullptr) std::fclose(file); }
};

bool IsComment(const char* line) { return line[0] == '#' || line[0] == ';'; }

// Takes the name of a "[name]" header (up to the first "]", at most 255
// characters) into section; a header without "]" names no section.
void ReadSectionHeader(const char* line, char* section, bool* inSection) {
  const char* close = std::strchr(line + 1, ']');
  *inSection = close != nullptr;
  if (close == nullptr) return;
  size_t len = static_cast<size_t>(close - (line + 1));
  if (len > kSettingNameChars) len = kSettingNameChars;
  std::memcpy(section, line + 1, len);
  section[len] = '\0';
}

// True when the line is a key line whose stripped key equals key.
bool IsKeyLine(const char* line, const char* key, const char** value) {
  const char* eq = std::strchr(line, '=');
  if (eq == nullptr || eq - line >= kSettingNameChars) return false;
  char name[kSettingNameChars + 1];
  size_t len = static_cast<size_t>(eq - line);
  std::memcpy(name, line, len);
  name[len] = '\0';
  TrimSpace(name);
  *value = eq + 1;
  return std::strcmp(name, key) == 0;
}

// Copies the value text up to a CR, an LF or the end of the piece.
void CopyValue(const char* value, char* buffer, size_t bufferSize) {
  size_t len = std::strcspn(value, "\r\n");
  if (len > bufferSize - 1) len = bufferSize - 1;
  std::memcpy(buffer, value, len);
  buffer[len] = '\0';
}

}  // namespace

int GetSettingValue(const char* section, const char* key, char* buffer, size_t bufferSize, const char* path) {
  if (buffer == nullptr || bufferSize == 0 || section == nullptr || key == nullptr || path == nullptr) return -1;
  FileCloser in{std::fopen(path, "r")};
  if (in.file == nullptr) return -1;
  buffer[0] = '\0';

  char line[kSettingLineChars + 1];
  char current[kSettingNameChars + 1] = "";
  bool inSection = false;
  bool found = false;
  while (!found && std::fgets(line, sizeof line, in.file) != nullptr) {
    if (IsComment(line)) continue;
    if (line[0] == '[') {
      ReadSectionHeader(line, current, &inSection);
      continue;
    }
    const char* value = nullptr;
    if (!inSection || std::strcmp(current, section) != 0 || !IsKeyLine(line, key, &value)) continue;
    CopyValue(value, buffer, bufferSize);
    found = true;
  }
  if (!found && std::ferror(in.file)) return -1;
  TrimSpace(buffer);
  return static_cast<int>(std::strlen(buffer));
}

int GetAvailableDiskSpaceSetting(int* megabytes, const char* settingsPath) {
  errno = 0;
  char text[kSettingValueBufferSize];
  int result = GetSettingValue(kDiskSpaceSection, kDiskSpaceKey, text, sizeof text,
                               settingsPath != nullptr ? settingsPath : AgentPaths::kHddFreeSpaceConf);
  int value = kDiskSpaceDefaultMb;
  if (result >= 0) {
    errno = 0;
    long long number = std::strtoll(text, nullptr, 10);
    // The range is that of a signed 32-bit number on every word size.
    bool inRange = errno != ERANGE && number <= INT32_MAX;
    if (inRange && number >= kDiskSpaceDefaultMb) value = static_cast<int>(number);
  }
  if (megabytes != nullptr) *megabytes = value;
  return result;
}

int gf_GetDiskFreeSpace(const char* path, uint64_t* available, uint64_t* total, uint64_t* freeBytes) {
  struct statvfs fs;
  int rc = statvfs(path, &fs);
  if (rc != 0) return rc;
  const uint64_t blockSize = fs.f_bsize;
  if (available != nullptr) *available = blockSize * static_cast<uint64_t>(fs.f_bavail);
  if (total != nullptr) *total = blockSize * static_cast<uint64_t>(fs.f_blocks);
  if (freeBytes != nullptr) *freeBytes = blockSize * static_cast<uint64_t>(fs.f_bfree);
  return 0;
}
