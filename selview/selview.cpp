// selview: prints Evlarch's SEL archive, decoded, oldest record first.
#include <cstdio>
#include <string>

#include "common/AgentPaths.h"
#include "selarchive/EvlarchLimits.h"
#include "Selview.h"

int main(int argc, char** argv) {
  const std::string defaultPath = std::string(AgentPaths::kEvlarchDataDir) + evlarch::kSelFileName;
  selview::Options options;
  std::string out, err;
  // A rejected command line ends here with err's message on stderr, before the archive is opened.
  if (!selview::ParseOptions(argc, argv, defaultPath, &options, &err)) {
    fprintf(stderr, "%s\n", err.c_str());
    return selview::kStatusFailed;
  }
  const int status = selview::RunSelview(options, &out, &err);
  fputs(out.c_str(), stdout);
  fputs(err.c_str(), stderr);
  // Stdout is buffered, so a write error may surface only at the flush; kStatusFailed then
  // replaces the listing's status.
  return fflush(stdout) == 0 ? status : selview::kStatusFailed;
}
