// INI setup-file writer and positioned file reader of the agent common library.
//
// The writer copies the file piece by piece (a piece is a line, or the first
// kSettingLineChars bytes of what is left of a longer one) into the temporary
// file while it looks for the section and the key, appends the section when
// it is missing, and lets ReplaceFileSafely put the finished file in place.
// Every piece is a line to it, as every piece is to the settings reader, so
// that what the reader finds in the file before and after differs only in
// the key written.
//
// Two writers of one file take turns: each holds an exclusive lock on the
// file's directory from reading the file to putting the new one in place.
// The lock cannot sit on the file itself, which the rename replaces (and
// which may not exist yet). The temporary file is made anew (O_EXCL) by the
// lock's holder, after removing one left over by an interrupted run, so a
// writer never fills, or renames into place, a copy that another is writing.
#include "SettingWriter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "SafeReplace.h"

namespace {

constexpr size_t kCopyBlockBytes = 4096;
// Permission bits of a new setup file, less the file-creation mask.
constexpr mode_t kNewSettingFileMode = 0666;

// Owner of a stdio stream: closes it on every path.
class Stream {
 public:
  explicit Stream(FILE* file) : file_(file) {}
  ~Stream() {
    if (file_ != nullptr) std::fclose(file_);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  FILE* get() const { return file_; }

 private:
  FILE* file_;
};

// Exclusive lock on the directory of a setup file, held while it exists.
class DirectoryLock {
 public:
  explicit DirectoryLock(const char* path)
      : fd_(open(ParentDirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) Release();
    }
  }
  ~DirectoryLock() { Release(); }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  bool Held() const { return fd_ >= 0; }

 private:
  void Release() {
    if (fd_ >= 0) close(fd_);  // closing the descriptor drops the lock
    fd_ = -1;
  }
  int fd_;
};

// One piece of a line as the INI readers see it.
struct Piece {
  char text[kSettingLineChars + 1];
  size_t length = 0;

  bool EndsLine() const { return length > 0 && text[length - 1] == '\n'; }
  bool IsComment() const { return text[0] == '#' || text[0] == ';'; }
  bool StartsWith(const char* prefix) const {
    size_t n = std::strlen(prefix);
    return length >= n && std::memcmp(text, prefix, n) == 0;
  }
};

// Reads the next piece, zero bytes included. Returns false at the end of
// the file or on a read error (ferror tells which).
bool ReadPiece(FILE* in, Piece* piece) {
  piece->length = 0;
  while (piece->length < kSettingLineChars) {
    int c = std::getc(in);
    if (c == EOF) break;
    piece->text[piece->length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  piece->text[piece->length] = '\0';
  return piece->length > 0;
}

bool WritePiece(FILE* out, const Piece& piece) {
  return std::fwrite(piece.text, 1, piece.length, out) == piece.length;
}

bool WriteKeyLine(FILE* out, const char* key, const char* value) {
  return std::fprintf(out, "%s=%s\n", key, value) >= 0;
}

bool HasLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The reader strips the names it finds of blanks and tabs at both ends, so
// a key written with them could never be looked up as written.
bool HasOuterBlank(const char* text) {
  const size_t length = std::strlen(text);
  return length > 0 && (IsBlank(text[0]) || IsBlank(text[length - 1]));
}

enum class Search { kFound, kNotFound, kError };

// Step 1 of the update: copies pieces up to and including the section's
// header. *lineOpen tells whether the last piece copied left its line open.
Search CopyThroughSection(FILE* in, FILE* temp, const char* section, bool* lineOpen) {
  char header[kSettingNameChars + 1];
  std::snprintf(header, sizeof header, "[%s]", section);
  Piece piece;
  while (ReadPiece(in, &piece)) {
    if (!WritePiece(temp, piece)) return Search::kError;
    *lineOpen = !piece.EndsLine();
    // A comment line never begins with "[", so the header test suffices.
    if (piece.StartsWith(header)) return Search::kFound;
  }
  return std::ferror(in) ? Search::kError : Search::kNotFound;
}

// True when the settings reader (GetSettingValue) takes the piece for a
// line that carries settings: a header, with or without "]", or a key line.
// The reader sees a piece as text, up to its first zero byte.
bool ReaderSeesSettingLine(const Piece& piece) {
  if (piece.text[0] == '[') return true;
  if (piece.IsComment()) return false;
  const char* eq = std::strchr(piece.text, '=');
  return eq != nullptr && eq - piece.text < kSettingNameChars;
}

// Passes the rest of a key line whose first piece was just replaced. The
// reader takes each further piece for a line of its own, so those it reads
// as headers or key lines are kept (the settings they hold neither vanish
// nor move to another section); the others, the old value's tail, go. Every
// piece but a line's last is exactly kSettingLineChars long, so the kept
// ones fall into the same pieces again; a line they leave open is ended.
bool PassRestOfReplacedLine(FILE* in, FILE* temp, const Piece& first) {
  bool keptOpen = false;  // the last piece kept leaves its line open
  Piece piece;
  bool lineEnded = first.EndsLine();
  while (!lineEnded && ReadPiece(in, &piece)) {
    lineEnded = piece.EndsLine();
    if (ReaderSeesSettingLine(piece)) {
      if (!WritePiece(temp, piece)) return false;
      keptOpen = !lineEnded;
    } else if (lineEnded && keptOpen && std::fputc('\n', temp) == EOF) {
      return false;
    }
  }
  return !std::ferror(in);
}

bool CopyRest(FILE* in, FILE* out) {
  char block[kCopyBlockBytes];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, in)) > 0) {
    if (std::fwrite(block, 1, n, out) != n) return false;
  }
  return !std::ferror(in);
}

// Writes the key line; an open line before it is ended first, so that the
// key line always begins a line of its own.
bool WriteKeyLineAfter(FILE* temp, const char* key, const char* value, bool lineOpen) {
  if (lineOpen && std::fputc('\n', temp) == EOF) return false;
  return WriteKeyLine(temp, key, value);
}

// Step 2 of the update, within the section found: the key line takes the
// place of the old one's first piece, or goes before the next header, or
// ends the file; everything else is copied unchanged.
bool CopyReplacingKey(FILE* in, FILE* temp, const char* key, const char* value, bool lineOpen) {
  char keyPrefix[kSettingNameChars + 1];
  std::snprintf(keyPrefix, sizeof keyPrefix, "%s=", key);
  Piece piece;
  while (ReadPiece(in, &piece)) {
    if (piece.text[0] == '[') {
      return WriteKeyLineAfter(temp, key, value, lineOpen) && WritePiece(temp, piece) && CopyRest(in, temp);
    }
    if (!piece.IsComment() && piece.StartsWith(keyPrefix)) {
      return WriteKeyLineAfter(temp, key, value, lineOpen) && PassRestOfReplacedLine(in, temp, piece) &&
             CopyRest(in, temp);
    }
    if (!WritePiece(temp, piece)) return false;
    lineOpen = !piece.EndsLine();
  }
  if (std::ferror(in)) return false;
  return WriteKeyLineAfter(temp, key, value, lineOpen);
}

// Ends the copy of a file without the section: "\n[section]\nkey=value\n".
// The line feed ends an unterminated last line, or leaves an empty line
// before the new header.
bool AppendSection(FILE* temp, const char* section, const char* key, const char* value) {
  return std::fprintf(temp, "\n[%s]\n", section) >= 0 && WriteKeyLine(temp, key, value);
}

// Writes the whole new content of an existing file (open as in) into temp.
bool WriteUpdatedCopy(FILE* in, FILE* temp, const char* section, const char* key, const char* value) {
  bool lineOpen = false;
  switch (CopyThroughSection(in, temp, section, &lineOpen)) {
    case Search::kError:
      return false;
    case Search::kNotFound:
      return AppendSection(temp, section, key, value);
    case Search::kFound:
      break;
  }
  return CopyReplacingKey(in, temp, key, value, lineOpen);
}

bool WriteNewFile(FILE* temp, const char* section, const char* key, const char* value) {
  return std::fprintf(temp, "[%s]\n", section) >= 0 && WriteKeyLine(temp, key, value);
}

}  // namespace

bool IsWritableSetting(const char* section, const char* key, const char* value) {
  if (section == nullptr || key == nullptr || value == nullptr) return false;
  const size_t keyLength = std::strlen(key);
  if (std::strlen(section) > kSettingSectionMaxChars || keyLength > kSettingKeyMaxChars) return false;
  if (keyLength + 1 + std::strlen(value) > kSettingKeyLineMaxChars) return false;
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
  if (std::strchr(section, ']') != nullptr || std::strchr(key, '=') != nullptr) return false;
  if (HasOuterBlank(key)) return false;
  return key[0] != '[' && key[0] != '#' && key[0] != ';';
}

int WriteSettingValue(const char* section, const char* key, const char* value, const char* path) {
  if (path == nullptr || !IsWritableSetting(section, key, value)) return -1;
  const size_t pathLength = std::strlen(path);
  if (pathLength == 0 || pathLength > kSettingTempBaseChars) return -1;
  char tempPath[kSettingTempBaseChars + sizeof kSettingTempSuffix];
  std::snprintf(tempPath, sizeof tempPath, "%s%s", path, kSettingTempSuffix);
  const DirectoryLock lock(path);
  if (!lock.Held()) return -1;
  // With the lock held no writer is at work on the temporary file: one that
  // exists was left by an interrupted run (or a writer that takes no lock).
  if (unlink(tempPath) != 0 && errno != ENOENT && errno != EISDIR) return -1;

  // Opened for update, though only read: a file this process may not write
  // is refused, as it would be by a writer that changes it in place. A
  // replacement whose directory could not be flushed (kReplacedNotSynced)
  // may not last: it is reported as the failure it may turn out to be.
  Stream file(std::fopen(path, "r+"));
  if (file.get() == nullptr) {
    if (errno != ENOENT) return -1;
    const int created = ReplaceFileSafely(
        path, tempPath, kNewSettingFileMode, [=](FILE* temp) { return WriteNewFile(temp, section, key, value); },
        kExclusiveTempStreamCalls);
    return created == 0 ? 0 : -1;
  }
  const int replaced = ReplaceFileSafely(
      path, tempPath, kNewSettingFileMode,
      [&](FILE* temp) { return WriteUpdatedCopy(file.get(), temp, section, key, value); }, kExclusiveTempStreamCalls);
  return replaced == 0 ? 0 : -1;
}

int ReadFileAt(const char* path, off_t offset, void* buffer, size_t size) {
  if (path == nullptr || buffer == nullptr) return -1;
  Stream in(std::fopen(path, "rb"));
  if (in.get() == nullptr || fseeko(in.get(), offset, SEEK_SET) != 0) return -1;
  if (size > static_cast<size_t>(INT_MAX)) size = INT_MAX;
  size_t count = std::fread(buffer, 1, size, in.get());
  if (std::ferror(in.get())) return -1;
  return static_cast<int>(count);
}
