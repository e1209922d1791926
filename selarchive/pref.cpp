// Evlarch: reading and writing the preferences file.
//
// Each line is judged by its first character: "#" or "/" comment, line feed
// empty, blank or tab a tag line, anything else a class line. Only a line's
// first 255 characters are read; the rest of a longer line is passed over,
// never taken for a line of its own. Tokens are split at blanks, tabs and
// line feeds only (a carriage return belongs to the token). Only a regular
// file is read, and no open waits (a FIFO in the file's place would hold the
// daemon where no signal reaches it).
#include "pref.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "TextBound.h"

namespace {

constexpr const char kSeparators[] = " \t\n";

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Opens path as open(2) with flags does, without waiting (for a FIFO's
// other end), as a stream of mode; regularOnly refuses anything but a
// regular file. nullptr on failure.
FILE* openWithoutWaiting(const char* path, int flags, const char* mode, bool regularOnly) {
  const int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat st;
  const bool accepted = !regularOnly || (fstat(fd, &st) == 0 && S_ISREG(st.st_mode));
  FILE* file = accepted ? fdopen(fd, mode) : nullptr;
  if (file == nullptr) close(fd);
  return file;
}

// The first piece (at most kPrefLineBytes - 1 characters) of the next line;
// the rest of a longer line is read past. False at the end of the file.
bool readLineStart(FILE* file, char* piece) {
  if (fgets(piece, static_cast<int>(evlarch::kPrefLineBytes), file) == nullptr) return false;
  const size_t length = std::strlen(piece);
  if (length > 0 && piece[length - 1] == '\n') return true;
  int c;
  while ((c = fgetc(file)) != EOF && c != '\n') {
  }
  return true;
}

bool isCommentOrEmpty(char first) { return first == '#' || first == '/' || first == '\n'; }
bool isIndent(char first) { return first == ' ' || first == '\t'; }

// The next token of text starting at *pos, copied into token (room for
// kPrefTextChars + 1). Returns its length, 0 when there is none, or
// kPrefTextChars + 1 when it is too long (token then holds nothing useful).
size_t nextToken(const char* text, size_t* pos, char* token) {
  size_t start = *pos + std::strspn(text + *pos, kSeparators);
  const size_t length = std::strcspn(text + start, kSeparators);
  *pos = start + length;
  if (length == 0 || length > evlarch::kPrefTextChars) return length;
  std::memcpy(token, text + start, length);
  token[length] = '\0';
  return length;
}

// Reads pieces until the class line named className; true when found.
bool findClass(FILE* file, const char* className) {
  char piece[evlarch::kPrefLineBytes];
  char token[evlarch::kPrefTextChars + 1];
  while (readLineStart(file, piece)) {
    if (isCommentOrEmpty(piece[0]) || isIndent(piece[0])) continue;
    size_t pos = 0;
    const size_t length = nextToken(piece, &pos, token);
    if (length > 0 && length <= evlarch::kPrefTextChars && std::strcmp(token, className) == 0) return true;
  }
  return false;
}

// Stores the name and value of one tag line, if it holds both within limits.
void addTagLine(const char* piece, Preference* pref) {
  PreferenceEntry& entry = pref->entries[pref->count];
  size_t pos = 0;
  const size_t nameLength = nextToken(piece, &pos, entry.name);
  if (nameLength == 0 || nameLength > evlarch::kPrefTextChars) return;
  const size_t valueLength = nextToken(piece, &pos, entry.value);
  if (valueLength == 0 || valueLength > evlarch::kPrefTextChars) return;
  ++pref->count;
}

// Collects the tag lines that follow the class line.
void makeClassData(FILE* file, Preference* pref) {
  char piece[evlarch::kPrefLineBytes];
  while (pref->count < evlarch::kPrefMaxTags && readLineStart(file, piece)) {
    if (isCommentOrEmpty(piece[0])) continue;
    if (!isIndent(piece[0])) return;
    addTagLine(piece, pref);
  }
}

Preference* getDataClass(const char* path, const char* className) {
  FilePtr file(openWithoutWaiting(path, O_RDONLY, "r", true));
  if (!file || !findClass(file.get(), className)) return nullptr;
  std::unique_ptr<Preference> pref(new (std::nothrow) Preference());
  if (!pref) return nullptr;
  makeClassData(file.get(), pref.get());
  if (pref->count == 0) return nullptr;
  return pref.release();
}

}  // namespace

Preference* newPreference(const char* path, const char* className) { return getDataClass(path, className); }

void desposePreference(Preference* pref) { delete pref; }

const char* findPreferenceTag(const Preference* pref, const char* tag) {
  if (pref == nullptr) return nullptr;
  for (int i = 0; i < pref->count; ++i) {
    if (std::strcmp(pref->entries[i].name, tag) == 0) return pref->entries[i].value;
  }
  return nullptr;
}

int getTagStringValue(const Preference* pref, const char* tag, char* dest) {
  const char* value = findPreferenceTag(pref, tag);
  if (value == nullptr) return 0;
  copyBounded(dest, evlarch::kPrefTextChars + 1, value);
  return 1;
}

int getTagNumericalValue(const Preference* pref, const char* tag, int* dest) {
  const char* value = findPreferenceTag(pref, tag);
  if (value == nullptr) return 0;
  const long long number = std::strtoll(value, nullptr, 0);
  if (number > INT32_MAX) *dest = INT32_MAX;
  else if (number < INT32_MIN) *dest = INT32_MIN;
  else *dest = static_cast<int>(number);
  return 1;
}

int makePreference(const char* path, const char* text) {
  // A FIFO without a reader fails at once (ENXIO).
  FILE* file = openWithoutWaiting(path, O_WRONLY | O_CREAT | O_TRUNC, "wb", false);
  if (file == nullptr) return kErrPrefCreate;
  const size_t length = std::strlen(text);
  const size_t written = fwrite(text, 1, length, file);
  // A failed close means buffered text never reached the file.
  const int closed = fclose(file);
  return written == length && closed == 0 ? 0 : kErrPrefWrite;
}
