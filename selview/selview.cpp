// selview: prints Evlarch's SEL archive, decoded, oldest record first.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/AgentPaths.h"
#include "selarchive/EvlarchLimits.h"
#include "Selview.h"

int main(int argc, char** argv) {
  // A reader that goes away (a closed pipe) is a failed write, reported as
  // one, not a silent end by SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  const std::string defaultPath = std::string(AgentPaths::kEvlarchDataDir) + evlarch::kSelFileName;
  selview::Options options;
  std::string out, err;
  if (!selview::ParseOptions(argc, argv, defaultPath, &options, &err)) {
    fprintf(stderr, "%s\n", err.c_str());
    return selview::kStatusFailed;
  }
  const int status = selview::RunSelview(options, &out, &err);
  // The listing counts only once it is written whole: every write, and the
  // close that writes what is left, is checked.
  const bool written = fwrite(out.data(), 1, out.size(), stdout) == out.size();
  int writeError = errno;
  const bool closed = fclose(stdout) == 0;
  if (written && !closed) writeError = errno;
  fputs(err.c_str(), stderr);
  if (written && closed) return status;
  fprintf(stderr, "selview: standard output: %s\n", strerror(writeError));
  return selview::kStatusFailed;
}
