// Fixtures shared by the setupconf tests: setup data records and directory
// listings (to show that no temporary file remains).
#ifndef SETUPCONF_TEST_DATA_H
#define SETUPCONF_TEST_DATA_H

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

namespace setuptest {

// A 990-byte setup data record with the setup string at 340, the model code
// at 744 and the product code at 762, each followed by zero bytes unless it
// fills its field.
inline std::string MakeRecord(const std::string& setupString, const std::string& model = "M1",
                              const std::string& product = "P1") {
  std::string record(990, '\0');
  record.replace(340, std::min<size_t>(setupString.size(), 256), setupString.substr(0, 256));
  record.replace(744, std::min<size_t>(model.size(), 990 - 744), model.substr(0, 990 - 744));
  record.replace(762, std::min<size_t>(product.size(), 990 - 762), product.substr(0, 990 - 762));
  return record;
}

// The names in a directory, sorted, without "." and "..".
inline std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* entry = readdir(d)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace setuptest

#endif
