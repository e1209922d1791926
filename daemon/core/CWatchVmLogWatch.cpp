// The monitoring loop: at every interval, the new records of the forwarded
// syslog file go to the agent syslog output file, across the rotations of
// both, until a stop request or the first failure.
//
// Nothing is lost or doubled by design: only complete lines are taken from
// the file the writer still appends to; where each forwarded file was left
// is the last line this loop actually handled; the newest rotated copy is
// read on from where it was left for as long as it keeps growing (a writer
// goes on writing into a renamed file until told to reopen); and a resume
// point is stored only once the records before it are on the storage device.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "AgentPaths.h"
#include "CPutLog.h"
#include "CVmLogConf.h"
#include "CWatchVmLog.h"
#include "OutputWriter.h"
#include "RecordLine.h"
#include "ResumeState.h"
#include "SelEventOutput.h"
#include "SettingValue.h"
#include "SyslogMessage.h"

namespace {

// Cycles a rotated copy must stay unchanged before it is left for good.
constexpr int kRotatedIdleCycles = 3;
constexpr long kMsecPerSecond = 1000;
constexpr int32_t kSleepPieceSeconds = 60;
constexpr int kMinWatchIntervalSeconds = 1;
constexpr size_t kOutputValueSize = 1056;

constexpr char kNoDiskSpaceInfo[] = "Stopped the log monitor. Because cannot get disk space info.";
constexpr char kNotEnoughDiskSpace[] = "Stopped the log monitor. Because not enough avaliable disk space.";
constexpr char kConfigWriteStop[] = "Stopped the log monitor. Because the master Config writing fails.";
constexpr char kConfigWriteStopTrace[] = "Stopped the log monitor. Because the Quorvand.conf writing fails.";

const OutputMessages kOutputMessages = {"File open error : %s (%s)", "Rotate error : %s", "Write error : %s (%s)"};

// Sleeps in pieces that fit a 32-bit millisecond count on every word size.
void SleepSeconds(int32_t seconds) {
  for (int32_t left = seconds; left > 0; left -= kSleepPieceSeconds) {
    CWatchVmLog::SleepMsec(static_cast<long>(std::min(left, kSleepPieceSeconds)) * kMsecPerSecond);
  }
}

void ReportError(const char* message) {
  PutSyslogMessage(SYSLOG_ID_QUORVAND, LEVEL_ERROR, EVENT_CODE_QUORVAND, 1, message);
}

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// The status of a file that matters to the loop.
struct FileState {
  bool exists = false;
  time_t mtime = 0;
  off_t size = 0;
  ino_t inode = 0;

  static FileState Of(const struct stat& st) {
    FileState state;
    state.exists = true;
    state.mtime = st.st_mtime;
    state.size = st.st_size;
    state.inode = st.st_ino;
    return state;
  }
  static FileState Of(const std::string& path) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) return FileState();
    return Of(st);
  }
  bool SameAs(const FileState& other) const {
    return exists == other.exists && mtime == other.mtime && size == other.size && inode == other.inode;
  }
};

// What the loop keeps from cycle to cycle.
struct WatchState {
  FileState current;          // the forwarded file as last read
  std::string rotatedPath;    // the rotated copy still watched, or empty
  off_t rotatedSize = -1;
  int rotatedIdleCycles = 0;
  FileState currentAtRotatedChange;  // the forwarded file when the copy last grew
  Bookmark bookmark;
  FileIdentity currentFile;  // the forwarded file being read
  ino_t readInode = 0;  // the forwarded file last read, and where its reading stands
  off_t readTo = 0;
  bool watchedMissing = false;  // the forwarded file was missing at the last look
};

// How one forwarded file is read in a cycle: through the descriptor its
// resume point was found with, so that a rotation in between changes
// nothing.
struct ReadPlan {
  std::string path;
  FileHandle file;
  off_t from = 0;
  bool finished = false;  // no writer any more: an unterminated last line counts
  Cursor* cursor = nullptr;
  off_t size = 0;  // before reading: what arrives meanwhile is seen next cycle
  off_t reached = 0;  // after reading: the end of the last line handled
};

class MonitorCycle {
 public:
  enum class Outcome { kWait, kFail };

  MonitorCycle(CWatchVmLog& watch, CVmLogConf& conf, CPutLog& trace, WatchState& state)
      : watch_(watch), conf_(conf), trace_(trace), state_(state), output_(watch.AsOutputOwner(), conf, trace, kOutputMessages) {
    output_.SetCommit([this](const OutputEnd& end) { return StoreResumePoints(end); });
  }

  // A failed cycle leaves the output as it was when resume points were
  // stored last.
  Outcome Run() {
    const Outcome outcome = Cycle();
    if (outcome == Outcome::kFail) output_.Abandon();
    return outcome;
  }

  // The step that failed the cycle.
  FailedStep failedStep() const { return failedStep_ != FailedStep::kCount ? failedStep_ : FailedStep::kRead; }
  // How far the forwarded file's end lies beyond the place reading of it stands.
  int64_t BehindBytes() const;

 private:
  Outcome Cycle();
  bool TakeNames();
  bool ShouldRead(const FileState& current, const FileState& rotated, bool* finalRotatedPass);
  bool PlanRotated(off_t currentFrom, bool finalPass, ReadPlan* plan);
  bool Copy(ReadPlan& plan);
  bool Handle(const LineView& line, const std::string& label, Cursor* cursor);
  bool StoreResumePoints(const OutputEnd& end);
  bool StoreFailed(const std::string& errorLine);
  void KeepWatchingRotated(const ReadPlan& plan, bool finalPass);
  void CountRotation(const FileState& current) const;
  // Names the failing step; the first one named within a cycle counts.
  Outcome Fail(FailedStep step) {
    if (failedStep_ == FailedStep::kCount) failedStep_ = step;
    return Outcome::kFail;
  }

  CWatchVmLog& watch_;
  CVmLogConf& conf_;
  CPutLog& trace_;
  WatchState& state_;
  OutputWriter output_;
  std::string currentName_, rotatedName_;
  Cursor currentCursor_, rotatedCursor_;
  FailedStep failedStep_ = FailedStep::kCount;
};

// Step 4: the names, in the order rotated output, rotated forwarded,
// current output, current forwarded.
bool MonitorCycle::TakeNames() {
  if (conf_.GetTesrinSyslogName(ROTATE_FILE) == nullptr) {
    trace_.WriteLog("Get File name error (GetTesrinSyslogName(%d))", ROTATE_FILE);
    return false;
  }
  rotatedName_ = conf_.GetVmaSyslogName(ROTATE_FILE);
  if (conf_.GetTesrinSyslogName(NEW_FILE) == nullptr) {
    trace_.WriteLog("Get File name error (GetTesrinSyslogName(%d))", NEW_FILE);
    return false;
  }
  const char* current = conf_.GetVmaSyslogName(NEW_FILE);
  if (current == nullptr) {
    trace_.WriteLog("Get File name error (GetVmaSyslogName(%d))", NEW_FILE);
    return false;
  }
  currentName_ = current;
  return true;
}

// Steps 5 and 6, with the rotated copy still watched: true when something
// may have arrived. *finalRotatedPass is set once the watched copy has
// stayed unchanged long enough, while the writer went on in the current
// file, to be read a last time and left: only then is an unterminated last
// line of it a record of its own, never completed later.
bool MonitorCycle::ShouldRead(const FileState& current, const FileState& rotated, bool* finalRotatedPass) {
  bool changed = !current.SameAs(state_.current);
  if (!state_.rotatedPath.empty()) {
    if (state_.rotatedPath != rotatedName_ || rotated.size != state_.rotatedSize) {
      changed = true;
      state_.rotatedIdleCycles = 0;
      state_.currentAtRotatedChange = current;
    } else if (++state_.rotatedIdleCycles >= kRotatedIdleCycles && !current.SameAs(state_.currentAtRotatedChange)) {
      *finalRotatedPass = true;
      changed = true;
    }
  }
  return changed;
}

// Step 9: whether the rotated copy is read, and from where: on from where
// this loop left it; else, when the current file no longer holds its
// remembered record (rotated or rewritten), from after that record.
bool MonitorCycle::PlanRotated(off_t currentFrom, bool finalPass, ReadPlan* plan) {
  if (rotatedName_.empty()) return true;
  FileHandle rotated(std::fopen(rotatedName_.c_str(), "r"));
  if (rotated == nullptr) {
    if (errno == ENOENT) return true;
    trace_.WriteLog("File open error : %s (%s)", rotatedName_.c_str(), std::strerror(errno));
    return false;
  }
  const char* left = conf_.GetVmaSyslogLastMsg(ROTATE_FILE);
  const char* last = conf_.GetVmaSyslogLastMsg(NEW_FILE);
  off_t from = left != nullptr ? watch_.GetStartOffset(rotated.get(), left) : 0;
  bool read = from > 0;
  // The current file was rotated or rewritten: the record last read from it
  // now stands in the newest copy. Where this loop left the copy and where
  // that record stands, the later one counts: an older copy's place may
  // match the new copy's first records by chance.
  if (from >= 0 && currentFrom == 0) {
    const off_t after = RotatedResumePoint(watch_.GetStartOffset(rotated.get(), last), rotated.get(), last,
                                           CurrentIsItsFile(conf_, state_.currentFile), conf_.GetWatchedFile());
    read = after >= 0;
    // This copy is left there, even when nothing follows it.
    if (after > from) rotatedCursor_.Resume(last);
    from = after < 0 ? after : std::max(from, after);
  }
  if (from < 0) {
    trace_.WriteLog("Error GetStartOffset() : file=%s, msg=%s", rotatedName_.c_str(), last != nullptr ? last : "");
    return false;
  }
  if (!read) return true;
  struct stat st;
  if (fstat(fileno(rotated.get()), &st) != 0) {
    trace_.WriteLog("File open error : %s (%s)", rotatedName_.c_str(), std::strerror(errno));
    return false;
  }
  plan->size = st.st_size;
  plan->path = rotatedName_;
  plan->file = std::move(rotated);
  plan->from = from;
  plan->finished = finalPass;
  plan->cursor = &rotatedCursor_;
  return true;
}

// Steps 10.1 to 10.4 for one file: its new lines from the plan's offset on.
bool MonitorCycle::Copy(ReadPlan& plan) {
  FILE* in = plan.file.get();
  if (fseeko(in, plan.from, SEEK_SET) != 0) {
    trace_.WriteLog("Seek error : %s (%s)", plan.path.c_str(), std::strerror(errno));
    Fail(FailedStep::kRead);
    return false;
  }
  RecordReader reader(in, plan.from);
  // Cursor and bookmark hold the last lines they took in the reader's block.
  auto keepTaken = [&] {
    plan.cursor->Keep();
    state_.bookmark.Keep();
  };
  reader.KeepBeforeMoving(keepTaken);
  LineView line;
  bool ok = true;
  plan.reached = plan.from;
  while (ok && reader.NextView(&line)) {
    const off_t end = line.start + static_cast<off_t>(line.size);
    if (!line.complete) {
      if (!plan.finished) break;  // the writer is still at it: next cycle
      reader.Terminate(&line);
    }
    ok = Handle(line, plan.path, plan.cursor);
    plan.reached = end;
  }
  keepTaken();
  if (!ok) Fail(FailedStep::kOutput);
  return ok;
}

// One forwarded line, by its stamp: copied or dropped, and the bookmark.
// Cursor and bookmark move before the record is written, so that a resume
// state stored while writing it (before a rotation) already counts it.
bool MonitorCycle::Handle(const LineView& line, const std::string& label, Cursor* cursor) {
  const int r = watch_.ClassifyRecordStamp(line, CWatchVmLog::ReadRecordStamp(line), label.c_str());
  if (r == -1 || r == -2) state_.bookmark.Clear();
  if (r == 3) state_.bookmark.Take(line);
  cursor->Take(line);
  const bool copy = r == -1 || r == 3;
  return !copy || output_.Write(line);
}

// Steps 12 and 13 in one write of the configuration, with the output's end.
// False after the failure is reported.
bool MonitorCycle::StoreResumePoints(const OutputEnd& end) {
  std::vector<LastMsgSetting> values;
  for (int index : {ROTATE_FILE, NEW_FILE}) {
    char value[kOutputValueSize] = "";
    const char* output = conf_.GetTesrinSyslogName(index);
    if (!watch_.SaveLastMsg(output, value, sizeof value)) {
      return StoreFailed("Error (SaveLastMsg:" + std::string(output != nullptr ? output : "") + ")");
    }
    if (value[0] != '\0') values.push_back({LastMsgOf::kTesrinSyslog, index, value});
    const Cursor& cursor = index == ROTATE_FILE ? rotatedCursor_ : currentCursor_;
    if (cursor.moved()) values.push_back({LastMsgOf::kVmaSyslog, index, cursor.Value()});
  }
  AddBookmark(state_.bookmark, &values);
  // The current file's value travels with the file it was read from, which
  // tells a later rename from a copytruncate copy, and with the time it is
  // stored, which tells a later copytruncate's copy from an earlier one.
  if (conf_.StoreResumeState(values, end, state_.currentFile.StoredNow())) return true;
  return StoreFailed("Error (SetVmaSyslogLastMsg(" + std::to_string(NEW_FILE) + "))");
}

// The stop for a resume point that could not be stored.
bool MonitorCycle::StoreFailed(const std::string& errorLine) {
  Fail(FailedStep::kResumeState);
  ReportError(kConfigWriteStop);
  trace_.WriteLog("%s", errorLine.c_str());
  trace_.WriteLog("%s", kConfigWriteStopTrace);
  return false;
}

// The rotated copy stays watched while it may still grow.
void MonitorCycle::KeepWatchingRotated(const ReadPlan& plan, bool finalPass) {
  if (finalPass) {
    state_.rotatedPath.clear();
    return;
  }
  if (plan.path.empty()) return;
  if (state_.rotatedPath != plan.path) {
    state_.rotatedIdleCycles = 0;
    state_.currentAtRotatedChange = state_.current;
  }
  state_.rotatedPath = plan.path;
  state_.rotatedSize = plan.size;
}

// A forwarded file that is another file now, or shorter than when it was
// last read, was rotated (renamed and made anew, or copied and truncated).
void MonitorCycle::CountRotation(const FileState& current) const {
  const FileState& last = state_.current;
  if (last.exists && (current.inode != last.inode || current.size < last.size)) {
    ++watch_.Figures().forwardedRotations;
  }
}

int64_t MonitorCycle::BehindBytes() const {
  const FileState now = FileState::Of(currentName_);
  if (!now.exists) return 0;
  if (now.inode != state_.readInode) return now.size;  // not read yet
  return std::max<int64_t>(0, static_cast<int64_t>(now.size) - state_.readTo);
}

MonitorCycle::Outcome MonitorCycle::Cycle() {
  if (!TakeNames()) return Fail(FailedStep::kRead);
  // The file is examined and read through one descriptor: a rotation
  // between the look and the read changes nothing.
  FileHandle currentFile(std::fopen(currentName_.c_str(), "r"));
  if (currentFile == nullptr && errno == ENOENT) {  // not there (yet): wait, and say so once
    if (!state_.watchedMissing) trace_.WriteLog("Watched file not found, waiting for it : %s", currentName_.c_str());
    state_.watchedMissing = true;
    return Outcome::kWait;
  }
  if (currentFile != nullptr && state_.watchedMissing) {
    trace_.WriteLog("Watched file found : %s", currentName_.c_str());
    state_.watchedMissing = false;
  }
  struct stat st;
  if (currentFile == nullptr || fstat(fileno(currentFile.get()), &st) != 0) {
    trace_.WriteLog("File open error : %s (%s)", currentName_.c_str(), std::strerror(errno));
    return Fail(FailedStep::kRead);
  }
  const FileState current = FileState::Of(st);
  const FileState rotated = FileState::Of(state_.rotatedPath);
  bool finalRotatedPass = false;
  if (!ShouldRead(current, rotated, &finalRotatedPass)) return Outcome::kWait;
  CountRotation(current);
  state_.current = current;
  state_.currentFile = IdentityOf(fileno(currentFile.get()));

  if (!output_.Open()) return Fail(FailedStep::kOutput);
  // Another file than the one the remembered record was read from holds
  // none of its records, whatever stands at that offset in it.
  const char* last = CurrentIsItsFile(conf_, state_.currentFile) ? conf_.GetVmaSyslogLastMsg(NEW_FILE) : nullptr;
  const off_t currentFrom = watch_.GetStartOffset(currentFile.get(), last);
  if (currentFrom < 0) {
    trace_.WriteLog("Error GetStartOffset() : %s", currentName_.c_str());
    return Fail(FailedStep::kRead);
  }
  ReadPlan rotatedPlan;
  if (!PlanRotated(currentFrom, finalRotatedPass, &rotatedPlan)) return Fail(FailedStep::kRead);
  if (rotatedPlan.file != nullptr && !Copy(rotatedPlan)) return Outcome::kFail;
  ReadPlan currentPlan;
  currentPlan.path = currentName_;
  currentPlan.file = std::move(currentFile);
  currentPlan.from = currentFrom;
  currentPlan.cursor = &currentCursor_;
  if (!Copy(currentPlan)) return Outcome::kFail;
  if (!output_.Finish()) return Fail(FailedStep::kOutput);
  if (!StoreResumePoints(output_.End())) return Outcome::kFail;
  KeepWatchingRotated(rotatedPlan, finalRotatedPass);
  state_.readInode = current.inode;
  state_.readTo = currentPlan.reached;
  return Outcome::kWait;
}

}  // namespace

bool CWatchVmLog::WatchVmlogProc() {
  g_RefDateWarning = true;
  g_CandDateWarning = true;
  m_PutLog->WriteLog("start:Regular monitoring.");
  int interval = m_VmLogConf->GetWatchInterval();
  if (interval < kMinWatchIntervalSeconds) interval = kMinWatchIntervalSeconds;  // never a busy loop
  WatchState state;
  bool result = false;
  m_Figures.watchIntervalSeconds = interval;
  for (;;) {
    if (g_StopRequested) {
      result = true;
      break;
    }
    if (!LoopDiskSpaceCheck()) {
      m_Figures.Fail(FailedStep::kDiskSpace);
      break;
    }
    m_VmLogConf->BackupConf(false, CVmLogConf::kBackupInterval);
    MonitorCycle cycle(*this, *m_VmLogConf, *m_PutLog, state);
    if (cycle.Run() == MonitorCycle::Outcome::kFail) {
      m_Figures.Fail(cycle.failedStep());
      break;
    }
    m_Figures.monitoring = true;
    m_Figures.lastCycleTime = static_cast<int64_t>(time(nullptr));
    m_Figures.behindBytes = cycle.BehindBytes();
    PublishFigures();
    SleepSeconds(interval);
  }
  if (!result) {
    TraceSelEventWait(m_PutLog, kSelEventMonitorStopped);
    OutputSelEvent(SYSLOG_ID_QUORVAND, kSelEventMonitorStopped);
  }
  m_PutLog->WriteLog("end:Regular monitoring.");
  TraceRememberedValues("WatchVmlogProc");
  return result;
}

// Step 2 of a cycle: the free space of "/" against the minimum read at start.
bool CWatchVmLog::LoopDiskSpaceCheck() {
  uint64_t freeBytes = 0;
  if (gf_GetDiskFreeSpace(AgentPaths::kDiskSpaceRoot, &freeBytes, nullptr, nullptr) != 0) {
    ReportError(kNoDiskSpaceInfo);
    m_PutLog->WriteLog("%s", kNoDiskSpaceInfo);
    return false;
  }
  const int64_t freeMb = static_cast<int64_t>(freeBytes >> 20);
  if (freeMb >= static_cast<int64_t>(g_AvailableDiskSpaceMb)) return true;
  ReportError(kNotEnoughDiskSpace);
  m_PutLog->WriteLog("%s(%d)", kNotEnoughDiskSpace, static_cast<int>(freeMb));
  return false;
}
