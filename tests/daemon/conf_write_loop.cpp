// Test driver: loads the daemon's configuration from the directories given
// and then rewrites one resume point for ever, numbering each value. The
// number of every write is printed before the write begins, so whoever
// kills this process knows which values the file may hold. READYFILE is
// created once the configuration is loaded, just before the first write.
//
//   conf_write_loop INSTALLDIR/ VARDIR/ READYFILE
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "CVmLogConf.h"

namespace {

// The number in "[0x0]write N ...", or 0.
long NumberOf(const char* value) {
  long number = 0;
  return value != nullptr && std::sscanf(value, "[0x0]write %ld", &number) == 1 ? number : 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 4) return 2;
  CVmLogConf conf;
  if (!conf.InitConf(argv[1], argv[2], nullptr)) return 1;
  std::FILE* ready = std::fopen(argv[3], "w");
  if (ready == nullptr) return 1;
  std::fclose(ready);
  const std::string padding(300, 'p');
  for (long number = NumberOf(conf.GetVmaSyslogLastMsg(NEW_FILE)) + 1;; ++number) {
    const std::string announce = std::to_string(number) + "\n";
    if (write(STDOUT_FILENO, announce.data(), announce.size()) < 0) return 1;
    const std::string value = "[0x0]write " + std::to_string(number) + " " + padding;
    if (!conf.SetVmaSyslogLastMsg(value.c_str(), NEW_FILE)) return 1;
  }
}
