// selview: one timeline of an incident. The archive's SEL entries, decoded,
// and the records of Quorvand's output files are merged into one listing in
// time order, each line marked with its source. Only reads; the listing's
// time is the log's clock, SEL stamps moved onto it by the BMC's offset.
#ifndef SELVIEW_TIMELINE_H
#define SELVIEW_TIMELINE_H

#include <cstdint>
#include <string>
#include <vector>

#include "ArchiveParse.h"
#include "Selview.h"

namespace selview {

// How far a traditional stamp may lie after the file's modification time
// and still be of the same year: a host clock a little ahead, not a year.
constexpr int64_t kStampAheadOfFileSeconds = 86400;

// Seconds since 1970 (UTC) for the fields of a date and time, when each
// field is within its range (timegm would carry it into the next one).
bool ExactUtc(int year, int month, int day, int hour, int minute, int second, int64_t* seconds);

// The time at the start of a log record, as seconds since 1970 (UTC, the
// host's clock): an ISO 8601 stamp "YYYY-MM-DDThh:mm:ss" with an optional
// fraction and an optional zone ("Z", "+hh:mm", "-hh:mm"), or a traditional
// "Mmm dd hh:mm:ss", which has no year: it is taken in the latest year that
// puts it no more than kStampAheadOfFileSeconds after reference (the file's
// modification time). False for a line without a stamp (a continuation).
bool ParseLogStamp(const std::string& line, int64_t reference, int64_t* seconds);

// One record of a log file; a record without a stamp takes the time of the
// record before it.
struct LogRecord {
  std::string file;  // the file's name, without its directory
  std::string text;  // the line without its line end
  bool stamped = false;
  int64_t time = 0;
};

// Reads path's records; reference is taken from its modification time.
// Empty, or why the file can't be read.
std::string ReadLogRecords(const std::string& path, std::vector<LogRecord>* records);

// Merges the archive's intact slots (oldest first) with the log records
// into *out, one line per entry (text or JSON, as options say), within the
// options' time window. Equal times list SEL entries first; an entry
// without a time of its own keeps its place beside its neighbours.
void ListTimeline(const std::vector<ArchiveSlot>& slots, const std::vector<LogRecord>& log, const Options& options,
                  std::string* out);

}  // namespace selview

#endif
