// Fuzz target of setupconf's importer (RunSetupConf) over arbitrary setup
// data records: no key lands outside the one an item names. After the run,
// as the settings reader sees the two INI files:
//   - the setup file holds no (section, key) beyond those it held before and
//     the keys of COMMON and LBI that the items write, and the permission
//     file none beyond those it held before and the PERMISSION keys that
//     ORDER items name (the first "=" piece of their values);
//   - every key the files held before, other than these, reads the same;
//   - switches and permissions read YES or NO, CONN_TYPE 0 or 5;
//   - the exit status is 0 or 1 and the output begins with "CONF:".
//
// Input (FuzzedDataProvider): the setup string, the model code and the
// product code from the front, each ended by "\" and another byte ("\\"
// stands for "\"); from the last byte, whether the two INI files exist
// beforehand (with a fixed content holding other keys). The setup string's
// bytes go to offset 340 up to the model code's offset, so it may also fill
// its 256 bytes without a zero byte; the model code's to offset 744 up to
// the product code's, the product code's to 762 up to the record's end.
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
#include "SetupImporter.h"

namespace {

using settingpieces::ReaderNames;
using settingpieces::ReadValue;
using settingpieces::SettingName;
using settingpieces::SplitPieces;

const char kSetupBefore[] =
    "# agent setup\n[COMMON]\nOTHER=1\nMODEL_CODE=old\n\n[LBI]\nIP_ADDRESS=10.0.0.1\nEXTRA=2\n[X]\nALIVE_CHECK=x\n";
const char kPermissionBefore[] = "[PERMISSION]\nOLD=YES\n[Y]\nZ=1\n";

const std::set<SettingName> kSetupKeys = {
    {"COMMON", "MODEL_CODE"},       {"COMMON", "PRODUCT_CODE"},      {"LBI", "CONN_TYPE"},
    {"LBI", "IP_ADDRESS"},          {"LBI", "IP_PORT_CONNECT"},      {"LBI", "IP_PORT_LISTEN"},
    {"LBI", "IP_PORT_ALIVE_SEND"},  {"LBI", "IP_PORT_ALIVE_RECV"},   {"LBI", "ALIVE_CHECK"},
    {"LBI", "IP_CHECK_ENABLE"},     {"LBI", "COLLECTION_PERMIT"},    {"LBI", "ATTACHED_LOG_PERMIT"},
};
const std::set<std::string> kSwitchKeys = {"ALIVE_CHECK", "IP_CHECK_ENABLE", "COLLECTION_PERMIT",
                                           "ATTACHED_LOG_PERMIT"};

// Splits text at any of the separators, skipping empty pieces (as strtok).
std::vector<std::string> Tokens(const std::string& text, const char* separators) {
  std::vector<std::string> pieces;
  size_t at = text.find_first_not_of(separators);
  while (at != std::string::npos) {
    const size_t end = text.find_first_of(separators, at);
    pieces.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? end : text.find_first_not_of(separators, end);
  }
  return pieces;
}

// The keys that ORDER items of the setup string name: items follow the
// first comma-separated piece and its separator.
std::set<SettingName> OrderKeys(const std::string& setupString) {
  std::set<SettingName> keys;
  const size_t first = setupString.find_first_not_of(',');
  if (first == std::string::npos) return keys;
  const size_t end = setupString.find(',', first);
  if (end == std::string::npos) return keys;
  for (const std::string& item : Tokens(setupString.substr(end + 1), ";")) {
    const std::vector<std::string> parts = Tokens(item, ":");
    if (parts.size() < 2 || parts[0] != "ORDER") continue;
    const std::vector<std::string> order = Tokens(parts[1], "=");
    if (!order.empty()) keys.insert({"PERMISSION", order[0]});
  }
  return keys;
}

[[noreturn]] void Fail(const std::string& what, const SettingName& name, const std::string& detail) {
  std::fprintf(stderr, "setupconf: %s [%s] %s: %s\n", what.c_str(), name.first.c_str(), name.second.c_str(),
               detail.c_str());
  std::abort();
}

struct IniFile {
  std::string path;
  std::set<SettingName> names;  // what the reader found before the run
  std::vector<std::pair<SettingName, std::string>> values;
};

IniFile Prepare(const char* name, bool exists, const char* content) {
  IniFile file{fuzzscratch::Path(name), {}, {}};
  unlink(file.path.c_str());
  if (!exists) return file;
  fuzzscratch::WriteFile(file.path, content);
  file.names = ReaderNames(SplitPieces(content));
  for (const SettingName& key : file.names) file.values.push_back({key, ReadValue(key, file.path)});
  return file;
}

// Checks one file after the run against what it held and what may be written.
void Check(const IniFile& file, const std::set<SettingName>& writable) {
  bool exists = false;
  const std::string after = fuzzscratch::ReadFile(file.path, &exists);
  for (const SettingName& name : ReaderNames(SplitPieces(after))) {
    if (writable.count(name) == 0 && file.names.count(name) == 0) Fail("key outside the items", name, after);
    const std::string value = ReadValue(name, file.path);
    const bool isSwitch = name.first == "PERMISSION" || (name.first == "LBI" && kSwitchKeys.count(name.second) > 0);
    if (writable.count(name) > 0 && isSwitch && value != "YES" && value != "NO") Fail("switch", name, value);
    if (name == SettingName{"LBI", "CONN_TYPE"} && value != "0" && value != "5") Fail("connection type", name, value);
  }
  for (const auto& entry : file.values) {
    if (writable.count(entry.first) > 0) continue;
    const std::string now = ReadValue(entry.first, file.path);
    if (now != entry.second) Fail("another key changed", entry.first, entry.second + " -> " + now);
  }
}

void PutBytes(std::vector<unsigned char>& record, size_t offset, size_t limit, const std::string& bytes) {
  for (size_t i = 0; i < bytes.size() && offset + i < limit; ++i) record[offset + i] = bytes[i];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string setupBytes = in.ConsumeRandomLengthString(kModelCodeOffset - kSetupStringOffset);
  const std::string model = in.ConsumeRandomLengthString(kProductCodeOffset - kModelCodeOffset);
  const std::string product = in.ConsumeRandomLengthString(kSetupRecordBytes - kProductCodeOffset);
  const bool filesExist = in.ConsumeBool();

  std::vector<unsigned char> record(kSetupRecordBytes, 0);
  PutBytes(record, kSetupStringOffset, kModelCodeOffset, setupBytes);
  PutBytes(record, kModelCodeOffset, kProductCodeOffset, model);
  PutBytes(record, kProductCodeOffset, kSetupRecordBytes, product);
  const std::string recordPath = fuzzscratch::Path("setup.dat");
  fuzzscratch::WriteFile(recordPath, std::string(record.begin(), record.end()));
  const IniFile setup = Prepare("ast_setup.conf", filesExist, kSetupBefore);
  const IniFile permission = Prepare("permission.conf", filesExist, kPermissionBefore);

  std::string args[] = {"setupconf", recordPath, setup.path, permission.path};
  char* argv[] = {&args[0][0], &args[1][0], &args[2][0], &args[3][0], nullptr};
  char* text = nullptr;
  size_t textSize = 0;
  FILE* out = open_memstream(&text, &textSize);
  if (out == nullptr) std::abort();
  const int status = RunSetupConf(4, argv, out);
  std::fclose(out);
  const std::string printed(text, textSize);
  std::free(text);
  if ((status != 0 && status != 1) || printed.compare(0, 5, "CONF:") != 0) {
    Fail("exit status " + std::to_string(status), {"", ""}, printed);
  }

  const std::string setupString(reinterpret_cast<const char*>(&record[kSetupStringOffset]),
                                strnlen(reinterpret_cast<const char*>(&record[kSetupStringOffset]), kSetupStringBytes));
  Check(setup, kSetupKeys);
  Check(permission, OrderKeys(setupString));
  return 0;
}
