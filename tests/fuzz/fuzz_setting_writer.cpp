// Fuzz target of the setup-file writer WriteSettingValue, checked against
// the settings reader GetSettingValue. For arbitrary file bytes (or no file)
// and an arbitrary section, key and value:
//   - the writer succeeds exactly when IsWritableSetting accepts the setting,
//     leaves no temporary file, and a refused call leaves the file untouched;
//   - after a success the key reads back as written (the value stripped of
//     blanks and tabs at both ends, as the reader gives every value);
//   - the reader finds the same (section, key) names after as before, plus
//     the one written, and every other one it saw before reads the same
//     after: no setting vanishes, appears or moves to another section, also
//     when the file holds lines far longer than a piece.
// The reader and the writer recognise keys differently on purpose (the
// writer only "key=" at the start of a line); the read-back of the key
// written is skipped where only that difference makes it fail (see
// FindKeyShadowed below).
//
// Input (FuzzedDataProvider): section, key and value from the front, each
// ended by "\" and another byte ("\\" stands for "\"); whether the file
// exists from the last byte, then the two bytes of ConsumeFileBytes; the
// rest is the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FuzzScratch.h"
#include "SettingPieces.h"
#include "SettingWriter.h"

namespace {

constexpr size_t kMaxNameChars = 300;
constexpr size_t kMaxValueChars = 1100;
// Keys checked before and after each write (each check reads the file).
constexpr size_t kMaxCheckedKeys = 64;

using settingpieces::ReaderNames;
using settingpieces::ReaderPiece;
using settingpieces::ReadValue;
using settingpieces::SettingName;
using settingpieces::SplitPieces;
using settingpieces::Strip;

// The writer matches its key by a line of its section beginning with exactly
// "key="; the reader strips the name before "=" of blanks and tabs, and
// takes the first matching line. True when the first line the reader takes
// for the key in the writer's section is not one the writer recognises
// ("key =1", " key=1"): the writer adds or replaces another line, and the
// reader goes on reading the first one.
bool FindKeyShadowed(const std::vector<ReaderPiece>& pieces, const std::string& section, const std::string& key) {
  const std::string header = "[" + section + "]";
  const std::string keyPrefix = key + "=";
  size_t i = 0;
  while (i < pieces.size() && pieces[i].bytes.compare(0, header.size(), header) != 0) ++i;
  for (++i; i < pieces.size() && pieces[i].bytes[0] != '['; ++i) {
    const ReaderPiece& piece = pieces[i];
    const bool writerMatch = piece.bytes[0] != '#' && piece.bytes[0] != ';' &&
                             piece.bytes.compare(0, keyPrefix.size(), keyPrefix) == 0;
    if (writerMatch) return false;
    if (piece.isKey && piece.key == key) return true;
  }
  return false;
}

[[noreturn]] void Fail(const std::string& what, const SettingName& name, const std::string& before,
                       const std::string& after) {
  std::fprintf(stderr, "WriteSettingValue: %s [%s] %s: \"%s\" -> \"%s\"\n", what.c_str(), name.first.c_str(),
               name.second.c_str(), before.c_str(), after.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string section = in.ConsumeRandomLengthString(kMaxNameChars).c_str();
  const std::string key = in.ConsumeRandomLengthString(kMaxNameChars).c_str();
  const std::string value = in.ConsumeRandomLengthString(kMaxValueChars).c_str();
  const bool fileExists = in.ConsumeBool();
  const std::string path = fuzzscratch::Path("setup.conf");
  const std::string tempPath = path + kSettingTempSuffix;
  std::string before;
  if (fileExists) {
    before = fuzzscratch::ConsumeFileBytes(in);
    fuzzscratch::WriteFile(path, before);
  } else {
    unlink(path.c_str());
  }

  const std::vector<ReaderPiece> pieces = SplitPieces(before);
  std::vector<std::pair<SettingName, std::string>> seen;
  std::set<SettingName> namesBefore = ReaderNames(pieces);
  for (const SettingName& name : namesBefore) {
    if (seen.size() == kMaxCheckedKeys) break;
    seen.push_back({name, ReadValue(name, path)});
  }

  const bool writable = IsWritableSetting(section.c_str(), key.c_str(), value.c_str());
  const int result = WriteSettingValue(section.c_str(), key.c_str(), value.c_str(), path.c_str());
  const SettingName written{section, key};
  bool existsAfter = false, tempLeft = false;
  const std::string after = fuzzscratch::ReadFile(path, &existsAfter);
  fuzzscratch::ReadFile(tempPath, &tempLeft);
  if (result != (writable ? 0 : -1)) Fail("result " + std::to_string(result), written, before, after);
  if (tempLeft) Fail("temporary file left", written, before, after);
  if (!writable) {
    if (after != before || existsAfter != fileExists) Fail("refused setting changed the file", written, before, after);
    return 0;
  }

  if (!FindKeyShadowed(pieces, section, key) && ReadValue(written, path) != Strip(value)) {
    Fail("key does not read back", written, Strip(value), ReadValue(written, path));
  }
  namesBefore.insert(written);
  for (const SettingName& name : ReaderNames(SplitPieces(after))) {
    if (namesBefore.erase(name) == 0) Fail("a key appeared", name, before, after);
  }
  if (!namesBefore.empty()) Fail("a key vanished", *namesBefore.begin(), before, after);
  for (const auto& entry : seen) {
    if (entry.first == written) continue;
    const std::string now = ReadValue(entry.first, path);
    if (now != entry.second) Fail("another key changed", entry.first, entry.second, now);
  }
  return 0;
}
