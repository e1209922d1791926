// Access to one INI-style file of the log-watch daemon.
//
// A line is read as its first piece of at most kPieceChars characters, which
// decides what the line is (comment, section header, key line, other), and
// the rest of the line, which only continues it: a long value's tail is
// never taken for a header or a key of its own. The writer streams the old
// file into the new content without holding more than one piece.
#include "CIniFileCntl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "SafeReplace.h"
#include "TextUtil.h"

namespace {

constexpr char kTempSuffix[] = ".tmp";
constexpr mode_t kNewFileMode = 0644;

// The value ReadKey hands out, shared by every CIniFileCntl of the process.
char g_ReadValue[CIniFileCntl::kValueBufferSize];

// The first piece of a line: up to kPieceChars characters, through the line
// feed when it comes first. Zero bytes are kept.
struct LineStart {
  char text[CIniFileCntl::kPieceChars + 1];
  size_t length = 0;

  bool Ended() const { return length > 0 && text[length - 1] == '\n'; }
  bool IsComment() const { return text[0] == '#' || text[0] == ';'; }
  bool StartsWith(const char* prefix) const {
    const size_t n = std::strlen(prefix);
    return length >= n && std::memcmp(text, prefix, n) == 0;
  }
};

// Reads the first piece of the next line; false at the end of the file or
// on a read error (ferror tells which).
bool ReadLineStart(FILE* in, LineStart* line) {
  line->length = 0;
  while (line->length < static_cast<size_t>(CIniFileCntl::kPieceChars)) {
    const int c = std::getc(in);
    if (c == EOF) break;
    line->text[line->length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line->text[line->length] = '\0';
  return line->length > 0;
}

// Copies (out given) or skips (out null) the rest of a line whose first
// piece was read. *ended (when given) tells whether the line had a line
// feed. False on a read or write error.
bool PassRestOfLine(FILE* in, FILE* out, const LineStart& line, bool* ended = nullptr) {
  bool sawLineFeed = line.Ended();
  int c = 0;
  while (!sawLineFeed && (c = std::getc(in)) != EOF) {
    if (out != nullptr && std::putc(c, out) == EOF) return false;
    sawLineFeed = c == '\n';
  }
  if (ended != nullptr) *ended = sawLineFeed;
  return std::ferror(in) == 0;
}

bool WriteLine(FILE* out, const LineStart& line) {
  return std::fwrite(line.text, 1, line.length, out) == line.length;
}

bool CopyRest(FILE* in, FILE* out) {
  char block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, in)) > 0) {
    if (std::fwrite(block, 1, n, out) != n) return false;
  }
  return std::ferror(in) == 0;
}

// The whole of in, appended to *content; false on a read error.
bool CopyAll(FILE* in, std::string* content) {
  char block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, in)) > 0) content->append(block, n);
  return std::ferror(in) == 0;
}

// ---- reader ----

// The section a header names: the text between "[" and the first "]",
// if that "]" lies within kNameChars characters; otherwise no section.
bool HeaderSection(const LineStart& line, char* section) {
  const char* close = std::strchr(line.text + 1, ']');  // as text: a zero byte ends the header
  if (close == nullptr || close - (line.text + 1) > CIniFileCntl::kNameChars) return false;
  const size_t len = static_cast<size_t>(close - (line.text + 1));
  std::memcpy(section, line.text + 1, len);
  section[len] = '\0';
  return true;
}

// True when the line is a key line whose trimmed key is key; *value then
// points after its "=".
bool IsKeyLine(const LineStart& line, const char* key, const char** value) {
  const char* eq = std::strchr(line.text, '=');
  if (eq == nullptr || eq - line.text >= CIniFileCntl::kNameChars) return false;
  char name[CIniFileCntl::kNameChars + 1];
  const size_t len = static_cast<size_t>(eq - line.text);
  std::memcpy(name, line.text, len);
  name[len] = '\0';
  TrimSpace(name);
  *value = eq + 1;
  return std::strcmp(name, key) == 0;
}

// Copies the value into the shared buffer up to a carriage return or line
// feed, taking it on past the first piece when the line goes on.
void TakeValue(FILE* in, const LineStart& line, const char* value) {
  size_t len = std::strcspn(value, "\r\n");
  const size_t max = sizeof g_ReadValue - 1;
  if (len > max) len = max;
  std::memcpy(g_ReadValue, value, len);
  const bool valueEnded = value[std::strcspn(value, "\r\n")] != '\0' || line.Ended();
  int c;
  while (!valueEnded && len < max && (c = std::getc(in)) != EOF && c != '\r' && c != '\n' && c != '\0') {
    g_ReadValue[len++] = static_cast<char>(c);
  }
  g_ReadValue[len] = '\0';
}

// ---- writer ----

enum class Found { kYes, kNo, kError };

// Copies lines through the first header "[section]". *lineOpen tells
// whether the last line copied had no line feed.
Found CopyThroughSection(FILE* in, FILE* out, const char* header, bool* lineOpen) {
  LineStart line;
  while (ReadLineStart(in, &line)) {
    bool ended = false;
    if (!WriteLine(out, line) || !PassRestOfLine(in, out, line, &ended)) return Found::kError;
    *lineOpen = !ended;
    if (!line.IsComment() && line.StartsWith(header)) return Found::kYes;
  }
  return std::ferror(in) ? Found::kError : Found::kNo;
}

bool WriteKeyLine(FILE* out, const char* key, const char* value) {
  return std::fprintf(out, "%s=%s\n", key, value) >= 0;
}

// Within the section found: the key line takes the place of the old one
// (all of it), or goes before the next header, or ends the file.
bool CopyReplacingKey(FILE* in, FILE* out, const char* key, const char* value, bool lineOpen) {
  char prefix[CIniFileCntl::kNameChars + 2];
  std::snprintf(prefix, sizeof prefix, "%s=", key);
  LineStart line;
  while (ReadLineStart(in, &line)) {
    if (line.text[0] == '[') {
      return WriteKeyLine(out, key, value) && WriteLine(out, line) && CopyRest(in, out);
    }
    if (!line.IsComment() && line.StartsWith(prefix)) {
      return WriteKeyLine(out, key, value) && PassRestOfLine(in, nullptr, line) && CopyRest(in, out);
    }
    bool ended = false;
    if (!WriteLine(out, line) || !PassRestOfLine(in, out, line, &ended)) return false;
    lineOpen = !ended;
  }
  if (std::ferror(in)) return false;
  // An unterminated last line is ended first, or the key would join it.
  if (lineOpen && std::fputc('\n', out) == EOF) return false;
  return WriteKeyLine(out, key, value);
}

bool WriteUpdatedContent(FILE* in, FILE* out, const char* section, const char* key, const char* value) {
  char header[CIniFileCntl::kNameChars + 3];
  std::snprintf(header, sizeof header, "[%s]", section);
  bool lineOpen = false;
  switch (CopyThroughSection(in, out, header, &lineOpen)) {
    case Found::kError:
      return false;
    case Found::kNo:
      if (lineOpen && std::fputc('\n', out) == EOF) return false;
      return std::fprintf(out, "%s\n", header) >= 0 && WriteKeyLine(out, key, value);
    case Found::kYes:
      break;
  }
  return CopyReplacingKey(in, out, key, value, lineOpen);
}

// The content of in with one key set, as text; false on a failure.
bool UpdatedText(const std::string& in, const IniSetting& setting, std::string* out) {
  if (setting.section == nullptr || setting.key == nullptr || setting.value.find_first_of('\n') != std::string::npos ||
      setting.value.find('\0') != std::string::npos) {
    return false;
  }
  FILE* source = fmemopen(const_cast<char*>(in.data()), in.size(), "r");
  if (source == nullptr) return false;
  char* buffer = nullptr;
  size_t size = 0;
  FILE* target = open_memstream(&buffer, &size);
  bool ok = target != nullptr &&
            WriteUpdatedContent(source, target, setting.section, setting.key, setting.value.c_str());
  if (target != nullptr && std::fclose(target) != 0) ok = false;
  std::fclose(source);
  if (ok && buffer != nullptr) out->assign(buffer, size);
  std::free(buffer);
  return ok;
}

}  // namespace

CIniFileCntl::CIniFileCntl(const char* path) { CopyBounded(m_szPath, sizeof m_szPath, path != nullptr ? path : ""); }

void CIniFileCntl::TrimSpace(char* text) { ::TrimSpace(text); }

const char* CIniFileCntl::ReadKey(const char* section, const char* key, int* length) {
  if (length != nullptr) *length = 0;
  if (section == nullptr || key == nullptr) return nullptr;
  FILE* in = std::fopen(m_szPath, "r");
  if (in == nullptr) return nullptr;
  char current[kNameChars + 1] = "";
  bool inSection = false;
  bool found = false;
  LineStart line;
  while (!found && ReadLineStart(in, &line)) {
    const char* value = nullptr;
    const bool header = !line.IsComment() && line.text[0] == '[';
    if (header) inSection = HeaderSection(line, current);
    if (!header && !line.IsComment() && inSection && std::strcmp(current, section) == 0 &&
        IsKeyLine(line, key, &value)) {
      TakeValue(in, line, value);
      found = true;
    } else if (!PassRestOfLine(in, nullptr, line)) {
      break;
    }
  }
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (!found || failed) return nullptr;
  ::TrimSpace(g_ReadValue);
  if (length != nullptr) *length = static_cast<int>(std::strlen(g_ReadValue));
  return g_ReadValue;
}

bool CIniFileCntl::WriteKey(const char* section, const char* key, const char* value) {
  if (section == nullptr || key == nullptr || value == nullptr || std::strchr(value, '\n') != nullptr) return false;
  FILE* in = std::fopen(m_szPath, "r");
  if (in == nullptr) return false;
  char tempPath[kTempBaseChars + sizeof kTempSuffix];
  std::snprintf(tempPath, sizeof tempPath, "%.*s%s", kTempBaseChars, m_szPath, kTempSuffix);
  const int rc = ReplaceFileSafely(m_szPath, tempPath, kNewFileMode,
                                   [&](FILE* out) { return WriteUpdatedContent(in, out, section, key, value); });
  std::fclose(in);
  return rc == 0;
}

bool CIniFileCntl::WriteKeys(const std::vector<IniSetting>& settings) {
  FILE* in = std::fopen(m_szPath, "r");
  if (in == nullptr) return false;
  std::string content;
  const bool read = CopyAll(in, &content);
  std::fclose(in);
  if (!read) return false;
  for (const IniSetting& setting : settings) {
    std::string next;
    if (!UpdatedText(content, setting, &next)) return false;
    content.swap(next);
  }
  char tempPath[kTempBaseChars + sizeof kTempSuffix];
  std::snprintf(tempPath, sizeof tempPath, "%.*s%s", kTempBaseChars, m_szPath, kTempSuffix);
  return ReplaceFileSafely(m_szPath, tempPath, kNewFileMode, [&](FILE* out) {
           return std::fwrite(content.data(), 1, content.size(), out) == content.size();
         }) == 0;
}

bool CIniFileCntl::CheckFile(bool create) {
  if (m_szPath[0] == '\0') return false;
  struct stat st;
  if (stat(m_szPath, &st) == 0) return true;
  if (!create || errno != ENOENT) return false;
  const int fd = open(m_szPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
  if (fd < 0) return errno == EEXIST;
  close(fd);
  SyncParentDirectory(m_szPath);
  return true;
}
