// Record time stamps and resume points of the log-watch daemon.
//
// Recognises, checks and compares the two time stamp forms the host writes
// (traditional "Mmm dd hh:mm:ss" and ISO "YYYY-MM-DDThh:mm:ss"), warns once
// per run of bad stamps, and turns a last-message value "[0x<offset>]<text>"
// back into the point where reading of its file resumes. The values
// themselves are stored by CVmLogConf; this unit only reads them.
//
// Longer than the others (about 570 lines) as one Part of CWatchVmLog: the
// comparisons and the resume-point checks share the stamp readers of its
// first half, which stay local to this unit.
#include "CWatchVmLog.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "CPutLog.h"
#include "CVmLogConf.h"
#include "LastMsgValue.h"
#include "RecordLine.h"
#include "SyslogMessage.h"
#include "TextUtil.h"

bool g_RefDateWarning = true;
bool g_CandDateWarning = true;

namespace {

// Results of CompareRecordDate.
enum DateComparison : int {
  kReferenceNoStamp = -3,
  kReferenceFormNotAllowed = -2,
  kReferenceInvalid = -1,
  kSameStamp = 0,
  kCandidateEarlier = 1,
  kCandidateLater = 2,
  kCandidateNoStamp = 3,
  kCandidateOtherForm = 4,
  kCandidateInvalid = 5,
};

constexpr size_t kTraditionalStampChars = 15;  // "Mmm dd hh:mm:ss"
constexpr size_t kIsoStampChars = 19;          // "YYYY-MM-DDThh:mm:ss"
constexpr size_t kMessageChars = 1024;         // warnings and shown records, 1023 kept
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kHalfYearMonths = 6;

constexpr int kYearMin = 2000, kYearMax = 2100;
constexpr int kDayMax = 31;
constexpr int kHourMax = 23, kMinuteMax = 59;
constexpr int kSecondMax = 99;  // leap and sloppy seconds are let through

constexpr char kTraditionalFormat[] = "%3s %2d %2d:%2d:%2d";
constexpr char kNoLabel[] = "(none)";
constexpr char kUnexpectedFormat[] =
    "Failed in syslog reading. Because the record is Unexpected Date and Time Format.(%s)";
constexpr char kInvalidValue[] = "Failed in syslog reading. Because the record is Invalid Date and Time Value.(%s)";

using StampForm = RecordStamp::Form;
using ReferenceStamp = RecordStamp;  // one that passed every check

// The month number of the record's first three characters, -1 for none
// (a character is read only when the ones before it matched).
int LookUpMonth(const char* record) {
  const char* r = record;
  auto ends = [r](char second, char third, int month) { return r[1] == second && r[2] == third ? month : -1; };
  switch (r[0]) {
    case 'J':
      if (r[1] == 'a') return ends('a', 'n', 1);
      return r[1] == 'u' ? (r[2] == 'n' ? 6 : r[2] == 'l' ? 7 : -1) : -1;
    case 'F': return ends('e', 'b', 2);
    case 'M': return r[1] == 'a' ? (r[2] == 'r' ? 3 : r[2] == 'y' ? 5 : -1) : -1;
    case 'A': return r[1] == 'p' ? ends('p', 'r', 4) : ends('u', 'g', 8);
    case 'S': return ends('e', 'p', 9);
    case 'O': return ends('c', 't', 10);
    case 'N': return ends('o', 'v', 11);
    case 'D': return ends('e', 'c', 12);
    default: return -1;
  }
}

// The stamp form of a record of length characters (counted up to at least
// kIsoStampChars + 1 when it is that long).
StampForm FormOf(const char* record, size_t length) {
  const char* r = record;
  if (length > kTraditionalStampChars && r[3] == ' ' && r[6] == ' ' && r[15] == ' ' && r[9] == ':' && r[12] == ':') {
    return StampForm::kTraditional;
  }
  if (length > kIsoStampChars - 1 && r[4] == '-' && r[7] == '-' && r[10] == 'T' && r[13] == ':' && r[16] == ':') {
    return StampForm::kIso;
  }
  return StampForm::kNone;
}

StampForm FormOf(const char* record) { return FormOf(record, strnlen(record, kIsoStampChars + 1)); }

// The date form setting: "0" traditional only, "1" ISO only, unset both,
// anything else neither.
bool FormAllowed(StampForm form) {
  if (g_DateTimeFormat == nullptr || g_DateTimeFormat[0] == '\0') return true;
  return std::strcmp(g_DateTimeFormat, form == StampForm::kTraditional ? "0" : "1") == 0;
}

// The local year now. Taken anew only when the second changes: a cycle asks
// once for every record it reads.
int CurrentLocalYear() {
  static time_t takenAt = -1;
  static int year = 0;
  const time_t now = std::time(nullptr);
  if (now == takenAt) return year;
  struct tm local = {};
  year = localtime_r(&now, &local) != nullptr ? local.tm_year + 1900 : 0;  // no year: every stamp invalid
  takenAt = now;
  return year;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian
// calendar; linear in the day, so Feb 30 counts as Mar 1 (or 2).
int64_t DaysFromCivil(int year, int month, int day) {
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yearOfEra = y - era * 400;
  const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// Seconds of a checked date on a calendar without daylight saving. Computed
// rather than taken from mktime, so that stamps up to 2100 also count on a
// platform whose time_t ends in 2038.
int64_t CalendarSeconds(const RecordDate& d) {
  return DaysFromCivil(d.year, d.month, d.day) * kSecondsPerDay + d.hour * 3600 + d.minute * 60 + d.second;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// isspace in the C locale, which the daemon keeps.
bool IsBlankOrLineEnd(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
int DigitsValue(const char* digits, size_t count) {
  int value = 0;
  for (size_t i = 0; i < count; ++i) value = value * 10 + (digits[i] - '0');
  return value;
}

// The fields of a traditional stamp written the usual way: two digits each,
// the day's first one possibly a blank. These read exactly as the scan
// format reads them; any other shape is left to the scan.
bool ReadUsualTraditional(const char* r, RecordDate* d) {
  const bool usual = (r[4] == ' ' || IsDigit(r[4])) && IsDigit(r[5]) && IsDigit(r[7]) && IsDigit(r[8]) &&
                     IsDigit(r[10]) && IsDigit(r[11]) && IsDigit(r[13]) && IsDigit(r[14]);
  if (!usual) return false;
  d->day = r[4] == ' ' ? DigitsValue(r + 5, 1) : DigitsValue(r + 4, 2);
  d->hour = DigitsValue(r + 7, 2);
  d->minute = DigitsValue(r + 10, 2);
  d->second = DigitsValue(r + 13, 2);
  return true;
}

// A traditional stamp of the given year; false when its month is unknown,
// a field is missing or a value is out of range. The record's form is
// traditional (FormOf).
bool ParseTraditional(const char* record, int year, RecordDate* date) {
  RecordDate d = {year, LookUpMonth(record), 0, 0, 0, 0};
  if (d.month < 0) return false;
  char word[4];
  if (!ReadUsualTraditional(record, &d) &&
      std::sscanf(record, kTraditionalFormat, word, &d.day, &d.hour, &d.minute, &d.second) < 5) {
    return false;
  }
  if (CWatchVmLog::CheckDateValidity(d) != 0) return false;
  *date = d;
  return true;
}

// An ISO stamp; false when a field is not written with its full number of
// digits or a value is out of range. The record's form is ISO (FormOf).
bool ParseIso(const char* r, RecordDate* date, int64_t* seconds) {
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
    if (!IsDigit(r[i])) return false;
  }
  const RecordDate d = {DigitsValue(r, 4),      DigitsValue(r + 5, 2),  DigitsValue(r + 8, 2),
                        DigitsValue(r + 11, 2), DigitsValue(r + 14, 2), DigitsValue(r + 17, 2)};
  if (CWatchVmLog::CheckDateValidity(d) != 0) return false;
  *date = d;
  *seconds = CalendarSeconds(d);
  return true;
}

// -3, -2 or -1 for an unusable reference, 0 for a usable one (stamp filled).
int ClassifyReference(const char* reference, int year, ReferenceStamp* stamp) {
  if (reference == nullptr) return kReferenceNoStamp;
  const StampForm form = FormOf(reference);
  if (form == StampForm::kNone) return kReferenceNoStamp;
  if (!FormAllowed(form)) return kReferenceFormNotAllowed;
  const bool valid = form == StampForm::kTraditional ? ParseTraditional(reference, year, &stamp->date)
                                                     : ParseIso(reference, &stamp->date, &stamp->seconds);
  if (!valid) return kReferenceInvalid;
  g_RefDateWarning = true;
  stamp->form = form;
  return 0;
}

// A traditional stamp's place in its year, in seconds, on a grid of
// 31-day months: it keeps the order of month, day, hour, minute and second.
int64_t PlaceInYear(const RecordDate& d) {
  return ((static_cast<int64_t>(d.month - 1) * kDayMax + d.day - 1) * kSecondsPerDay) + d.hour * 3600 +
         d.minute * 60 + d.second;
}

// 1 when a is earlier than b, 2 when later, 0 when equal. A stamp carries
// no year, so the two are read as an operator reads them: as the closer
// pair, across a year end when that is closer. A January stamp after a
// December one belongs to the next year, a December stamp before a January
// one to the year before.
int OrderOfTraditional(const RecordDate& a, const RecordDate& b) {
  const int64_t halfYear = kHalfYearMonths * kDayMax * kSecondsPerDay;
  const int64_t difference = PlaceInYear(a) - PlaceInYear(b);
  if (difference == 0) return kSameStamp;
  if (difference > halfYear) return kCandidateEarlier;
  if (difference < -halfYear) return kCandidateLater;
  return difference < 0 ? kCandidateEarlier : kCandidateLater;
}

// The candidate against a traditional reference of the same year.
int CompareWithTraditional(const char* candidate, int year, const RecordDate& reference) {
  if (candidate == nullptr) return kCandidateNoStamp;
  if (LookUpMonth(candidate) < 0) return kCandidateInvalid;
  const StampForm form = FormOf(candidate);
  if (form != StampForm::kTraditional) return form == StampForm::kIso ? kCandidateOtherForm : kCandidateNoStamp;
  RecordDate date;
  if (!ParseTraditional(candidate, year, &date)) return kCandidateInvalid;
  g_CandDateWarning = true;
  return OrderOfTraditional(date, reference);
}

// The candidate against an ISO reference; the same second counts as earlier.
int CompareWithIso(const char* candidate, int64_t referenceSeconds) {
  if (candidate == nullptr) return kCandidateNoStamp;
  const StampForm form = FormOf(candidate);
  if (form == StampForm::kTraditional) return kCandidateOtherForm;
  if (form != StampForm::kIso) return kCandidateNoStamp;
  RecordDate date;
  int64_t seconds = 0;
  if (!ParseIso(candidate, &date, &seconds)) return kCandidateInvalid;
  g_CandDateWarning = true;
  return seconds - referenceSeconds <= 0 ? kCandidateEarlier : kCandidateLater;
}

// Whether line (line end included) is the record remembered as text (line
// end removed, possibly cut): text begins it, or both are blank.
bool IsRememberedLine(const std::string& line, const std::string& text) {
  if (text.empty()) return line.find_first_not_of("\r\n") == std::string::npos;
  return line.compare(0, text.size(), text) == 0;
}

// One warning to the system log while *warningAllowed is set (then cleared),
// and a trace line with the offending record every time.
void ReportBadStamp(CPutLog* trace, bool* warningAllowed, const char* warningFormat, const char* label,
                    const char* record) {
  char warning[kMessageChars];
  std::snprintf(warning, sizeof warning, warningFormat, label != nullptr ? label : kNoLabel);
  if (*warningAllowed) {
    PutSyslogMessage(SYSLOG_ID_QUORVAND, LEVEL_WARN, EVENT_CODE_QUORVAND, 1, warning);
    *warningAllowed = false;
  }
  char shown[kMessageChars];
  CopyBounded(shown, sizeof shown, record);
  CWatchVmLog::CutNewLine(shown);
  trace->WriteLog("%s : \"%s\"", warning, shown);
}

// The first characters of a record, as far as a stamp's form and fields
// reach: its head's length up to there (a zero byte ends the head).
constexpr size_t kStampProbeChars = kIsoStampChars + 1;
struct StampProbe {
  const char* text;
  size_t length;
  StampProbe(const char* data, size_t size) : text(data) {
    const size_t most = size < kStampProbeChars ? size : kStampProbeChars;
    const void* zero = std::memchr(data, '\0', most);
    length = zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - data) : most;
  }
};

// The stamp of a record whose stamp reads without a warning and without the
// scan: either form, written the usual way, every value in range (whether
// the form is allowed is the caller's check). False for every other
// record, which the full comparison then handles. Every character up to
// the stamp's end is checked to be one of the form's, so a zero byte that
// would end the record's head there never passes.
bool ReadUsualStamp(const char* record, size_t size, int year, ReferenceStamp* stamp) {
  const char* r = record;
  RecordDate d = {year, 0, 0, 0, 0, 0};
  bool usual = false;
  StampForm form = StampForm::kNone;
  if (size > kTraditionalStampChars && r[3] == ' ' && r[6] == ' ' && r[15] == ' ' && r[9] == ':' && r[12] == ':') {
    form = StampForm::kTraditional;
    d.month = LookUpMonth(record);
    usual = d.month > 0 && ReadUsualTraditional(record, &d) && CWatchVmLog::CheckDateValidity(d) == 0;
  } else if (size >= kIsoStampChars && r[4] == '-' && r[7] == '-' && r[10] == 'T' && r[13] == ':' && r[16] == ':') {
    form = StampForm::kIso;
    usual = ParseIso(record, &d, &stamp->seconds);
  }
  if (!usual) return false;
  stamp->form = form;
  stamp->date = d;
  return true;
}

// The order of two usual stamps as CompareRecordDate gives it: 0 to 2, or
// -1 when the forms differ or the reference's form is not allowed.
int OrderOfUsualStamps(const ReferenceStamp& candidate, const ReferenceStamp& reference) {
  if (candidate.form != reference.form || !FormAllowed(reference.form)) return -1;
  if (reference.form == StampForm::kTraditional) return OrderOfTraditional(candidate.date, reference.date);
  return candidate.seconds - reference.seconds <= 0 ? kCandidateEarlier : kCandidateLater;
}

// The valid-date bookmark's stamp, read once for as long as the stored
// value and the year stay the same.
struct BookmarkStamp {
  std::string value;
  int year = 0;
  bool usual = false;
  ReferenceStamp stamp;

  bool Take(const char* stored, int yearNow) {
    if (value != stored || year != yearNow) {
      value = stored;
      year = yearNow;
      off_t offset = 0;
      std::string text;
      usual = ParseLastMsgValue(stored, &offset, &text) &&
              ReadUsualStamp(text.data(), text.size(), year, &stamp);
    }
    return usual;
  }
};

}  // namespace

// An overlap trace line with the record shown without its line end, so that
// the line stays one line.
void TraceOverlap(CPutLog* trace, const char* format, const char* record) {
  char shown[kMessageChars];
  CopyBounded(shown, sizeof shown, record != nullptr ? record : "");
  trace->WriteLog(format, CWatchVmLog::CutNewLine(shown));
}

// Classifies the reference and compares the candidate with it; see the
// declaration for the results. Writes the warnings and trace lines of -2,
// -1, 4 and 5 itself.
int CWatchVmLog::CompareRecordDate(const char* candidate, const char* reference, const char* candidateLabel,
                                   const char* referenceLabel) {
  const int year = CurrentLocalYear();
  ReferenceStamp stamp;
  const int referenceClass = ClassifyReference(reference, year, &stamp);
  if (referenceClass == kReferenceFormNotAllowed) {
    ReportBadStamp(m_PutLog, &g_RefDateWarning, kUnexpectedFormat, referenceLabel, reference);
  } else if (referenceClass == kReferenceInvalid) {
    ReportBadStamp(m_PutLog, &g_RefDateWarning, kInvalidValue, referenceLabel, reference);
  }
  if (referenceClass != 0) return referenceClass;

  const int result = stamp.form == StampForm::kTraditional ? CompareWithTraditional(candidate, year, stamp.date)
                                                           : CompareWithIso(candidate, stamp.seconds);
  if (result == kCandidateOtherForm) {
    ReportBadStamp(m_PutLog, &g_CandDateWarning, kUnexpectedFormat, candidateLabel, candidate);
  } else if (result == kCandidateInvalid) {
    ReportBadStamp(m_PutLog, &g_CandDateWarning, kInvalidValue, candidateLabel, candidate);
  }
  return result;
}

RecordStamp CWatchVmLog::ReadRecordStamp(const LineView& record) {
  RecordStamp stamp;
  if (!ReadUsualStamp(record.data, record.size, CurrentLocalYear(), &stamp)) stamp.form = StampForm::kNone;
  return stamp;
}

// As CompareRecordDate(nullptr, head, nullptr, label) with the record's
// head: a usual stamp is told without reading the record again; any other
// goes the whole way, warnings and trace lines included.
int CWatchVmLog::ClassifyRecordStamp(const LineView& record, const RecordStamp& stamp, const char* label) {
  if (stamp.form != StampForm::kNone && FormAllowed(stamp.form)) {
    g_RefDateWarning = true;
    return kCandidateNoStamp;
  }
  const StampProbe probe(record.data, record.size);
  if (FormOf(probe.text, probe.length) == StampForm::kNone) return kReferenceNoStamp;
  return CompareRecordDate(nullptr, RecordHead(record.data, record.size).c_str(), nullptr, label);
}

// As CompareRecordDate with both records' heads, the same way.
int CWatchVmLog::CompareRecordStamps(const LineView& candidate, const RecordStamp& candidateStamp,
                                     const LineView& reference, const RecordStamp& referenceStamp,
                                     const char* candidateLabel, const char* referenceLabel) {
  if (candidateStamp.form != StampForm::kNone && referenceStamp.form != StampForm::kNone) {
    const int order = OrderOfUsualStamps(candidateStamp, referenceStamp);
    if (order >= 0) {
      g_RefDateWarning = true;
      g_CandDateWarning = true;
      return order;
    }
  }
  return CompareRecordDate(RecordHead(candidate.data, candidate.size).c_str(),
                           RecordHead(reference.data, reference.size).c_str(), candidateLabel, referenceLabel);
}

// As CheckOverlapMsg with the record's head.
int CWatchVmLog::CheckOverlapRecord(const LineView& record, const RecordStamp& stamp, const char* label,
                                    const char* referenceLabel) {
  static BookmarkStamp bookmark;
  const char* stored = m_VmLogConf != nullptr ? m_VmLogConf->GetVmaSyslogLastMsg(KEY_DATE_VALID) : nullptr;
  if (stored != nullptr && stamp.form != StampForm::kNone && bookmark.Take(stored, CurrentLocalYear()) &&
      OrderOfUsualStamps(stamp, bookmark.stamp) == kCandidateLater) {
    g_RefDateWarning = true;
    g_CandDateWarning = true;
    return 1;
  }
  return CheckOverlapMsg(RecordHead(record.data, record.size).c_str(), label, referenceLabel);
}

RecordStamp::Form CWatchVmLog::StampFormOf(const LineView& record) {
  const StampProbe probe(record.data, record.size);
  return FormOf(probe.text, probe.length);
}

namespace {

// The form of the first stamped line among the first kFormProbeLines lines
// of the file at path; kNone when there is none (or no file).
constexpr int kFormProbeLines = 64;
StampForm FirstStampFormIn(const char* path) {
  FILE* file = path != nullptr && path[0] != '\0' ? std::fopen(path, "r") : nullptr;
  if (file == nullptr) return StampForm::kNone;
  char line[kMessageChars];
  StampForm form = StampForm::kNone;
  for (int i = 0; i < kFormProbeLines && form == StampForm::kNone && std::fgets(line, sizeof line, file); ++i) {
    form = FormOf(line);
  }
  std::fclose(file);
  return form;
}

// The stamp form of a remembered value's record; kNone for no value or an
// unusable one.
StampForm RememberedForm(const char* stored) {
  off_t offset = 0;
  std::string text;
  if (stored == nullptr || !ParseLastMsgValue(stored, &offset, &text)) return StampForm::kNone;
  return FormOf(text.c_str());
}

}  // namespace

RecordStamp::Form CWatchVmLog::StoredForwardedForm() const {
  if (m_VmLogConf == nullptr) return StampForm::kNone;
  CVmLogConf& conf = *m_VmLogConf;
  StampForm form = RememberedForm(conf.GetVmaSyslogLastMsg(KEY_DATE_VALID));
  for (int index : {NEW_FILE, ROTATE_FILE}) {
    if (form == StampForm::kNone) form = RememberedForm(conf.GetVmaSyslogLastMsg(index));
  }
  // The records remembered have no stamp: the files' own tell.
  for (int index : {NEW_FILE, ROTATE_FILE}) {
    if (form == StampForm::kNone) form = FirstStampFormIn(conf.GetVmaSyslogName(index));
  }
  // Nothing stamped is left of the forwarded syslog (truncated, or only
  // continuation lines since): the records copied from it into the output
  // still show its form.
  for (int index : {NEW_FILE, ROTATE_FILE}) {
    if (form == StampForm::kNone) form = RememberedForm(conf.GetTesrinSyslogLastMsg(index));
  }
  for (int index : {NEW_FILE, ROTATE_FILE}) {
    if (form == StampForm::kNone) form = FirstStampFormIn(conf.GetTesrinSyslogName(index));
  }
  return form;
}

// 0 when year 2000-2100, month 1-12, day 1-31, hour 0-23, minute 0-59 and
// second 0-99; -1 otherwise. The day is not checked against the month.
int CWatchVmLog::CheckDateValidity(const RecordDate& d) {
  const bool valid = d.year >= kYearMin && d.year <= kYearMax && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
                     d.day <= kDayMax && d.hour >= 0 && d.hour <= kHourMax && d.minute >= 0 &&
                     d.minute <= kMinuteMax && d.second >= 0 && d.second <= kSecondMax;
  return valid ? 0 : -1;
}

// "[<number>]<text>" (or its escaped form): the number in C notation (0x1a,
// 032 or 26) must start right after "[", end right before "]" and fit in
// off_t. True with offset and text (zero-filled, at most size - 1
// characters, up to a zero byte of the record); false otherwise, nothing
// written. Callers trace the failure.
bool CWatchVmLog::ExpandLastMsgInfo(const char* value, off_t* offset, char* text, size_t size) {
  if (offset == nullptr || text == nullptr || size == 0) return false;
  std::string record;
  if (!ParseLastMsgValue(value, offset, &record)) return false;
  std::memset(text, 0, size);
  CopyBounded(text, size, record.c_str());
  return true;
}

// Where reading resumes: just after the remembered record when it still
// stands at its offset, 0 (read from the beginning) when it does not or when
// no value is given. The remembered text, possibly cut, must begin the line
// found there; an empty text (a blank line, or a file that held no line)
// needs a blank line there, so a new file's first record is never skipped.
// -1 when the value is unusable or the position can't be taken; this
// function traces it.
off_t CWatchVmLog::GetStartOffset(FILE* file, const char* value) {
  if (value == nullptr || value[0] == '\0') return 0;
  if (file == nullptr) return -1;
  std::string text;
  off_t offset = 0;
  if (!ParseLastMsgValue(value, &offset, &text)) {
    m_PutLog->WriteLog("Error (ExpandLastMsgInfo)");
    return -1;
  }

  clearerr(file);
  fseeko(file, offset, SEEK_SET);  // on failure the line at the current position is tested
  const off_t lineStart = ftello(file);
  if (lineStart < 0) {
    m_PutLog->WriteLog("Ftell error(GetStartOffset) ");
    return -1;
  }
  RecordReader reader(file, lineStart);
  RecordLine line;
  if (!reader.Next(&line)) {
    if (ferror(file)) m_PutLog->WriteLog("fgets error(GetStartOffset) ");
    return 0;
  }
  return IsRememberedLine(line.text, text) ? reader.Offset() : 0;
}

// -1 when the valid-date bookmark is missing or unusable, 1 when the
// candidate is later than it, 3 when the candidate has no usable stamp or
// is not later (then traced as an overlap). A null candidate tests the
// bookmark alone: 3 or -1.
int CWatchVmLog::CheckOverlapMsg(const char* candidate, const char* candidateLabel, const char* referenceLabel) {
  const char* bookmark = m_VmLogConf != nullptr ? m_VmLogConf->GetVmaSyslogLastMsg(KEY_DATE_VALID) : nullptr;
  if (bookmark == nullptr) return -1;
  std::string text(std::strlen(bookmark) + 1, '\0');
  off_t offset = 0;
  if (!ExpandLastMsgInfo(bookmark, &offset, &text[0], text.size())) {
    m_PutLog->WriteLog("Error (ExpandLastMsgInfo)");
    return -1;
  }
  const int result = CompareRecordDate(candidate, text.c_str(), candidateLabel, referenceLabel);
  switch (result) {
    case kReferenceNoStamp:
    case kReferenceFormNotAllowed:
    case kReferenceInvalid:
      return -1;
    case kCandidateLater:
      return 1;
    case kSameStamp:
    case kCandidateEarlier:
      TraceOverlap(m_PutLog, "Overlap Msg : \"%s\"", candidate);
      return 3;
    default:
      return 3;
  }
}

// The index at which a traditional record's message body begins: after the
// stamp, the host and the tag and the blanks between them, never beyond
// length. 0 when the record does not begin with a month name.
int CWatchVmLog::GetMsgBodyPos(const char* record, int length) {
  if (record == nullptr || length <= 0 || LookUpMonth(record) < 0) return 0;
  int index = static_cast<int>(kTraditionalStampChars) < length ? static_cast<int>(kTraditionalStampChars) : length;
  auto skip = [&](bool space) {
    while (index < length && record[index] != '\0' && IsBlankOrLineEnd(record[index]) == space) {
      ++index;
    }
  };
  skip(true);   // blanks after the stamp
  skip(false);  // the host
  skip(true);
  skip(false);  // the tag
  skip(true);
  return index;
}
