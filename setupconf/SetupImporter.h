// setupconf, the setup-string importer: record layout, item table and the
// operations that translate the items of a setup string into INI keys.
//
// The importer reads the 990-byte setup data record, prints its setup string
// and writes one or two keys per item into the agent's setup file or its
// permission file through WriteSettingValue. Every message goes to the
// stream the caller passes (standard output for the program).
#ifndef SETUPCONF_SETUP_IMPORTER_H
#define SETUPCONF_SETUP_IMPORTER_H

#include <cstddef>
#include <cstdio>

// The setup data record: the first 990 bytes of the setup data file.
constexpr size_t kSetupRecordBytes = 990;
constexpr size_t kSetupStringOffset = 340;
constexpr size_t kSetupStringBytes = 256;   // the string ends earlier at a zero byte
constexpr size_t kModelCodeOffset = 744;
constexpr size_t kProductCodeOffset = 762;
constexpr size_t kRecordCodeMaxChars = 256;  // model and product code, never past the record

// Sizes of the item table's fields, terminating zero included.
constexpr size_t kItemNameSize = 16;
constexpr size_t kItemSectionSize = 32;
constexpr size_t kItemKeySize = 32;

// Exit statuses of the program.
constexpr int kSetupExitDone = 0;
constexpr int kSetupExitInvalid = 1;

// A handler writes one item's value under section/key of the INI file at
// path. Returns 0 when written; -1 after printing why it was not.
using ItemHandler = int (*)(FILE* out, const char* name, const char* section, const char* key, const char* value,
                            const char* path);

struct FuncTblRow {
  char name[kItemNameSize];
  char section[kItemSectionSize];
  char key[kItemKeySize];
  ItemHandler handler;
};

// The ordinary items, closed by a row whose name is empty.
extern const FuncTblRow func_tbl[];

// Writes key=value into section of the INI file at path. Returns 0, or -1
// after printing "ERROR: Failed to set section:key. (path)".
int set_conf_value(FILE* out, const char* section, const char* key, const char* value, const char* path);

// Accepts exactly "YES" or "NO" and writes it; a missing or other value
// prints "ERROR: Invalid <name> value." and returns -1. Otherwise returns
// the result of set_conf_value.
int yesno_handler(FILE* out, const char* name, const char* section, const char* key, const char* value,
                  const char* path);

// Accepts a value that strtol (base 0) converts whole, range unchecked, and
// writes it as given. A missing value prints "ERROR: Invalid <name> value.";
// one that does not convert whole, or holds a line break, prints
// "ERROR: Invalid <section>:<key> value."; both return -1. Otherwise returns
// the result of set_conf_value.
int number_handler(FILE* out, const char* name, const char* section, const char* key, const char* value,
                   const char* path);

// The whole program: argv[1] the setup data file, argv[2] the setup file,
// argv[3] the permission file; further arguments are ignored. Prints the
// setup string and every error to out. Returns kSetupExitDone when the whole
// setup string was processed, kSetupExitInvalid when arguments are missing
// or the setup string is malformed.
int RunSetupConf(int argc, char* argv[], FILE* out);

#endif
