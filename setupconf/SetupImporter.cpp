// setupconf, the setup-string importer: record reading, setup-string parsing
// and the item handlers.
//
// The setup string is a leading part up to the first comma, then items
// separated by semicolons, each a name and a value separated by a colon.
// Separators follow strtok: runs count as one, empty pieces are skipped.
#include "SetupImporter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "SettingWriter.h"

namespace {

constexpr char kSectionCommon[] = "COMMON";
constexpr char kSectionLbi[] = "LBI";
constexpr char kSectionPermission[] = "PERMISSION";

struct SetupPaths {
  const char* setupFile;
  const char* permissionFile;
};

struct SetupRecord {
  char setupString[kSetupStringBytes + 1];
  char modelCode[kRecordCodeMaxChars + 1];
  char productCode[kRecordCodeMaxChars + 1];
};

// Takes the text at offset up to its first zero byte, at most maxChars
// characters and never past the end of the record.
void TakeRecordText(const unsigned char* record, size_t offset, size_t maxChars, char* text) {
  const size_t limit = std::min(maxChars, kSetupRecordBytes - offset);
  size_t length = 0;
  while (length < limit && record[offset + length] != 0) ++length;
  std::memcpy(text, record + offset, length);
  text[length] = '\0';
}

// Bytes that the read does not supply (missing or short file) count as
// zero, so the result of the read needs no examination.
void LoadSetupRecord(const char* path, SetupRecord* record) {
  unsigned char bytes[kSetupRecordBytes] = {};
  ReadFileAt(path, 0, bytes, sizeof bytes);
  TakeRecordText(bytes, kSetupStringOffset, kSetupStringBytes, record->setupString);
  TakeRecordText(bytes, kModelCodeOffset, kRecordCodeMaxChars, record->modelCode);
  TakeRecordText(bytes, kProductCodeOffset, kRecordCodeMaxChars, record->productCode);
}

// A carriage return or line feed in a value would add lines, and with them
// other keys, to the INI file; such values are refused as invalid.
bool HasLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

void PrintInvalidItem(FILE* out, const char* name) { std::fprintf(out, "ERROR: Invalid %s value.\n", name); }

// MODEL: model code, then product code of the record into COMMON.
void ImportModel(FILE* out, const char* name, const SetupRecord& record, const SetupPaths& paths) {
  if (HasLineBreak(record.modelCode) || HasLineBreak(record.productCode)) {
    PrintInvalidItem(out, name);
    return;
  }
  set_conf_value(out, kSectionCommon, "MODEL_CODE", record.modelCode, paths.setupFile);
  set_conf_value(out, kSectionCommon, "PRODUCT_CODE", record.productCode, paths.setupFile);
}

// IPADDR: connection type 0 for an address starting with N (none), else 5,
// then the address itself, into LBI.
void ImportAddress(FILE* out, const char* name, const char* value, const SetupPaths& paths) {
  if (HasLineBreak(value)) {
    PrintInvalidItem(out, name);
    return;
  }
  set_conf_value(out, kSectionLbi, "CONN_TYPE", value[0] == 'N' ? "0" : "5", paths.setupFile);
  set_conf_value(out, kSectionLbi, "IP_ADDRESS", value, paths.setupFile);
}

// ORDER: key=YES or key=NO into PERMISSION of the permission file; a value
// without any piece is skipped.
void ImportOrder(FILE* out, const char* name, char* value, const SetupPaths& paths) {
  char* save = nullptr;
  const char* key = strtok_r(value, "=", &save);
  if (key == nullptr) return;
  if (HasLineBreak(key)) {
    PrintInvalidItem(out, name);
    return;
  }
  const char* answer = strtok_r(nullptr, "=", &save);
  yesno_handler(out, key, kSectionPermission, key, answer, paths.permissionFile);
}

const FuncTblRow* FindItem(const char* name) {
  for (const FuncTblRow* row = func_tbl; row->name[0] != '\0'; ++row) {
    if (std::strcmp(row->name, name) == 0) return row;
  }
  return nullptr;
}

// Processes one item. Returns true to go on with the next item; false with
// *exitStatus set when the item stops the run.
bool ProcessItem(FILE* out, char* item, const SetupRecord& record, const SetupPaths& paths, int* exitStatus) {
  *exitStatus = kSetupExitInvalid;
  char* save = nullptr;
  const char* name = strtok_r(item, ":", &save);
  if (name == nullptr) {
    std::fputs("ERROR: Invalid conf string.\n", out);
    return false;
  }
  if (std::strcmp(name, "MODEL") == 0) {
    ImportModel(out, name, record, paths);
    return true;
  }
  char* value = strtok_r(nullptr, ":", &save);  // text after a second colon is ignored
  if (value == nullptr) {
    PrintInvalidItem(out, name);
    return false;
  }
  if (std::strcmp(name, "IPADDR") == 0) {
    ImportAddress(out, name, value, paths);
    return true;
  }
  if (std::strcmp(name, "ORDER") == 0) {
    ImportOrder(out, name, value, paths);
    return true;
  }
  const FuncTblRow* row = FindItem(name);
  if (row == nullptr) {
    std::fprintf(out, "ERROR: Invalid Operation value. [%s]\n", name);
    return false;
  }
  row->handler(out, name, row->section, row->key, value, paths.setupFile);
  return true;
}

int ProcessSetupString(FILE* out, SetupRecord* record, const SetupPaths& paths) {
  char* save = nullptr;
  if (strtok_r(record->setupString, ",", &save) == nullptr) {
    std::fputs("ERROR: Invalid conf string. (no data)\n", out);
    return kSetupExitInvalid;
  }
  int exitStatus = kSetupExitDone;
  for (char* item = strtok_r(nullptr, ";", &save); item != nullptr; item = strtok_r(nullptr, ";", &save)) {
    if (!ProcessItem(out, item, *record, paths, &exitStatus)) return exitStatus;
  }
  return kSetupExitDone;
}

}  // namespace

const FuncTblRow func_tbl[] = {
    {"IPPORTC", "LBI", "IP_PORT_CONNECT", number_handler},
    {"IPPORTL", "LBI", "IP_PORT_LISTEN", number_handler},
    {"IPPORTAS", "LBI", "IP_PORT_ALIVE_SEND", number_handler},
    {"IPPORTAR", "LBI", "IP_PORT_ALIVE_RECV", number_handler},
    {"ALIVE", "LBI", "ALIVE_CHECK", yesno_handler},
    {"CHKIP", "LBI", "IP_CHECK_ENABLE", yesno_handler},
    {"REMLOG", "LBI", "COLLECTION_PERMIT", yesno_handler},
    {"ATTLOG", "LBI", "ATTACHED_LOG_PERMIT", yesno_handler},
    {"", "", "", nullptr},
};

// Keys whose writing failed in this run, for the closing summary line.
static int g_KeysNotWritten = 0;

int set_conf_value(FILE* out, const char* section, const char* key, const char* value, const char* path) {
  if (WriteSettingValue(section, key, value, path) == 0) return 0;
  std::fprintf(out, "ERROR: Failed to set %s:%s. (%s)\n", section, key, path);
  ++g_KeysNotWritten;
  return -1;
}

int yesno_handler(FILE* out, const char* name, const char* section, const char* key, const char* value,
                  const char* path) {
  if (value == nullptr || (std::strcmp(value, "YES") != 0 && std::strcmp(value, "NO") != 0)) {
    PrintInvalidItem(out, name);
    return -1;
  }
  return set_conf_value(out, section, key, value, path);
}

int number_handler(FILE* out, const char* name, const char* section, const char* key, const char* value,
                   const char* path) {
  if (value == nullptr) {
    PrintInvalidItem(out, name);
    return -1;
  }
  // strtol skips leading white space, line feeds included, so they are tested apart.
  char* end = nullptr;
  std::strtol(value, &end, 0);
  if (HasLineBreak(value) || end == value || *end != '\0') {
    std::fprintf(out, "ERROR: Invalid %s:%s value.\n", section, key);
    return -1;
  }
  return set_conf_value(out, section, key, value, path);
}

int RunSetupConf(int argc, char* argv[], FILE* out) {
  if (argc < 4) {
    std::fputs("Invalid arguments.\n", out);
    std::fputs("Usage: setupconf <setup data file> <setup file> <permission file>\n", out);
    return kSetupExitInvalid;
  }
  SetupRecord record;
  LoadSetupRecord(argv[1], &record);
  std::fprintf(out, "CONF:%s\n", record.setupString);
  const SetupPaths paths = {argv[2], argv[3]};
  g_KeysNotWritten = 0;
  const int status = ProcessSetupString(out, &record, paths);
  // The status says whether the setup string was understood; this line
  // tells an operator that settings were not stored all the same.
  if (g_KeysNotWritten > 0) std::fprintf(out, "ERROR: %d key(s) were not written.\n", g_KeysNotWritten);
  return status;
}
