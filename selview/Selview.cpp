// selview: prints Evlarch's SEL archive.
#include "Selview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "ArchiveParse.h"
#include "OutputFormat.h"
#include "RecordDecode.h"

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

const char kUsage[] = "usage: selview [--raw] [--json] [--since TIME] [--until TIME] [ARCHIVE]";

std::string SlotName(unsigned number) {
  char text[16];
  snprintf(text, sizeof text, "%04X", number);
  return text;
}

// Both bounds are inclusive. With no bound given every record passes, including those without an
// absolute time.
bool InWindow(const DecodedRecord& record, const Options& options) {
  if (!options.hasSince && !options.hasUntil) return true;
  if (!record.hasAbsoluteTime) return false;  // no place in a time window
  if (options.hasSince && record.absoluteTime < options.since) return false;
  if (options.hasUntil && record.absoluteTime > options.until) return false;
  return true;
}

// When the record is outside the window the result is empty, so the caller can append it without
// looking at shown.
std::string RecordLine(const ArchiveSlot& slot, const Options& options, bool* shown) {
  const DecodedRecord record = DecodeRecord(slot.bytes);
  *shown = InWindow(record, options);
  if (!*shown) return "";
  std::vector<Field> fields{{"slot", SlotName(slot.number)}};
  fields.insert(fields.end(), record.fields.begin(), record.fields.end());
  if (options.raw || !record.complete) fields.push_back({"raw", HexBytes(slot.bytes, kRecordBytes)});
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

// A plain date means midnight, or 23:59:59 of that day when endOfDay is set, so that --until
// 2026-03-01 includes the whole day. seconds is left untouched on failure.
bool ParseTimeArgument(const std::string& text, bool endOfDay, int64_t* seconds) {
  const bool dateOnly = HasForm(text, "9999-99-99");
  if (!dateOnly && !HasForm(text, "9999-99-99T99:99:99") && !HasForm(text, "9999-99-99T99:99:99Z")) return false;
  struct tm parts {};
  // HasForm has already limited each number to a few digits. For a plain date only three values
  // are read and the time of day stays zero.
  sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday, &parts.tm_hour,
         &parts.tm_min, &parts.tm_sec);
  // Kept because timegm rewrites parts: 2026-02-30 becomes March 2, and the changed month gives it
  // away. A seconds value of 60 is refused the same way.
  const struct tm given = parts;
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  const time_t t = timegm(&parts);
  // timegm normalises; a field out of its range shows as a changed field.
  if (parts.tm_year != given.tm_year - 1900 || parts.tm_mon != given.tm_mon - 1 || parts.tm_mday != given.tm_mday ||
      parts.tm_hour != given.tm_hour || parts.tm_min != given.tm_min || parts.tm_sec != given.tm_sec) {
    return false;
  }
  *seconds = static_cast<int64_t>(t) + (dateOnly && endOfDay ? 86399 : 0);
  return true;
}

bool ParseOptions(int argc, const char* const* argv, const std::string& defaultPath, Options* options,
                  std::string* error) {
  *options = Options();
  options->path = defaultPath;
  // A separate flag is needed because path already holds the default and cannot show whether the
  // user gave one.
  bool pathGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--raw") {
      options->raw = true;
    } else if (arg == "--json") {
      options->json = true;
    } else if (arg == "--since" || arg == "--until") {
      const bool since = arg == "--since";
      int64_t* value = since ? &options->since : &options->until;
      if (i + 1 >= argc || !ParseTimeArgument(argv[i + 1], !since, value)) {
        *error = "selview: " + arg + " needs a time YYYY-MM-DDTHH:MM:SSZ or a date YYYY-MM-DD\n" + kUsage;
        return false;
      }
      (since ? options->hasSince : options->hasUntil) = true;
      // Steps over the time value, which would otherwise be taken as the archive path.
      ++i;
    } else if (arg.size() > 1 && arg[0] == '-') {
      *error = "selview: unknown option " + arg + "\n" + kUsage;
      return false;
    } else if (!pathGiven) {
      // A lone "-" also ends up here and is used as a file name.
      options->path = arg;
      pathGiven = true;
    } else {
      *error = std::string("selview: one archive at most\n") + kUsage;
      return false;
    }
  }
  return true;
}

int ListArchive(const std::string& image, const Options& options, std::string* out, std::string* err) {
  const ArchiveContent content = ParseArchive(image);
  if (content.empty || (content.slots.empty() && content.headerProblem.empty())) {
    *err += "selview: " + options.path + ": no records archived\n";
    // Covers an empty file and a file with only a header whose counter is 0. A header alone with
    // counter 5 is a header problem and goes on to the damage report.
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
    // Damaged slots are reported whatever the time window, since they have no time to compare.
    if (!slot.intact) {
      *err += "selview: slot " + SlotName(slot.number) + " damaged: " + slot.problem + "\n";
      damaged = true;
      continue;
    }
    bool shown = false;
    *out += RecordLine(slot, options, &shown);
  }
  if (content.extraBytes > 0) {
    *err += "selview: " + options.path + ": data beyond slot 27FF\n";
    damaged = true;
  }
  return damaged ? kStatusDamaged : kStatusListed;
}

int RunSelview(const Options& options, std::string* out, std::string* err) {
  std::string image;
  const std::string unreadable = ReadArchive(options.path, &image);
  if (!unreadable.empty()) {
    *err += "selview: cannot read " + options.path + ": " + unreadable + "\n";
    // Anything read before the error is dropped, so a partial image is not reported as a damaged
    // archive.
    return kStatusFailed;
  }
  return ListArchive(image, options, out, err);
}

}  // namespace selview
