// Fuzz target of the daemon's INI writer CIniFileCntl::WriteKey, checked
// against its reader ReadKey. For arbitrary file bytes (or no file) and an
// arbitrary section, key and value:
//   - a refused or failed write leaves the file byte for byte as it was, and
//     no temporary file ever remains;
//   - the write is refused exactly when the file is missing or the value
//     holds a line feed;
//   - after a write, the key reads back as written (cut to 1023 characters
//     and stripped of blanks and tabs, as the reader gives every value);
//   - every other (section, key) the reader saw before reads the same after,
//     when the key is a plain name (see IsPlainName): the writer writes key,
//     "=", value and a line feed as given, so a key with a line feed adds
//     lines of its own, one with "=" or blanks around it reads as another
//     key, one opening with "[" as a header. The daemon's keys are names of
//     its own table, all plain.
// The reader and the writer recognise names differently on purpose: the
// writer matches "key=" at the start of a line only, the reader strips the
// name before "=". The read-back is therefore checked only for names the
// writer can write as the reader reads them (see IsPlainName), and only when
// no line of the section that the reader would take for the key ("  key=",
// "key =") comes first.
//
// Input (FuzzedDataProvider): section, key and value from the front, each
// ended by "\" and another byte ("\\" stands for "\"); whether the file
// exists, then the two bytes of ConsumeFileBytes; the rest is the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CIniFileCntl.h"
#include "FuzzScratch.h"

namespace {

constexpr size_t kMaxNameChars = 300;
constexpr size_t kMaxValueChars = 1100;
constexpr size_t kMaxCheckedKeys = 64;
constexpr size_t kPiece = CIniFileCntl::kPieceChars;
constexpr size_t kName = CIniFileCntl::kNameChars;

using SettingName = std::pair<std::string, std::string>;  // section, key

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "WriteKey: %s\n", what.c_str());
  std::abort();
}

std::string Strip(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The first piece of each line, as both the reader and the writer judge a
// line by it; the reader sees it as a C string.
std::vector<std::string> LineStarts(const std::string& file) {
  std::vector<std::string> starts;
  size_t at = 0;
  while (at < file.size()) {
    size_t end = file.find('\n', at);
    end = end == std::string::npos ? file.size() : end + 1;
    starts.push_back(std::string(file.substr(at, std::min(end - at, kPiece)).c_str()));
    at = end;
  }
  return starts;
}

// What the reader sees on every line: the section a header opens (or none),
// and the stripped name of a key line.
struct ReaderLine {
  bool isHeader = false;
  bool inSection = false;
  std::string section;
  bool isKey = false;
  std::string key;
  bool writerKeyLine = false;  // begins with "key=" for the key in question
};

std::vector<ReaderLine> ReaderView(const std::string& file, const std::string& writtenKey) {
  std::vector<ReaderLine> lines;
  bool inSection = false;
  std::string current;
  for (const std::string& text : LineStarts(file)) {
    ReaderLine line;
    if (!text.empty() && text[0] == '[') {
      const size_t close = text.find(']', 1);
      inSection = close != std::string::npos && close - 1 <= kName;
      current = inSection ? text.substr(1, close - 1) : "";
      line.isHeader = true;
    } else if (!text.empty() && text[0] != '#' && text[0] != ';') {
      const size_t eq = text.find('=');
      line.isKey = eq != std::string::npos && eq < kName;
      if (line.isKey) line.key = Strip(text.substr(0, eq));
      line.writerKeyLine = text.compare(0, writtenKey.size() + 1, writtenKey + "=") == 0;
    }
    line.inSection = inSection;
    line.section = current;
    lines.push_back(line);
  }
  return lines;
}

// A section or key the writer writes as the reader reads it back.
bool IsPlainName(const std::string& name, bool isKey) {
  if (name.empty() || name.size() > 200 || name != Strip(name)) return false;
  if (name.find_first_of("\r\n") != std::string::npos) return false;
  if (!isKey) return name.find(']') == std::string::npos;
  return name.find('=') == std::string::npos && name[0] != '[' && name[0] != '#' && name[0] != ';';
}

// True when, in the first section named section, a line the reader takes for
// the key but the writer does not comes before the writer's own key line.
bool ReaderMatchesEarlier(const std::vector<ReaderLine>& lines, const std::string& section, const std::string& key) {
  bool seen = false;
  for (const ReaderLine& line : lines) {
    if (line.isHeader) {
      if (seen) return false;  // past the first section of that name
      seen = line.inSection && line.section == section;
      continue;
    }
    if (!seen) continue;
    if (line.writerKeyLine) return false;
    if (line.isKey && line.key == key) return true;
  }
  return false;
}

// Values of up to kMaxCheckedKeys (section, key) names the reader finds.
std::vector<std::pair<SettingName, std::string>> ReadAll(CIniFileCntl& ini, const std::set<SettingName>& names) {
  std::vector<std::pair<SettingName, std::string>> values;
  for (const SettingName& name : names) {
    const char* value = ini.ReadKey(name.first.c_str(), name.second.c_str());
    values.emplace_back(name, value != nullptr ? std::string(value) : std::string("<none>"));
  }
  return values;
}

std::set<SettingName> NamesSeen(const std::vector<ReaderLine>& lines) {
  std::set<SettingName> names;
  for (const ReaderLine& line : lines) {
    if (line.isKey && line.inSection && names.size() < kMaxCheckedKeys) names.emplace(line.section, line.key);
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // The writer sees each text up to its first zero byte.
  const std::string section = in.ConsumeRandomLengthString(kMaxNameChars).c_str();
  const std::string key = in.ConsumeRandomLengthString(kMaxNameChars).c_str();
  const std::string value = in.ConsumeRandomLengthString(kMaxValueChars).c_str();
  const bool fileExists = in.ConsumeBool();
  const std::string before = fuzzscratch::ConsumeFileBytes(in);
  const std::string path = fuzzscratch::Path("Quorvand.conf");
  std::remove(path.c_str());
  if (fileExists) fuzzscratch::WriteFile(path, before);

  const std::vector<ReaderLine> lines = ReaderView(before, key);
  CIniFileCntl ini(path.c_str());
  std::set<SettingName> others = NamesSeen(lines);
  others.erase({section, key});
  const auto othersBefore = ReadAll(ini, others);

  const bool written = ini.WriteKey(section.c_str(), key.c_str(), value.c_str());
  bool exists = false;
  const std::string after = fuzzscratch::ReadFile(path, &exists);
  bool tempExists = false;
  fuzzscratch::ReadFile(path + ".tmp", &tempExists);
  if (tempExists) Fail("temporary file left behind");
  const bool refusable = !fileExists || value.find('\n') != std::string::npos;
  if (written == refusable) Fail(written ? "write accepted that should be refused" : "write refused");
  if (!written) {
    if (exists != fileExists || (exists && after != before)) Fail("refused write changed the file");
    return 0;
  }
  if (IsPlainName(key, true) && ReadAll(ini, others) != othersBefore) Fail("another key changed");

  const bool checkable = IsPlainName(section, false) && IsPlainName(key, true) &&
                         value.find_first_of("\r") == std::string::npos &&
                         !ReaderMatchesEarlier(lines, section, key);
  if (!checkable) return 0;
  const char* read = ini.ReadKey(section.c_str(), key.c_str());
  const std::string expected = Strip(value.substr(0, CIniFileCntl::kValueBufferSize - 1));
  if (read == nullptr) Fail("written key not found");
  if (expected != read) Fail("written key reads back as \"" + std::string(read) + "\"");
  return 0;
}
