// The merge at start: the host's reformatted vmkernel logs and the forwarded
// syslog files, read from where the daemon left them, go to the output file
// in time order, each record once; a vmkernel record only when it is newer
// than the last valid-dated record already copied.
//
// The forwarded files are remembered by the last line actually handled (an
// unterminated last line of a file still written is left for later), and
// their records are copied even when the stored bookmark is unusable: then
// only the vmkernel records, which can't be placed without it, are skipped.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CPutLog.h"
#include "CVmLogConf.h"
#include "CWatchVmLog.h"
#include "LastMsgValue.h"
#include "OutputWriter.h"
#include "RecordLine.h"
#include "ResumeState.h"
#include "SyslogMessage.h"

namespace {

constexpr size_t kSavedValueSize = 1056;
constexpr char kRotatedShown[] = "Rotate file(esxi5-syslog)";
constexpr char kConfigWriteStop[] = "Stopped the log monitor. Because the master Config writing fails.";
constexpr char kConfigWriteStopTrace[] = "Stopped the log monitor. Because the Quorvand.conf writing fails.";
constexpr size_t kWarningChars = 256;
constexpr char kOtherFormDropped[] =
    "Dropped %d vmkernel records. Because their time stamps are %s and the forwarded syslog's are %s.(DateTimeFormat=%s)";

const OutputMessages kOutputMessages = {"File open error(AddVmkernelLog) : %s (%s)", "Rotate error(AddVmkernelLog) : %s",
                                        "Write error(AddVmkernelLog) : %s (%s)"};

const char* Shown(const std::string& name) { return name.empty() ? kRotatedShown : name.c_str(); }

// One stream of the merge: its two files (rotated, then current), each read
// from its resume point, line by line.
class MergeStream {
 public:
  // finished: nothing writes the files any more, so an unterminated last
  // line is a record (ended here with a line feed). renamed: the files are
  // fresh copies of logs rotated by renaming only, with no identity to go
  // by and never a copytruncate copy.
  MergeStream(CWatchVmLog& watch, CPutLog& trace, bool finished, bool renamed)
      : watch_(watch), trace_(trace), finished_(finished), renamed_(renamed) {}
  ~MergeStream() {
    reader_.reset();
    if (file_ != nullptr) std::fclose(file_);
  }
  MergeStream(const MergeStream&) = delete;
  MergeStream& operator=(const MergeStream&) = delete;

  void SetFile(int index, const std::string& name, const char* value) {
    names_[index] = name;
    values_[index] = value != nullptr ? value : "";
  }
  // The stored identity of the file the current file's value was read
  // from, and whether the current file may still be that file
  // (CurrentIsItsFile).
  void SetWatchedFile(const FileIdentity& watched, bool currentIsItsFile) {
    watched_ = watched;
    currentIsItsFile_ = currentIsItsFile;
  }
  // The current file as this stream opened it; not known before.
  const FileIdentity& CurrentFileRead() const { return currentFileRead_; }

  // Moves to the next line, into the next file at the end of one. False on
  // a failure (traced).
  bool Next();
  bool HasLine() const { return hasLine_; }
  const LineView& Line() const { return line_; }
  const RecordStamp& Stamp() const { return stamp_; }  // the line's, read once
  const std::string& Name() const { return names_[index_ < 2 ? index_ : 1]; }
  // The current line was handled (copied or dropped).
  void Handled() {
    if (index_ < 2) cursors_[index_].Take(line_);
  }
  const Cursor& CursorOf(int index) const { return cursors_[index]; }
  // Others that take this stream's lines (the bookmark) and must keep them
  // before the reader moves them.
  void AlsoKeep(std::function<void()> keep) { keepOthers_ = std::move(keep); }

 private:
  bool OpenFile();
  off_t ResumePoint(FILE* file);
  bool CurrentHoldsItsRecord();
  // Cursors and others copy the lines they took before the reader moves them.
  void KeepTaken() {
    for (Cursor& cursor : cursors_) cursor.Keep();
    if (keepOthers_) keepOthers_();
  }
  void CloseFile() {
    KeepTaken();
    reader_.reset();
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
  }

  CWatchVmLog& watch_;
  CPutLog& trace_;
  bool finished_;
  bool renamed_;
  std::string names_[2];
  std::string values_[2];
  Cursor cursors_[2];
  std::function<void()> keepOthers_;
  int index_ = -1;
  FILE* file_ = nullptr;
  std::unique_ptr<RecordReader> reader_;
  LineView line_;
  RecordStamp stamp_;
  bool hasLine_ = false;
  bool currentIsItsFile_ = true;
  FileIdentity watched_;
  FileIdentity currentFileRead_;
};

off_t MergeStream::ResumePoint(FILE* file) {
  const char* own = values_[index_].empty() ? nullptr : values_[index_].c_str();
  // Another file than the one the current file's value was read from holds
  // none of its records, whatever stands at that offset in it.
  if (index_ == 1 && !currentIsItsFile_) own = nullptr;
  const off_t from = watch_.GetStartOffset(file, own);
  // After a rotation the record last read from the current file stands in
  // the rotated one. Of that place and the copy's own, the later one
  // counts: an older copy's place may match the new copy's first records
  // by chance.
  if (index_ != 0 || from < 0 || values_[1].empty()) return from;
  if (CurrentHoldsItsRecord()) {
    // The current file was not rotated since its record was read. A copy
    // that doesn't hold the place reading of the copy stopped at, or of
    // which no place is remembered, is none this daemon has to read:
    // copytruncate is making it of the current file, whose records up to
    // that one are copied already (as the monitoring loop, which leaves
    // such a copy alone too). It is read from its end; once the current
    // file is cut, the loop goes on in it after that record.
    if (from == 0 && fseeko(file, 0, SEEK_END) == 0) return ftello(file);
    return from;
  }
  const char* value = values_[1].c_str();
  const off_t held = watch_.GetStartOffset(file, value);
  // Renamed logs: a rotated copy that doesn't hold the current file's
  // record at its offset was renamed again since, so it holds only records
  // after it, however short it is: read whole.
  const off_t after = renamed_ ? held : RotatedResumePoint(held, file, value, currentIsItsFile_, watched_);
  if (after > from) cursors_[0].Resume(values_[1].c_str());
  return after < 0 ? after : std::max(from, after);
}

// Whether the current file still holds the record last read from it.
bool MergeStream::CurrentHoldsItsRecord() {
  if (!currentIsItsFile_) return false;
  FILE* current = names_[1].empty() ? nullptr : std::fopen(names_[1].c_str(), "r");
  if (current == nullptr) return false;
  const bool holds = watch_.GetStartOffset(current, values_[1].c_str()) > 0;
  std::fclose(current);
  return holds;
}

bool MergeStream::OpenFile() {
  const std::string& name = names_[index_];
  file_ = name.empty() ? nullptr : std::fopen(name.c_str(), "r");
  if (file_ == nullptr) {
    if (name.empty() || errno == ENOENT) return true;  // counts as an empty file
    trace_.WriteLog("File open error(AddVmkernelLog) : %s (%s)", Shown(name), std::strerror(errno));
    return false;
  }
  const off_t from = ResumePoint(file_);
  if (from < 0) {
    trace_.WriteLog("Error GetStartOffset() : %s", Shown(name));
    return false;
  }
  if (fseeko(file_, from, SEEK_SET) != 0) {
    trace_.WriteLog("Seek error(AddVmkernelLog) : %s (%s)", Shown(name), std::strerror(errno));
    return false;
  }
  if (index_ == 1) currentFileRead_ = IdentityOf(fileno(file_));
  reader_.reset(new RecordReader(file_, from));
  reader_->KeepBeforeMoving([this] { KeepTaken(); });
  return true;
}

bool MergeStream::Next() {
  hasLine_ = false;
  while (index_ < 2) {
    if (file_ != nullptr && reader_->NextView(&line_)) {
      if (line_.complete || finished_) {
        reader_->Terminate(&line_);
        stamp_ = CWatchVmLog::ReadRecordStamp(line_);
        hasLine_ = true;
        return true;
      }
      // A line still being written stays ahead of the cursor.
    }
    if (file_ != nullptr && std::ferror(file_)) {
      trace_.WriteLog("Fgets error (AddVmkernelLog)");
      return false;
    }
    CloseFile();
    if (++index_ < 2 && !OpenFile()) return false;
  }
  return true;
}

class Merge {
 public:
  Merge(CWatchVmLog& watch, CVmLogConf& conf, CPutLog& trace)
      : watch_(watch),
        conf_(conf),
        trace_(trace),
        vmkernel_(watch, trace, true, true),
        forwarded_(watch, trace, false, false),
        output_(watch.AsOutputOwner(), conf, trace, kOutputMessages) {}

  bool Run();
  // One warning, to the system log and the trace, when kernel records were
  // dropped because their stamps are of another form than the forwarded
  // syslog's: nothing else would tell the operator why they are missing.
  void ReportOtherForm() const;

 private:
  bool TakeNames();
  bool IsFirstRun() const;
  void TraceExistence() const;
  bool MergeStreams();
  bool DecideBoth();
  bool DrainVmkernel();
  bool DrainForwarded();
  bool WriteForwarded(int stamp);
  bool IsNewKernelRecord(const char* referenceLabel);
  void CountOtherForm(RecordStamp::Form reference);
  bool Save(bool skipExisting);
  bool Store(bool skipExisting, const OutputEnd& end);
  bool Fail(const char* format, const char* text);
  bool FailIndex(const char* format, int index);

  CWatchVmLog& watch_;
  CVmLogConf& conf_;
  CPutLog& trace_;
  MergeStream vmkernel_, forwarded_;
  OutputWriter output_;
  std::string vmkernelNames_[2], outputNames_[2], forwardedNames_[2];
  Bookmark bookmark_;
  struct OtherForm {
    int dropped = 0;
    RecordStamp::Form kernel = RecordStamp::Form::kNone, forwarded = RecordStamp::Form::kNone;
  } otherForm_;
};

bool Merge::Fail(const char* format, const char* text) {
  trace_.WriteLog(format, text);
  return false;
}

bool Merge::FailIndex(const char* format, int index) {
  trace_.WriteLog(format, index);
  return false;
}

// Step 2: the six names, for index 0 and then 1.
bool Merge::TakeNames() {
  for (int index : {ROTATE_FILE, NEW_FILE}) {
    const char* vmkernel = conf_.GetHypervisorReform(index);
    if (vmkernel == nullptr) return FailIndex("Get File name error (GetHypervisorReform(%d))", index);
    const char* output = conf_.GetTesrinSyslogName(index);
    if (output == nullptr) return FailIndex("Get File name error (GetTesrinSyslogName(%d))", index);
    const char* forwarded = conf_.GetVmaSyslogName(index);
    if (forwarded == nullptr) return FailIndex("Get File name error (GetVmaSyslogName(%d))", index);
    vmkernelNames_[index] = vmkernel;
    outputNames_[index] = output;
    forwardedNames_[index] = forwarded;
  }
  return true;
}

// Step 3: nothing remembered of any of the six files.
bool Merge::IsFirstRun() const {
  for (int index : {ROTATE_FILE, NEW_FILE}) {
    if (conf_.GetVmaSyslogLastMsg(index) != nullptr || conf_.GetHypervisorLastMsg(index) != nullptr ||
        conf_.GetTesrinSyslogLastMsg(index) != nullptr) {
      return false;
    }
  }
  return true;
}

void Merge::TraceExistence() const {
  struct stat st;
  for (const std::string* name : {&forwardedNames_[0], &forwardedNames_[1], &vmkernelNames_[0], &vmkernelNames_[1]}) {
    const bool exists = !name->empty() && stat(name->c_str(), &st) == 0;
    trace_.WriteLog(exists ? "A file exists : %s" : "There is not a file : %s", Shown(*name));
  }
}

// Where a record's message body begins, found in its head as
// GetMsgBodyPos finds it.
size_t BodyStart(const LineView& line) {
  const size_t most = std::min(line.size, kRecordChars);
  const void* zero = std::memchr(line.data, '\0', most);
  const size_t head = zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - line.data) : most;
  if (head < 3) return 0;  // too short for a month name
  return static_cast<size_t>(CWatchVmLog::GetMsgBodyPos(line.data, static_cast<int>(head)));
}

// Two records of the same stamp say the same when their message bodies
// and all that follows are the same.
bool SameMessage(const LineView& vm, const LineView& fw) {
  const size_t vmBody = BodyStart(vm), fwBody = BodyStart(fw);
  return fw.size - fwBody == vm.size - vmBody && std::memcmp(fw.data + fwBody, vm.data + vmBody, fw.size - fwBody) == 0;
}

// A forwarded line, by the stamp class of its record: written (-1, valid),
// the bookmark following it.
bool Merge::WriteForwarded(int stamp) {
  const LineView& line = forwarded_.Line();
  const bool write = stamp != -3 && stamp != -2;
  if (stamp == -1 || stamp == -2) bookmark_.Clear();
  if (write && stamp != -1) bookmark_.Take(line);
  forwarded_.Handled();
  if (write && !output_.Write(line)) return false;
  return forwarded_.Next();
}

// Step 7.4 with a line in both streams.
bool Merge::DecideBoth() {
  const LineView& vm = vmkernel_.Line();
  const LineView& fw = forwarded_.Line();
  const int r = watch_.CompareRecordStamps(vm, vmkernel_.Stamp(), fw, forwarded_.Stamp(), vmkernel_.Name().c_str(),
                                           forwarded_.Name().c_str());
  if (r < 0) return WriteForwarded(r);
  if (r == 2) return WriteForwarded(3);
  if (r == 0 && SameMessage(vm, fw)) {
    TraceOverlap(&trace_, "Overlap Msg : %s", RecordHead(vm.data, vm.size).c_str());
    vmkernel_.Handled();
    return vmkernel_.Next() && WriteForwarded(3);
  }
  // r 1, or the same stamp with another message: the vmkernel record goes
  // first unless the bookmark shows it copied already; r 3 to 5 drop it.
  const bool write = (r == 0 || r == 1) && IsNewKernelRecord(forwarded_.Name().c_str());
  if (r == 4 || r == 5) CountOtherForm(CWatchVmLog::StampFormOf(fw));
  vmkernel_.Handled();
  if (write && !output_.Write(vm)) return false;
  return vmkernel_.Next();
}

// The kernel stream's record, read after where the kernel log was left, is
// new unless the bookmark shows a record as late as it copied already. Without a usable
// bookmark (nothing was copied from the forwarded syslog yet) it is new.
bool Merge::IsNewKernelRecord(const char* referenceLabel) {
  const char* label = vmkernel_.Name().c_str();
  return watch_.CheckOverlapRecord(vmkernel_.Line(), vmkernel_.Stamp(), label, referenceLabel) != 3;
}

// Counts the kernel stream's record, dropped, when its stamp has the other
// form than the reference's.
void Merge::CountOtherForm(RecordStamp::Form reference) {
  const RecordStamp::Form form = CWatchVmLog::StampFormOf(vmkernel_.Line());
  if (form == RecordStamp::Form::kNone || reference == RecordStamp::Form::kNone || form == reference) return;
  ++otherForm_.dropped;
  otherForm_.kernel = form;
  otherForm_.forwarded = reference;
}

void Merge::ReportOtherForm() const {
  if (otherForm_.dropped == 0) return;
  auto name = [](RecordStamp::Form form) { return form == RecordStamp::Form::kIso ? "ISO" : "traditional"; };
  char warning[kWarningChars];
  std::snprintf(warning, sizeof warning, kOtherFormDropped, otherForm_.dropped, name(otherForm_.kernel),
                name(otherForm_.forwarded), g_DateTimeFormat != nullptr ? g_DateTimeFormat : "");
  PutSyslogMessage(SYSLOG_ID_QUORVAND, LEVEL_WARN, EVENT_CODE_QUORVAND, 1, warning);
  trace_.WriteLog("%s", warning);
}

bool Merge::DrainVmkernel() {
  while (vmkernel_.HasLine()) {
    const bool write = IsNewKernelRecord(nullptr);
    if (!write) CountOtherForm(watch_.StoredForwardedForm());
    vmkernel_.Handled();
    if (write && !output_.Write(vmkernel_.Line())) return false;
    if (!vmkernel_.Next()) return false;
  }
  return true;
}

bool Merge::DrainForwarded() {
  while (forwarded_.HasLine()) {
    const LineView& line = forwarded_.Line();
    if (!WriteForwarded(watch_.ClassifyRecordStamp(line, forwarded_.Stamp(), forwarded_.Name().c_str()))) return false;
  }
  return true;
}

// Step 7: both streams in time order, then what is left of either.
bool Merge::MergeStreams() {
  if (!vmkernel_.Next() || !forwarded_.Next()) return false;
  while (vmkernel_.HasLine() && forwarded_.HasLine()) {
    if (!DecideBoth()) return false;
  }
  return DrainVmkernel() && DrainForwarded() && output_.Finish();
}

// Step 8: where each file was left, then the bookmark, with the output's
// end, in one write of the configuration. skipExisting: nothing was read, so
// the forwarded files are remembered at their last complete line.
bool Merge::Save(bool skipExisting) {
  OutputEnd end = output_.End();
  if (skipExisting && !CurrentOutputEnd(conf_, &end)) {
    return Fail("File open error(AddVmkernelLog) : %s (%s)", outputNames_[NEW_FILE].c_str());
  }
  return Store(skipExisting, end);
}

// The resume state for the output's end given: at the end of the merge,
// and before each rotation of the output while it runs.
bool Merge::Store(bool skipExisting, const OutputEnd& end) {
  std::vector<LastMsgSetting> values;
  for (int index : {ROTATE_FILE, NEW_FILE}) {
    char value[kSavedValueSize] = "";
    if (!watch_.SaveLastMsg(outputNames_[index].c_str(), value, sizeof value)) {
      return Fail("Error (SaveLastMsg:%s)", outputNames_[index].c_str());
    }
    if (value[0] != '\0') values.push_back({LastMsgOf::kTesrinSyslog, index, value});
    value[0] = '\0';
    if (skipExisting && !watch_.SaveLastMsg(vmkernelNames_[index].c_str(), value, sizeof value)) {
      return Fail("Error (SaveLastMsg:%s)", vmkernelNames_[index].c_str());
    }
    const std::string vmkernel = skipExisting ? value : vmkernel_.CursorOf(index).Value();
    if (!vmkernel.empty()) values.push_back({LastMsgOf::kHypervisor, index, vmkernel});
    std::string forwarded = forwarded_.CursorOf(index).Value();
    if (skipExisting && !LastCompleteLine(forwardedNames_[index], &forwarded)) {
      return Fail("Error (SaveLastMsg:%s)", Shown(forwardedNames_[index]));
    }
    if (!forwarded.empty()) values.push_back({LastMsgOf::kVmaSyslog, index, forwarded});
  }
  AddBookmark(bookmark_, &values);
  // The current file's value travels with the file it was read from and
  // the time it is stored.
  const FileIdentity& read = forwarded_.CurrentFileRead();
  const FileIdentity watched = (read.known() ? read : IdentityOf(forwardedNames_[NEW_FILE])).StoredNow();
  if (conf_.StoreResumeState(values, end, watched)) return true;
  PutSyslogMessage(SYSLOG_ID_QUORVAND, LEVEL_ERROR, EVENT_CODE_QUORVAND, 1, kConfigWriteStop);
  trace_.WriteLog("Error (SetVmaSyslogLastMsg(%d))", KEY_DATE_VALID);
  return Fail("%s", kConfigWriteStopTrace);
}

bool Merge::Run() {
  if (!TakeNames()) return false;
  // A run cut short left output past the end stored with its resume points.
  if (!CutOutputToStoredEnd(conf_, trace_)) return false;
  trace_.WriteLog("Check of the existing file");
  if (IsFirstRun()) {
    trace_.WriteLog("Because it was the first practice, I skipped a copy of the log.");
    return Save(true);
  }
  const char* stored = conf_.GetVmaSyslogLastMsg(KEY_DATE_VALID);
  const bool bookmarkUsable = watch_.CheckOverlapMsg(nullptr, nullptr, nullptr) != -1;
  if (!bookmarkUsable) {
    trace_.WriteLog("Because failure in last message, I skipped a copy of the log. : \"%s\"", stored ? stored : "");
    bookmark_.Clear();
  }
  TraceExistence();
  if (!output_.Open()) return false;
  trace_.WriteLog("Start File for Acquisition (AddVmkernelLog) : %s", Shown(forwardedNames_[0]));
  const char* last = conf_.GetVmaSyslogLastMsg(NEW_FILE);
  trace_.WriteLog("Start: m_VmLogConf->GetVmaSyslogLastMsg(NEW_FILE) (AddVmkernelLog) : %s", last ? last : "");
  trace_.WriteLog("Start: m_VmLogConf->GetVmaSyslogLastMsg(KEY_DATE_VALID) (AddVmkernelLog) : %s", stored ? stored : "");
  for (int index : {ROTATE_FILE, NEW_FILE}) {
    vmkernel_.SetFile(index, vmkernelNames_[index], conf_.GetHypervisorLastMsg(index));
    forwarded_.SetFile(index, forwardedNames_[index], conf_.GetVmaSyslogLastMsg(index));
  }
  output_.SetCommit([this](const OutputEnd& end) { return Store(false, end); });
  forwarded_.AlsoKeep([this] { bookmark_.Keep(); });
  forwarded_.SetWatchedFile(conf_.GetWatchedFile(), CurrentIsItsFile(conf_, IdentityOf(forwardedNames_[NEW_FILE])));
  if (MergeStreams() && Save(false)) return true;
  output_.Abandon();
  return false;
}

}  // namespace

bool CWatchVmLog::AddVmkernelLog() {
  g_RefDateWarning = true;
  g_CandDateWarning = true;
  m_PutLog->WriteLog("Acquisition handling of \"vmkernel.log\"");
  Merge merge(*this, *m_VmLogConf, *m_PutLog);
  const bool result = merge.Run();
  merge.ReportOtherForm();
  m_PutLog->WriteLog("End:Acquisition handling of \"vmkernel.log\"");
  TraceRememberedValues("AddVmkernelLog");
  return result;
}
