// selview: prints Evlarch's SEL archive, oldest record first, one decoded
// record per line (text or JSON). The archive is only ever read.
#ifndef SELVIEW_SELVIEW_H
#define SELVIEW_SELVIEW_H

#include <cstdint>
#include <string>
#include <vector>

namespace selview {

// Exit statuses.
constexpr int kStatusListed = 0;     // every slot read
constexpr int kStatusDamaged = 1;    // listed, but a slot or the header was damaged
constexpr int kStatusFailed = 2;     // bad arguments, or the archive can't be read
constexpr int kStatusNoRecords = 3;  // the archive is empty or holds only its header

struct Options {
  std::string path;  // the archive
  bool raw = false;
  bool json = false;
  bool hasSince = false, hasUntil = false;
  int64_t since = 0, until = 0;  // seconds since 1970, both inclusive
  // The timeline: the archive merged with log records (--with-log).
  bool withLog = false;
  std::vector<std::string> logFiles;  // empty: Quorvand's output and its older generation
  bool hasBmcOffset = false;
  int64_t bmcOffset = 0;  // seconds the BMC's clock is ahead of the log's
};

// The window of --around when --window doesn't give one, in seconds.
constexpr int64_t kDefaultAroundWindow = 300;

// Reads the command line (argv[0] is the program). The archive defaults to
// defaultPath. False with *error set on a bad command line.
bool ParseOptions(int argc, const char* const* argv, const std::string& defaultPath, Options* options,
                  std::string* error);

// "2026-12-17T01:02:03Z", the same without "Z", or a date "2026-12-17"
// (UTC), which stands for its first second, or its last one when endOfDay.
bool ParseTimeArgument(const std::string& text, bool endOfDay, int64_t* seconds);

// Lists the archive image: records to *out, damage to *err (one line each).
int ListArchive(const std::string& image, const Options& options, std::string* out, std::string* err);

// The timeline: the archive image's SEL entries merged with the records of
// the log files (options.logFiles, or Quorvand's output files). A log file
// that can't be read is a message on *err and kStatusFailed; otherwise the
// archive's status.
int ListTimelineOf(const std::string& image, const Options& options, std::string* out, std::string* err);

// Reads options.path and lists it (or its timeline, with withLog); a missing or unreadable file is a
// message on *err and kStatusFailed.
int RunSelview(const Options& options, std::string* out, std::string* err);

}  // namespace selview

#endif
