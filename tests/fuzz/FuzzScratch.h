// Shared by the fuzz targets: a private scratch directory for the files an
// input becomes, and the conversion of input bytes into file content.
//
// The directory lies on a memory file system where there is one (/dev/shm),
// since every input is written, read and replaced with fsync several times;
// TMPDIR, when set, is used instead. It is removed when the run ends.
#ifndef AGENT_FUZZ_SCRATCH_H
#define AGENT_FUZZ_SCRATCH_H

#include <dirent.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzscratch {

// Runs of one repeated byte that ConsumeFileBytes inserts, so that lines of
// 4 KB to 128 KB arise from inputs of a few bytes: a control byte of
// kStretchFromByte or more asks for (byte - kStretchFromByte + 1) steps of
// kStretchStepBytes; about one input in eight does.
constexpr unsigned kStretchFromByte = 224;
constexpr size_t kStretchStepBytes = 4096;

inline std::string& DirPath() {
  static std::string path;
  return path;
}

inline void RemoveDir() {
  const std::string& dir = DirPath();
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") unlink((dir + "/" + name).c_str());
    }
    closedir(d);
  }
  rmdir(dir.c_str());
}

// The run's scratch directory, made on first use.
inline const std::string& Dir() {
  std::string& dir = DirPath();
  if (!dir.empty()) return dir;
  const char* tmp = std::getenv("TMPDIR");
  struct stat st;
  std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  if ((tmp == nullptr || *tmp == '\0') && stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) base = "/dev/shm";
  std::string pattern = base + "/agent-fuzz-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  dir = pattern;
  std::atexit(RemoveDir);
  return dir;
}

inline std::string Path(const char* name) { return Dir() + "/" + name; }

// Writes bytes as the whole file at path; aborts the run when it cannot.
inline void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
}

// The whole file at path; *exists tells whether there was one.
inline std::string ReadFile(const std::string& path, bool* exists) {
  std::string bytes;
  FILE* in = std::fopen(path.c_str(), "rb");
  *exists = in != nullptr;
  if (in == nullptr) return bytes;
  char block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, in)) > 0) bytes.append(block, n);
  std::fclose(in);
  return bytes;
}

// The rest of the input as file content. Its last two bytes (when there are
// more) may ask for a run of one repeated byte, inserted at a place of the
// content that its first byte picks.
inline std::string ConsumeFileBytes(FuzzedDataProvider& in) {
  const unsigned control = in.ConsumeIntegral<unsigned char>();
  const char filler = in.ConsumeIntegral<char>();
  std::string bytes = in.ConsumeRemainingBytesAsString();
  if (control < kStretchFromByte || bytes.empty()) return bytes;
  const size_t runBytes = (control - kStretchFromByte + 1) * kStretchStepBytes;
  const size_t at = static_cast<unsigned char>(bytes[0]) * bytes.size() / 256;
  bytes.insert(at, runBytes, filler);
  return bytes;
}

}  // namespace fuzzscratch

#endif
