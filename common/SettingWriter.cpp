// INI setup-file writer and positioned file reader of the agent common library.
//
// The writer copies the file piece by piece (a piece is a line, or the first
// kSettingLineChars bytes of what is left of a longer one) into the temporary
// file while it looks for the section and the key, then copies the temporary
// file back into the original, which so keeps its identity and permissions.
#include "SettingWriter.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kCopyBlockBytes = 4096;
// "\n[section]\nkey=value\n" at the longest the limits allow, and its zero.
constexpr size_t kAppendTextSize = 2 + kSettingSectionMaxChars + 3 + kSettingKeyLineMaxChars + 2;

// Owner of a stdio stream: closes it on every path that did not close it.
class Stream {
 public:
  explicit Stream(FILE* file) : file_(file) {}
  ~Stream() { Reset(nullptr); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  FILE* get() const { return file_; }
  void Reset(FILE* file) {
    FILE* old = file_;
    file_ = file;
    if (old != nullptr) std::fclose(old);
  }
  // Flushes the stream, then the file to the storage device, and closes it.
  // Returns false when any of the three failed.
  bool SyncAndClose() {
    FILE* file = file_;
    file_ = nullptr;
    if (file == nullptr) return true;
    bool flushed = std::fflush(file) == 0;
    bool synced = fsync(fileno(file)) == 0;
    bool closed = std::fclose(file) == 0;
    return flushed && synced && closed;
  }

 private:
  FILE* file_;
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

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

enum class Search { kFound, kNotFound, kError };
enum class Update { kDone, kFailed, kCopyBackFailed };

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

// Skips what is left of a line whose first piece was just read.
bool SkipRestOfLine(FILE* in, const Piece& piece) {
  if (piece.EndsLine()) return true;
  int c;
  while ((c = std::getc(in)) != EOF && c != '\n') {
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

// Step 2 of the update, within the section found: the key line takes the
// place of the old one (all of it, however long), or goes before the next
// header, or ends the file; everything else is copied unchanged.
bool CopyReplacingKey(FILE* in, FILE* temp, const char* key, const char* value, bool lineOpen) {
  char keyPrefix[kSettingNameChars + 1];
  std::snprintf(keyPrefix, sizeof keyPrefix, "%s=", key);
  Piece piece;
  while (ReadPiece(in, &piece)) {
    if (piece.text[0] == '[') {
      return WriteKeyLine(temp, key, value) && WritePiece(temp, piece) && CopyRest(in, temp);
    }
    if (!piece.IsComment() && piece.StartsWith(keyPrefix)) {
      return WriteKeyLine(temp, key, value) && SkipRestOfLine(in, piece) && CopyRest(in, temp);
    }
    if (!WritePiece(temp, piece)) return false;
    lineOpen = !piece.EndsLine();
  }
  if (std::ferror(in)) return false;
  // An unterminated last line is ended first, or the key would join it.
  if (lineOpen && std::fputc('\n', temp) == EOF) return false;
  return WriteKeyLine(temp, key, value);
}

// Appends the missing section at the end of the file itself. On a failed
// write the file is cut back to its old length.
bool AppendSection(FILE* file, const char* section, const char* key, const char* value) {
  char text[kAppendTextSize];
  int length = std::snprintf(text, sizeof text, "\n[%s]\n%s=%s\n", section, key, value);
  int fd = fileno(file);
  off_t end = lseek(fd, 0, SEEK_END);
  if (length < 0 || end < 0) return false;
  if (WriteAll(fd, text, static_cast<size_t>(length))) return true;
  if (ftruncate(fd, end) != 0) {
    // Nothing more can be done; the result already reports the failure.
  }
  return false;
}

// Copies the finished temporary file back into the file, truncated.
Update CopyBack(FILE* temp, Stream* file, const char* path) {
  if (std::fflush(temp) != 0) return Update::kFailed;
  std::rewind(temp);
  file->Reset(std::fopen(path, "w"));
  if (file->get() == nullptr) return Update::kFailed;
  if (!CopyRest(temp, file->get()) || std::fflush(file->get()) != 0) return Update::kCopyBackFailed;
  return Update::kDone;
}

Update UpdateThroughTemp(const char* section, const char* key, const char* value, const char* path,
                         Stream* file, FILE* temp) {
  bool lineOpen = false;
  switch (CopyThroughSection(file->get(), temp, section, &lineOpen)) {
    case Search::kError:
      return Update::kFailed;
    case Search::kNotFound:
      return AppendSection(file->get(), section, key, value) ? Update::kDone : Update::kFailed;
    case Search::kFound:
      break;
  }
  if (!CopyReplacingKey(file->get(), temp, key, value, lineOpen)) return Update::kFailed;
  return CopyBack(temp, file, path);
}

int CreateSettingFile(const char* section, const char* key, const char* value, const char* path) {
  Stream created(std::fopen(path, "w"));
  if (created.get() == nullptr) return -1;
  bool written = std::fprintf(created.get(), "[%s]\n%s=%s\n", section, key, value) >= 0;
  if (created.SyncAndClose() && written) return 0;
  // The file did not exist before: leave none rather than a part of one.
  std::remove(path);
  return -1;
}

// The last step in every case: the temporary file is closed, the file is
// flushed to the storage device, the complete temporary file replaces the
// file when copying back failed part-way, and no temporary file remains.
int FinishUpdate(Update outcome, Stream* file, Stream* temp, const char* path, const char* tempPath) {
  if (outcome == Update::kCopyBackFailed && std::fflush(temp->get()) == 0) fsync(fileno(temp->get()));
  temp->Reset(nullptr);
  bool synced = file->SyncAndClose();
  if (outcome == Update::kCopyBackFailed) std::rename(tempPath, path);
  std::remove(tempPath);
  return outcome == Update::kDone && synced ? 0 : -1;
}

}  // namespace

bool IsWritableSetting(const char* section, const char* key, const char* value) {
  if (section == nullptr || key == nullptr || value == nullptr) return false;
  const size_t keyLength = std::strlen(key);
  if (std::strlen(section) > kSettingSectionMaxChars || keyLength > kSettingKeyMaxChars) return false;
  if (keyLength + 1 + std::strlen(value) > kSettingKeyLineMaxChars) return false;
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
  if (std::strchr(section, ']') != nullptr || std::strchr(key, '=') != nullptr) return false;
  return key[0] != '[' && key[0] != '#' && key[0] != ';';
}

int WriteSettingValue(const char* section, const char* key, const char* value, const char* path) {
  if (path == nullptr || !IsWritableSetting(section, key, value)) return -1;
  const size_t pathLength = std::strlen(path);
  if (pathLength == 0 || pathLength > kSettingTempBaseChars) return -1;

  Stream file(std::fopen(path, "r+"));
  if (file.get() == nullptr) return errno == ENOENT ? CreateSettingFile(section, key, value, path) : -1;

  char tempPath[kSettingTempBaseChars + sizeof kSettingTempSuffix];
  std::snprintf(tempPath, sizeof tempPath, "%s%s", path, kSettingTempSuffix);
  Stream temp(std::fopen(tempPath, "w+"));
  if (temp.get() == nullptr) {
    file.SyncAndClose();
    return -1;
  }
  Update outcome = UpdateThroughTemp(section, key, value, path, &file, temp.get());
  return FinishUpdate(outcome, &file, &temp, path, tempPath);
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
