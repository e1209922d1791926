// selview: prints Evlarch's SEL archive.
#include "Selview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ArchiveParse.h"
#include "OutputFormat.h"
#include "RecordDecode.h"
#include "Timeline.h"
#include "common/AgentPaths.h"

namespace selview {

namespace {

// Carries out the command: reads the archive file, has it parsed and produces one line per record.
// ParseOptions has to run first, because the Options it fills give RunSelview the path and
// ListArchive the filters and the output form. Records are appended to out and complaints to err,
// and the returned status tells a full listing from damage, an archive without records and a
// failed read. Damage to the header or to a slot is reported but does not end the listing.
constexpr size_t kHeaderBytes = 6;
// Both sizes must match those in ArchiveParse.cpp, as the read limit is built from them: 6 + 39 *
// 10241 = 399405 bytes.
constexpr size_t kLineBytes = 39;
// A full archive, and one line more to notice data beyond the ring.
constexpr size_t kMaxReadBytes = kHeaderBytes + kLineBytes * (kSlotCount + 1);

// The longest span a window or a clock offset may have, in seconds.
constexpr int64_t kLongestSpanSeconds = 100LL * 366 * 86400;

const char kUsage[] =
    "usage: selview [--raw] [--json] [--since TIME] [--until TIME] [--around TIME [--window SECONDS]]\n"
    "               [--with-log[=FILE]]... [--bmc-offset SECONDS] [ARCHIVE]";

bool InWindow(const selrecord::DecodedRecord& record, const Options& options) {
  if (!options.hasSince && !options.hasUntil) return true;
  if (!record.hasAbsoluteTime) return false;  // no place in a time window
  if (options.hasSince && record.absoluteTime < options.since) return false;
  if (options.hasUntil && record.absoluteTime > options.until) return false;
  return true;
}

std::string RecordLine(const ArchiveSlot& slot, const Options& options, bool* shown) {
  const selrecord::DecodedRecord record = selrecord::DecodeRecord(slot.bytes);
  *shown = InWindow(record, options);
  if (!*shown) return "";
  std::vector<selrecord::Field> fields{{"slot", SlotName(slot.number)}};
  fields.insert(fields.end(), record.fields.begin(), record.fields.end());
  if (options.raw || !record.complete) {
    fields.push_back({"raw", selrecord::HexBytes(slot.bytes, selrecord::kRecordBytes)});
  }
  return (options.json ? JsonLine(fields) : TextLine(fields)) + "\n";
}

// Reads at most kMaxReadBytes of the file. Empty, or why it can't be read.
std::string ReadArchive(const std::string& path, std::string* image) {
  // Never waits in open for a writer (a FIFO), and reads regular files only.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return strerror(errno);
  struct stat st;
  const bool statted = fstat(fd, &st) == 0;
  if (!statted || !S_ISREG(st.st_mode)) {
    // The text is taken before close, which may change errno.
    const std::string why = !statted ? strerror(errno) : S_ISDIR(st.st_mode) ? strerror(EISDIR) : "not a regular file";
    close(fd);
    return why;
  }
  char buffer[65536];
  std::string why;
  while (image->size() < kMaxReadBytes) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any data came; trying again loses nothing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) why = strerror(errno);
    if (n <= 0) break;
    image->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  // The loop checks the size only before each read, so the last one can overshoot by nearly a
  // whole buffer.
  if (image->size() > kMaxReadBytes) image->resize(kMaxReadBytes);
  return why;
}

// True when text has the form of pattern, where 9 stands for any digit.
bool HasForm(const std::string& text, const char* pattern) {
  size_t i = 0;
  for (; pattern[i] != '\0'; ++i) {
    if (i >= text.size()) return false;
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (pattern[i] == '9' ? !digit : text[i] != pattern[i]) return false;
  }
  // i is now the pattern's length, so text with anything after the matched form is refused.
  return i == text.size();
}

}  // namespace

bool ParseTimeArgument(const std::string& text, bool endOfDay, int64_t* seconds) {
  const bool dateOnly = HasForm(text, "9999-99-99");
  if (!dateOnly && !HasForm(text, "9999-99-99T99:99:99") && !HasForm(text, "9999-99-99T99:99:99Z")) return false;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &year, &month, &day, &hour, &minute, &second);
  if (!ExactUtc(year, month, day, hour, minute, second, seconds)) return false;
  *seconds += dateOnly && endOfDay ? 86399 : 0;
  return true;
}

namespace {

// A whole decimal number, signed when allowed, within +-limit.
bool ParseSeconds(const char* text, bool signedValue, int64_t limit, int64_t* value) {
  errno = 0;
  char* end = nullptr;
  const long long v = strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || (!signedValue && (v < 0 || text[0] == '-'))) return false;
  if (v > limit || v < -limit) return false;
  *value = static_cast<int64_t>(v);
  return true;
}

// The state of a command line being read.
struct OptionReader {
  int argc;
  const char* const* argv;
  Options* options;
  std::string* error;
  bool pathGiven = false;
  bool hasAround = false, hasWindow = false;
  int64_t around = 0, window = kDefaultAroundWindow;

  bool Fail(const std::string& why) {
    *error = "selview: " + why + "\n" + kUsage;
    return false;
  }

  // The option at argv[*i], with its value if it takes one. False on error.
  bool Take(int* i) {
    const std::string arg = argv[*i];
    const char* value = *i + 1 < argc ? argv[*i + 1] : nullptr;
    if (arg == "--raw") {
      options->raw = true;
    } else if (arg == "--json") {
      options->json = true;
    } else if (arg == "--with-log") {
      options->withLog = true;
    } else if (arg.compare(0, 11, "--with-log=") == 0) {
      if (arg.size() == 11) return Fail("--with-log= needs a file");
      options->withLog = true;
      options->logFiles.push_back(arg.substr(11));
    } else if (arg == "--since" || arg == "--until" || arg == "--around") {
      const bool since = arg == "--since";
      int64_t* target = since ? &options->since : arg == "--until" ? &options->until : &around;
      if (value == nullptr || !ParseTimeArgument(value, arg == "--until", target)) {
        return Fail(arg + " needs a time YYYY-MM-DDTHH:MM:SSZ or a date YYYY-MM-DD");
      }
      (since ? options->hasSince : arg == "--until" ? options->hasUntil : hasAround) = true;
      ++*i;
    } else if (arg == "--window" || arg == "--bmc-offset") {
      const bool isWindow = arg == "--window";
      int64_t* target = isWindow ? &window : &options->bmcOffset;
      if (value == nullptr || !ParseSeconds(value, !isWindow, kLongestSpanSeconds, target)) {
        return Fail(arg + " needs a number of seconds" + (isWindow ? "" : ", negative when the BMC's clock is behind"));
      }
      (isWindow ? hasWindow : options->hasBmcOffset) = true;
      ++*i;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Fail("unknown option " + arg);
    } else if (!pathGiven) {
      options->path = arg;
      pathGiven = true;
    } else {
      return Fail("one archive at most");
    }
    return true;
  }

  // What the options mean together.
  bool Finish() {
    if (hasWindow && !hasAround) return Fail("--window goes with --around");
    if (options->hasBmcOffset && !options->withLog) return Fail("--bmc-offset goes with --with-log");
    if (!hasAround) return true;
    if (options->hasSince || options->hasUntil) return Fail("--around takes the place of --since and --until");
    options->since = around - window;
    options->until = around + window;
    options->hasSince = options->hasUntil = true;
    return true;
  }
};

}  // namespace

bool ParseOptions(int argc, const char* const* argv, const std::string& defaultPath, Options* options,
                  std::string* error) {
  *options = Options();
  options->path = defaultPath;
  OptionReader reader{argc, argv, options, error};
  for (int i = 1; i < argc; ++i) {
    if (!reader.Take(&i)) return false;
  }
  return reader.Finish();
}

namespace {

// The archive's slots, oldest first, into *slots; each damage as a line on
// *err. The exit status of the listing.
int ReadSlots(const std::string& image, const Options& options, std::vector<ArchiveSlot>* slots, std::string* err) {
  ArchiveContent content = ParseArchive(image);
  if (content.empty || (content.slots.empty() && content.headerProblem.empty())) {
    *err += "selview: " + options.path + ": no records archived\n";
    return kStatusNoRecords;
  }
  bool damaged = false;
  if (!content.headerProblem.empty()) {
    // A damaged header is reported even when no slot follows it.
    const char* listed = content.slots.empty() ? "no records listed" : "slots listed in file order";
    *err += "selview: " + options.path + ": " + content.headerProblem + "; " + listed + "\n";
    damaged = true;
  }
  for (const ArchiveSlot& slot : content.slots) {
    if (slot.intact) continue;
    *err += "selview: slot " + SlotName(slot.number) + " damaged: " + slot.problem + "\n";
    damaged = true;
  }
  if (content.extraBytes > 0) {
    *err += "selview: " + options.path + ": data beyond slot 27FF\n";
    damaged = true;
  }
  *slots = std::move(content.slots);
  return damaged ? kStatusDamaged : kStatusListed;
}

// The log files of the timeline: those named, or Quorvand's two output
// files, of which the older generation may be missing.
int ReadLog(const Options& options, std::vector<LogRecord>* records, std::string* err) {
  const bool named = !options.logFiles.empty();
  const std::vector<std::string> files =
      named ? options.logFiles
            : std::vector<std::string>{AgentPaths::kQuorvandOutputRotated, AgentPaths::kQuorvandOutput};
  for (const std::string& file : files) {
    const std::string unreadable = ReadLogRecords(file, records);
    if (unreadable.empty()) continue;
    if (!named && file == AgentPaths::kQuorvandOutputRotated && unreadable == strerror(ENOENT)) continue;
    *err += "selview: cannot read " + file + ": " + unreadable + "\n";
    return kStatusFailed;
  }
  return kStatusListed;
}

}  // namespace

int ListArchive(const std::string& image, const Options& options, std::string* out, std::string* err) {
  std::vector<ArchiveSlot> slots;
  const int status = ReadSlots(image, options, &slots, err);
  if (status == kStatusNoRecords) return status;
  for (const ArchiveSlot& slot : slots) {
    bool shown = false;
    if (slot.intact) *out += RecordLine(slot, options, &shown);
  }
  return status;
}

int ListTimelineOf(const std::string& image, const Options& options, std::string* out, std::string* err) {
  std::vector<LogRecord> log;
  if (ReadLog(options, &log, err) != kStatusListed) return kStatusFailed;
  std::vector<ArchiveSlot> slots;
  const int status = ReadSlots(image, options, &slots, err);
  ListTimeline(slots, log, options, out);
  return status;
}

int RunSelview(const Options& options, std::string* out, std::string* err) {
  std::string image;
  const std::string unreadable = ReadArchive(options.path, &image);
  if (!unreadable.empty()) {
    *err += "selview: cannot read " + options.path + ": " + unreadable + "\n";
    return kStatusFailed;
  }
  return options.withLog ? ListTimelineOf(image, options, out, err) : ListArchive(image, options, out, err);
}

}  // namespace selview
