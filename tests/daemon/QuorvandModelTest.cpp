// Quorvand against a model of what its output must hold. RapidCheck draws
// a sequence of what a host, its log rotation and its operators do -- the
// writer appends records (hostile ones too) and lines in two writes, the
// host's kernel log grows (ISO stamps, as the host writes them) and rotates
// while the daemon is down,
// rotations by renaming with a late reopen and by copytruncate, two of
// them of either kind while the daemon is down, truncation,
// replacement, kill -9 and SIGTERM at random moments, a full output or
// configuration file system that gets its space back, a damaged resume point
// while the backup is older than two output rotations -- and applies it to a
// real daemon in a sandbox (one-second watch interval) and to the model:
// the records the writer completed, in its order, and the ones that by
// construction may be missing (they stood in no file the daemon could see
// for long: written between copytruncate's copy and its truncation,
// destroyed by a truncation or a replacement, or left unread in a copy
// older than the newest by two rotations while the daemon was down). At
// the end every completed record with a time stamp is in the output
// exactly once, whole and in the writer's order; one that may be missing
// is there once or not at all; a record without stamp is not there. A kernel record written while the
// daemon was down is newer than every forwarded record it copied, so the
// merge at its next start puts it in once, in the same order.
//
// The test command runs a short form from a fixed seed; the long form:
//   AGENT_MODEL_RUNS=200 build/native/bin/quorvand_model_tests
// A failure prints its seed and the action sequence, shrunk for at most
// AGENT_MODEL_SHRINK_SECONDS (90); it runs again with
//   RC_PARAMS="seed=N" AGENT_MODEL_RUNS=R build/native/bin/quorvand_model_tests
// (the same runs, actions and timing; what the real daemon does at a moment
// may still differ from one try to the next), and the shrunk sequence alone
// with the RC_PARAMS="reproduce=..." that RapidCheck prints at the end.
// AGENT_MODEL_SHOW=1 prints every sequence run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/state.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QuorvandScenario.h"
#include "Sandbox.h"

namespace {

using Clock = std::chrono::steady_clock;

using quorvandtest::kForwarded;
using quorvandtest::kOutput;
using quorvandtest::kOutputRotated;
constexpr char kOutputDir[] = "/var/opt/velmora/Quorvand/log";
constexpr char kConfDir[] = "/opt/velmora/Quorvand/data";
constexpr char kMonitoring[] = "start:Regular monitoring.";
constexpr char kHostDir[] = "/var/opt/velmora/host";  // the host's /var/log
constexpr char kKernelCopier[] =
    "#!/bin/sh\n"
    "for log in vmkernel.0.log vmkernel.log; do\n"
    "  if [ -s /var/opt/velmora/host/$log ]; then\n"
    "    cp /var/opt/velmora/host/$log /var/opt/velmora/Quorvand/$log.tmp && "
    "mv /var/opt/velmora/Quorvand/$log.tmp /var/opt/velmora/Quorvand/$log\n"
    "  else rm -f /var/opt/velmora/Quorvand/$log; fi\n"
    "done\n";

constexpr uint64_t kSeed = 20261216;
constexpr int kShortRuns = 3;
constexpr int kActions = 40;              // at most this many plus one per run
constexpr int kShrinkSeconds = 90;
constexpr int kStartWaitMs = 60000;
constexpr int kCatchUpWaitMs = 30000;
constexpr int kSettleMs = 2500;           // two more cycles: a late double shows
constexpr int kRotatedCopyWaitMs = 8000;
constexpr int kRotationSpacingMs = 1300;  // longer than the watch interval
constexpr int kCutPauseMs = 1300;         // a cycle sees the first half alone
constexpr int kEndingMs = 2000;           // a daemon stopping on a failure is gone
constexpr int kLongLine = 64 * 1024;
constexpr int kSmallRotateKb = 1;          // 1000 bytes a generation while the backup ages
constexpr int kAgingRecords = 12;          // at 200 to 400 bytes: two rotations at least

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

// What the writer writes. The first kinds carry a traditional time stamp
// with the hostile bytes after it and are copied; the others have none
// and are dropped by design. kKernel is a line of the host's kernel log.
enum class Kind {
  kKernel,
  kPlain,
  kLong,
  kZeroBytes,
  kBlankTail,
  kCarriageReturns,
  kHighBytes,
  kNoStampZero,    // begins with a zero byte
  kNoStampBlanks,  // blanks and tabs only
  kNoStampCr,      // begins with a carriage return
  kNoStampText,    // a continuation line
  kNoStampBlanks1k,  // more leading blanks than a remembered value holds
};

bool Stamped(Kind kind) { return kind < Kind::kNoStampZero; }

const char* KindName(Kind kind) {
  static const char* const names[] = {"kernel",      "plain",       "64k",         "zero-bytes",     "blank-tail",
                                      "cr",          "high-bytes",  "nostamp-zero",   "nostamp-blanks",
                                      "nostamp-cr",  "nostamp-text", "nostamp-blanks1k"};
  return names[static_cast<int>(kind)];
}

struct Line {
  Kind kind = Kind::kPlain;
  int length = 0;
};

std::ostream& operator<<(std::ostream& os, const Line& line) {
  os << KindName(line.kind);
  if (line.kind != Kind::kLong && Stamped(line.kind)) os << "/" << line.length;
  return os;
}

std::string Show(const std::vector<Line>& lines) {
  std::ostringstream os;
  for (size_t i = 0; i < lines.size(); ++i) os << (i == 0 ? "" : " ") << lines[i];
  return os.str();
}

rc::Gen<Line> GenLine() {
  return rc::gen::exec([] {
    Line line;
    line.kind = *rc::gen::weightedElement<Kind>({{6, Kind::kPlain},
                                                 {2, Kind::kLong},
                                                 {2, Kind::kZeroBytes},
                                                 {2, Kind::kBlankTail},
                                                 {2, Kind::kCarriageReturns},
                                                 {2, Kind::kHighBytes},
                                                 {2, Kind::kNoStampZero},
                                                 {2, Kind::kNoStampBlanks},
                                                 {2, Kind::kNoStampCr},
                                                 {2, Kind::kNoStampText},
                                                 {2, Kind::kNoStampBlanks1k}});
    line.length = line.kind == Kind::kLong ? kLongLine : *rc::gen::inRange(60, 400);
    return line;
  });
}

rc::Gen<std::vector<Line>> GenLines(int least, int most) {
  return rc::gen::exec([=] {
    const int count = *rc::gen::inRange(least, most + 1);
    return *rc::gen::container<std::vector<Line>>(static_cast<size_t>(count), GenLine());
  });
}

// The stamp of record id, from base, one second a record, in strftime's
// format.
std::string Stamp(time_t base, int id, const char* format) {
  const time_t when = base + id;
  struct tm local;
  localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, format, &local);
  return stamp;
}

// A kernel record's message, after its stamp.
std::string KernelMessage(int id) { return " cpu0:2048)model: id=" + std::to_string(id) + " kernel"; }

// A kernel record as the host writes it: an ISO stamp (the local time's
// fields, as the forwarded records', so that both tell one time).
std::string KernelHostLine(time_t base, int id) {
  return Stamp(base, id, "%Y-%m-%dT%H:%M:%S.000Z") + KernelMessage(id);
}

// The bytes of record id, without its line end, as the output holds it.
// Stamps count up from base, one second a record.
std::string Text(time_t base, int id, const Line& line) {
  const std::string tag = "id=" + std::to_string(id);
  switch (line.kind) {
    case Kind::kNoStampZero: return std::string(1, '\0') + "junk " + tag;
    case Kind::kNoStampBlanks: return " \t \t";
    case Kind::kNoStampCr: return "\rjunk " + tag;
    case Kind::kNoStampText: return "    continued " + tag;
    case Kind::kNoStampBlanks1k: return std::string(1100, ' ') + "continued " + tag;
    case Kind::kKernel: return Stamp(base, id, "%b %e %H:%M:%S") + " esxi5 vmkernel:" + KernelMessage(id);
    default: break;
  }
  std::string text = Stamp(base, id, "%b %e %H:%M:%S") + " esxi5 model: " + tag + " ";
  std::string tail;
  switch (line.kind) {
    case Kind::kZeroBytes: text += std::string("a\0b\0\0c ", 7); break;
    case Kind::kBlankTail: tail = " \t  \t "; break;
    case Kind::kCarriageReturns: text += "cr\rin\rtext "; tail = "\r"; break;
    case Kind::kHighBytes: text += "\x80\xff\xc3\xa9\xfe "; tail = "\xe2\x82"; break;
    default: break;
  }
  while (text.size() + tail.size() < static_cast<size_t>(line.length)) {
    text += static_cast<char>('a' + (id + text.size()) % 26);
  }
  return text + tail;
}

// A line as a reader can take it: printable bytes as they are, others as
// \xNN, cut short.
std::string Printable(const std::string& text, size_t most = 160) {
  std::string out;
  for (size_t i = 0; i < text.size() && i < most; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  if (text.size() > most) out += "...(" + std::to_string(text.size()) + " bytes)";
  return out;
}

// ---------------------------------------------------------------- model

struct Record {
  Line line;
  bool completed = true;
  bool mayBeMissing = false;
};

struct Model {
  time_t base = 0;
  std::vector<Record> records;  // the writer's order; a record's id is its index
  std::vector<int> current;     // ids in the watched file
  std::vector<int> copy;        // ids in its newest rotated copy
  std::vector<int> kernel;      // ids in the host's kernel log
  std::vector<int> kernelOld;   // ids in its rotated generation
  bool cutPending = false;      // the last record has its first half only
  bool writerInCopy = false;    // renamed, not yet reopened
  bool running = true;
  bool outputFull = false;
  bool confFull = false;
  bool canFill = false;
  bool backupAged = false;      // a restore from an old backup was set up

  int Add(const Line& line, bool completed = true) {
    records.push_back(Record{line, completed, false});
    const int id = static_cast<int>(records.size()) - 1;
    (writerInCopy ? copy : current).push_back(id);
    return id;
  }
  int AddKernel() {
    records.push_back(Record{Line{Kind::kKernel, static_cast<int>(KernelMessage(0).size()) + 40}, true, false});
    const int id = static_cast<int>(records.size()) - 1;
    kernel.push_back(id);
    return id;
  }
  void FinishCut() {
    if (cutPending) records.back().completed = true;
    cutPending = false;
  }
  // The file holding ids is gone or emptied before the daemon may have read it.
  void Destroy(std::vector<int>& ids) {
    for (int id : ids) records[id].mayBeMissing = true;
    ids.clear();
  }
  // The daemon watches undisturbed: a rotation now is within its conditions.
  bool Watching() const { return running && !outputFull && !confFull; }
  bool Expected(int id) const { return Stamped(records[id].line.kind) && records[id].completed; }
  // The host's kernel log grows while the daemon is down and the writer
  // is between records in the watched file: the next start merges it.
  bool KernelMayGrow() const { return !running && !cutPending && !writerInCopy; }
};

// Bytes the output receives when every record is copied once.
size_t ExpectedBytes(const Model& model) {
  size_t bytes = 0;
  for (int id = 0; id < static_cast<int>(model.records.size()); ++id) {
    if (Stamped(model.records[id].line.kind)) bytes += model.records[id].line.length + 1;
  }
  return bytes;
}

// ------------------------------------------------------------- the host

// The test's own mount namespace, once per process, so that the small file
// systems it mounts are its own. Empty when it has one, else the reason.
const std::string& PrivateMounts() {
  static const std::string failure = [] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("no mount namespace of its own: ") + std::strerror(errno);
    }
    return std::string();
  }();
  return failure;
}

// A tmpfs over a folder of the sandbox that a filler file can fill up.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& dir, size_t bytes) : dir_(dir) {
    const std::string options = "size=" + std::to_string(bytes / 1024 + 1) + "k";
    mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    Release();
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  void Fill() {
    const int fd = open(Filler().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return;
    const std::string block(64 * 1024, 'f');
    for (size_t size : {block.size(), size_t{4096}, size_t{1}}) {
      while (write(fd, block.data(), size) > 0) {
      }
    }
    close(fd);
  }
  void Release() { unlink(Filler().c_str()); }

 private:
  std::string Filler() const { return dir_ + "/filler"; }
  std::string dir_;
  bool mounted_ = false;
};

// Counts of a run, or of all runs: what was done and what the output showed.
enum Figure {
  kRuns, kActionsRun, kRecords, kStampless,
  kLost, kDoubled, kTorn, kOutOfOrder, kStamplessCopied, kHistoryCopied, kOwnStops,
  kMayBeMissing, kMissing,
  kKills, kTerms, kStarts, kRenames, kCopytruncates, kDownRotations, kTruncations, kReplacements, kKernelRecords, kKernelRotations,
  kOutputFull, kConfFull, kFaultRestarts, kOutputsRotated,
  kOldBackups,
  kFigureCount
};

struct Figures {
  int n[kFigureCount] = {};

  int& operator[](Figure f) { return n[f]; }
  bool Exact() const {
    return n[kLost] + n[kDoubled] + n[kTorn] + n[kOutOfOrder] + n[kStamplessCopied] + n[kHistoryCopied] +
               n[kOwnStops] ==
           0;
  }
  std::string Result() const {
    std::ostringstream os;
    os << n[kRecords] << " records (" << n[kStampless] << " without stamp), " << n[kLost] << " lost, "
       << n[kDoubled] << " doubled, " << n[kTorn] << " torn, " << n[kOutOfOrder] << " out of order, "
       << n[kStamplessCopied] << " stamp-less copied, " << n[kHistoryCopied] << " history copied, "
       << n[kMissing] << " of " << n[kMayBeMissing] << " by construction missing, " << n[kOwnStops]
       << " stopped on its own";
    return os.str();
  }
  std::string Actions() const {
    std::ostringstream os;
    os << n[kActionsRun] << " actions: " << n[kKills] << " kill -9, " << n[kTerms] << " SIGTERM, " << n[kStarts]
       << " starts, " << n[kRenames] << " rename rotations, " << n[kCopytruncates] << " copytruncate ("
       << n[kDownRotations] << " pairs of them while down), " << n[kTruncations] << " truncations, " << n[kReplacements] << " replacements, " << n[kKernelRecords]
       << " kernel records, " << n[kKernelRotations] << " kernel log rotations, " << n[kOutputFull]
       << " output full, " << n[kConfFull] << " configuration full, " << n[kFaultRestarts]
       << " restarts after a full file system, " << n[kOldBackups]
       << " damaged resume points with an old backup; output rotated in " << n[kOutputsRotated] << " runs";
    return os.str();
  }
  void Add(const Figures& other) {
    for (int i = 0; i < kFigureCount; ++i) n[i] += other.n[i];
  }
};

// The system under test: a sandbox with the forwarded file as the writer
// keeps it, the daemon, and the small file systems under its output and
// configuration folders.
class Host {
 public:
  // planned: the model after every action, for the sizes.
  explicit Host(const Model& planned) : base_(planned.base) {
    const size_t bytes = ExpectedBytes(planned);
    box_.MakeDir(kOutputDir);
    box_.MakeDir(kConfDir);
    if (planned.canFill) {
      // Room for the output twice over and the trace's two generations.
      output_.reset(new SmallFileSystem(box_.Host(kOutputDir), 4 * bytes + (4 << 20)));
      conf_.reset(new SmallFileSystem(box_.Host(kConfDir), 256 * 1024));
      RC_ASSERT(output_->mounted());
      RC_ASSERT(conf_->mounted());
    }
    quorvandtest::InstallAgent(box_);
    // At most one output rotation, and likely one: what is copied exactly
    // once fits into the two generations.
    rotateKb_ = static_cast<int>(bytes * 6 / 10000 + 1);
    quorvandtest::InstallWatch(box_, rotateKb_);
    // The copier fetches the host's kernel log as the daemon's script
    // leaves it: each generation whole, or none.
    box_.MakeDir(kHostDir);
    box_.WriteFile("/opt/velmora/Quorvand/bin/Drawvell.sh", kKernelCopier, 0755);
    // The host's past, before the first start: never copied.
    Write(Path(false), "Dec 16 09:00:00 esxi5 model: past=1\nDec 16 09:00:01 esxi5 model: past=2\n");
    Start();
    RC_ASSERT(testenv::WaitUntil([&] { return Monitoring(); }, kStartWaitMs));
    figures[kStarts] = 0;
  }
  ~Host() {
    daemon_.reset();  // kills and reaps it if still running
    for (const Generation& generation : kept_) close(generation.fd);
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The writer.
  std::string Path(bool copy) const { return box_.Host(kForwarded) + (copy ? ".1" : ""); }
  void Write(const std::string& path, const std::string& bytes) const {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0640);
    RC_ASSERT(fd >= 0);
    const bool whole = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    RC_ASSERT(whole);
  }
  void WriteRecord(const Model& s, int id, bool copy) const {
    Write(Path(copy), Text(base_, id, s.records[id].line) + "\n");
  }
  void WriteHalf(const Model& s, int id, double at) {
    const std::string text = Text(base_, id, s.records[id].line);
    cutAt_ = std::max<size_t>(1, static_cast<size_t>(text.size() * at));
    Write(Path(s.writerInCopy), text.substr(0, cutAt_));
    cutWritten_ = Clock::now();
  }
  // The second half of a pending cut record, a cycle after the first.
  void FinishCut(const Model& s) {
    if (!s.cutPending) return;
    std::this_thread::sleep_until(cutWritten_ + std::chrono::milliseconds(kCutPauseMs));
    const int id = static_cast<int>(s.records.size()) - 1;
    Write(Path(s.writerInCopy), Text(base_, id, s.records[id].line).substr(cutAt_) + "\n");
  }
  // The host's kernel log.
  void WriteKernelRecord(const Model& s, int id) {
    Write(box_.Host(std::string(kHostDir) + "/vmkernel.log"), KernelHostLine(s.base, id) + "\n");
    ++figures[kKernelRecords];
  }
  void RotateKernelLog() {
    const std::string current = box_.Host(std::string(kHostDir) + "/vmkernel.log");
    std::rename(current.c_str(), box_.Host(std::string(kHostDir) + "/vmkernel.0.log").c_str());
    ++figures[kKernelRotations];
  }

  // The newest rotated copy makes way for a new one, as logrotate's do.
  void ShiftCopies() const {
    std::rename(Path(true).c_str(), (Path(false) + ".2").c_str());
    lastRotation_ = Clock::now();
  }

  // Waits until the daemon had its chance at the newest rotated copy: it
  // watches, the last rotation lies more than a watch interval back, and
  // the copy's records are in the output (bounded: a lost one is for the
  // final check to report).
  void AwaitRotationSlot(const Model& s) {
    Revive();
    testenv::WaitUntil([&] { return Monitoring(); }, kStartWaitMs);
    std::this_thread::sleep_until(std::max(lastRotation_, monitoringSince_) +
                                  std::chrono::milliseconds(kRotationSpacingMs));
    std::vector<int> needed;
    for (int id : s.copy) {
      if (s.Expected(id) && !s.records[id].mayBeMissing) needed.push_back(id);
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(kRotatedCopyWaitMs);
    while (!OutputHolds(s, needed) && Clock::now() < deadline) SleepMs(100);
  }

  // Stops the daemon once it has copied what the watched file and its
  // newest copy hold (bounded: a lost record is for the final check to
  // report). SIGTERM lets a cycle in progress store where it left.
  void StopCaughtUp(const Model& s) {
    Revive();
    testenv::WaitUntil([&] { return Monitoring(); }, kStartWaitMs);
    std::vector<int> needed;
    for (const std::vector<int>* ids : {&s.copy, &s.current}) {
      for (int id : *ids) {
        if (s.Expected(id) && !s.records[id].mayBeMissing) needed.push_back(id);
      }
    }
    testenv::WaitUntil([&] { return OutputHolds(s, needed); }, kCatchUpWaitMs);
    Stop(SIGTERM, 0);
  }

  // The daemon.
  void Start() {
    traceMark_ = box_.ReadFile(quorvandtest::kTrace).size();
    monitoring_ = false;
    daemon_.reset(new testenv::Process(box_.Start({testenv::ProgramPath("Quorvand")})));
    faultSinceStart_ = outputFull_ || confFull_;
    stopNoted_ = false;
    ++figures[kStarts];
  }
  void Stop(int signo, int afterMs) {
    SleepMs(afterMs);
    NoteStop();
    daemon_->Signal(signo);
    daemon_->Wait(kStartWaitMs);
    ++figures[signo == SIGKILL ? kKills : kTerms];
  }
  // Where the daemon should run: one a full file system stopped is started
  // again once there is space, as its operator would; one that ended though
  // nothing made it is noted, and started again to see the rest.
  void Revive() {
    if (daemon_->Running()) return;
    if (faultSinceStart_ && (outputFull_ || confFull_)) return;
    if (faultSinceStart_) ++figures[kFaultRestarts];
    NoteStop();
    Start();
  }
  // A daemon that ended though nothing made it: noted once.
  void NoteStop() {
    if (!daemon_ || faultSinceStart_ || stopNoted_ || daemon_->Running()) return;
    stopNoted_ = true;
    ++figures[kOwnStops];
    const std::string trace = box_.ReadFile(quorvandtest::kTrace);
    stops_ += "\nstopped on its own; its trace ends:\n" + trace.substr(trace.size() > 1500 ? trace.size() - 1500 : 0);
  }
  // The daemon started at the last Start watches: the trace says so past
  // where it ended then (or in its older generation, if it turned over).
  bool Monitoring() {
    if (monitoring_) return true;
    const std::string trace = box_.ReadFile(quorvandtest::kTrace);
    bool seen = trace.find(kMonitoring, trace.size() >= traceMark_ ? traceMark_ : 0) != std::string::npos;
    if (!seen && trace.size() < traceMark_) {
      seen = box_.ReadFile(std::string(quorvandtest::kTrace) + ".1").find(kMonitoring, traceMark_) != std::string::npos;
    }
    if (seen) {
      monitoring_ = true;
      monitoringSince_ = Clock::now();
    }
    return seen;
  }

  // The faults.
  // A copy of the sandbox, for a look at a failing run.
  void Keep(const std::string& where) const { testenv::RunCommand({"cp", "-a", box_.root(), where}, "/tmp"); }

  void Fill(bool output) {
    (output ? output_ : conf_)->Fill();
    (output ? outputFull_ : confFull_) = true;
    faultSinceStart_ = true;
    ++figures[output ? kOutputFull : kConfFull];
  }
  // Space is back; a daemon the fault stopped is started again. One that
  // met the fault a moment ago may still be on its way out.
  void SpaceBack(bool running) {
    output_->Release();
    conf_->Release();
    outputFull_ = confFull_ = false;
    if (!running) return;
    testenv::WaitUntil([&] { return !daemon_->Running(); }, kEndingMs);
    Revive();
  }

  // The output.
  // Generations held open that the daemon has removed since, oldest first,
  // then the two it keeps.
  std::string OutputText() const {
    std::string text;
    const uint64_t live[] = {InodeOf(kOutputRotated), InodeOf(kOutput)};
    for (const Generation& generation : kept_) {
      if (generation.inode != live[0] && generation.inode != live[1]) text += ReadWhole(generation.fd);
    }
    return text + box_.ReadFile(kOutputRotated) + box_.ReadFile(kOutput);
  }
  // Holds both output generations open, so that the records of one the
  // daemon removes stay in the final count (and its inode is not reused).
  void KeepGenerations() {
    for (const char* name : {kOutputRotated, kOutput}) {
      const uint64_t inode = InodeOf(name);
      const bool known = std::any_of(kept_.begin(), kept_.end(), [&](const Generation& g) { return g.inode == inode; });
      if (inode == 0 || known) continue;
      const int fd = open(box_.Host(name).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) kept_.push_back(Generation{inode, fd});
    }
  }
  // Output generations made since the first one held open.
  int GenerationsKept() const { return static_cast<int>(kept_.size()); }

  // The configuration as an operator edits it, the daemon stopped.
  std::string ReadConf() const { return box_.ReadFile(quorvandtest::kConf); }
  void WriteConf(const std::string& text, bool backup = false) {
    box_.WriteFile(backup ? quorvandtest::kBackup : quorvandtest::kConf, text);
  }
  int rotateKb() const { return rotateKb_; }
  bool AwaitCaughtUp(const Model& s) {
    Revive();
    if (!testenv::WaitUntil([&] { return Monitoring(); }, kStartWaitMs)) return false;
    std::vector<int> needed;
    for (int id = 0; id < static_cast<int>(s.records.size()); ++id) {
      if (s.Expected(id) && !s.records[id].mayBeMissing) needed.push_back(id);
    }
    return testenv::WaitUntil([&] { return OutputHolds(s, needed); }, kCatchUpWaitMs);
  }
  bool OutputHolds(const Model& s, const std::vector<int>& ids) const {
    if (ids.empty()) return true;
    const std::vector<std::string> lines = testenv::SplitLines(OutputText());
    const std::set<std::string> present(lines.begin(), lines.end());
    for (int id : ids) {
      if (present.count(Text(base_, id, s.records[id].line)) == 0) return false;
    }
    return true;
  }

  // The end of a sequence: the daemon runs with space, has caught up and
  // stops; then the output against the model.
  void Finish(const Model& s) {
    Revive();
    std::vector<int> needed;
    for (int id = 0; id < static_cast<int>(s.records.size()); ++id) {
      if (s.Expected(id) && !s.records[id].mayBeMissing) needed.push_back(id);
    }
    testenv::WaitUntil([&] { return OutputHolds(s, needed); }, kCatchUpWaitMs);
    SleepMs(kSettleMs);
    NoteStop();
    daemon_->Signal(SIGTERM);
    daemon_->Wait(kStartWaitMs);
    Compare(s);
  }

  void Compare(const Model& s) {
    std::map<std::string, int> ids;  // text -> id of every record written
    for (int id = 0; id < static_cast<int>(s.records.size()); ++id) {
      ids[Text(base_, id, s.records[id].line)] = id;
      if (Stamped(s.records[id].line.kind)) {
        ++figures[kRecords];
        figures[kMayBeMissing] += s.records[id].mayBeMissing ? 1 : 0;
      } else {
        ++figures[kStampless];
      }
    }
    figures[kOutputsRotated] = box_.Exists(kOutputRotated) ? 1 : 0;
    std::string text = OutputText();
    if (!text.empty() && text.back() != '\n') {
      ++figures[kTorn];
      problems_ << "output ends inside a line\n";
      text += '\n';
    }
    std::vector<int> copies(s.records.size(), 0);
    int last = -1;
    for (const std::string& line : testenv::SplitLines(text)) {
      const auto found = ids.find(line);
      if (line.find("model: past=") != std::string::npos) {
        ++figures[kHistoryCopied];
        problems_ << "history copied: " << Printable(line) << "\n";
      } else if (found == ids.end()) {
        ++figures[kTorn];
        problems_ << "torn: " << Printable(line) << "\n";
      } else if (!Stamped(s.records[found->second].line.kind)) {
        ++figures[kStamplessCopied];
        problems_ << "copied without stamp: id " << found->second << " " << Printable(line) << "\n";
      } else if (++copies[found->second] > 1) {
        ++figures[kDoubled];
        problems_ << "doubled: id " << found->second << " (" << s.records[found->second].line << ")\n";
      } else if (found->second < last) {
        ++figures[kOutOfOrder];
        problems_ << "out of order: id " << found->second << " after id " << last << "\n";
      } else {
        last = found->second;
      }
    }
    for (int id = 0; id < static_cast<int>(s.records.size()); ++id) {
      if (!s.Expected(id) || copies[id] > 0) continue;
      if (s.records[id].mayBeMissing) {
        ++figures[kMissing];
      } else {
        ++figures[kLost];
        problems_ << "lost: id " << id << " (" << s.records[id].line << ")\n";
      }
    }
    problems_ << stops_;
  }
  std::string Problems() const { return problems_.str(); }

  Figures figures;

 private:
  testenv::Sandbox box_;
  time_t base_;
  std::unique_ptr<SmallFileSystem> output_, conf_;
  std::unique_ptr<testenv::Process> daemon_;
  size_t traceMark_ = 0;
  bool monitoring_ = false;
  Clock::time_point monitoringSince_;
  mutable Clock::time_point lastRotation_;
  Clock::time_point cutWritten_;
  size_t cutAt_ = 0;
  bool outputFull_ = false, confFull_ = false, faultSinceStart_ = false, stopNoted_ = false;
  std::string stops_;
  std::ostringstream problems_;
  struct Generation {
    uint64_t inode;
    int fd;
  };
  std::vector<Generation> kept_;
  int rotateKb_ = 0;

  uint64_t InodeOf(const char* name) const {
    struct stat st;
    return stat(box_.Host(name).c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
  }
  static std::string ReadWhole(int fd) {
    std::string text;
    char block[65536];
    for (off_t at = 0;;) {
      const ssize_t n = pread(fd, block, sizeof block, at);
      if (n <= 0) return text;
      text.append(block, static_cast<size_t>(n));
      at += n;
    }
  }
};

// ------------------------------------------------------------- actions

using Action = rc::state::Command<Model, Host>;

// Whole records; the writer then pauses.
struct Append : Action {
  std::vector<Line> lines = *GenLines(1, 3);
  int pauseMs = *rc::gen::element(0, 0, 200, 600, 1100);

  void apply(Model& s) const override {
    s.FinishCut();
    for (const Line& line : lines) s.Add(line);
  }
  void run(const Model& s0, Host& host) const override {
    host.FinishCut(s0);
    Model s = s0;
    s.FinishCut();
    for (const Line& line : lines) host.WriteRecord(s, s.Add(line), s.writerInCopy);
    SleepMs(pauseMs);
  }
  void show(std::ostream& os) const override { os << "Append(" << Show(lines) << "; pause " << pauseMs << " ms)"; }
};

// The first part of a record; its rest comes with the writer's next write,
// a cycle later at the earliest.
struct Cut : Action {
  Line line = *GenLine();
  double at = *rc::gen::element(0.05, 0.3, 0.5, 0.9, 0.999);

  void checkPreconditions(const Model& s) const override { RC_PRE(!s.cutPending); }
  void apply(Model& s) const override {
    s.Add(line, false);
    s.cutPending = true;
  }
  void run(const Model& s0, Host& host) const override {
    Model s = s0;
    host.WriteHalf(s, s.Add(line, false), at);
  }
  void show(std::ostream& os) const override { os << "Cut(" << line << " at " << at << ")"; }
};

// logrotate's create mode: renamed, perhaps an empty new file at once; the
// writer goes on in the renamed copy until it reopens.
struct Rotate : Action {
  bool createNew = *rc::gen::arbitrary<bool>();

  void checkPreconditions(const Model& s) const override { RC_PRE(s.Watching() && !s.writerInCopy); }
  void apply(Model& s) const override {
    s.copy = s.current;
    s.current.clear();
    s.writerInCopy = true;
  }
  void run(const Model& s0, Host& host) const override {
    host.AwaitRotationSlot(s0);
    host.ShiftCopies();
    RC_ASSERT(std::rename(host.Path(false).c_str(), host.Path(true).c_str()) == 0);
    if (createNew) host.Write(host.Path(false), "");
    ++host.figures[kRenames];
  }
  void show(std::ostream& os) const override { os << "Rotate(" << (createNew ? "create" : "no new file") << ")"; }
};

struct Reopen : Action {
  void checkPreconditions(const Model& s) const override { RC_PRE(s.writerInCopy); }
  void apply(Model& s) const override {
    s.FinishCut();
    s.writerInCopy = false;
  }
  void run(const Model& s0, Host& host) const override {
    host.FinishCut(s0);
    host.Write(host.Path(false), "");
  }
  void show(std::ostream& os) const override { os << "Reopen"; }
};

// logrotate's copytruncate: what the writer appends between the copy and
// the truncation is in no file afterwards.
struct CopyTruncate : Action {
  std::vector<Line> window = *GenLines(0, 2);
  int windowMs = *rc::gen::element(0, 50, 400);

  void checkPreconditions(const Model& s) const override {
    RC_PRE(s.Watching() && !s.writerInCopy && !s.cutPending);
  }
  void apply(Model& s) const override {
    s.copy = s.current;
    s.current.clear();
    for (const Line& line : window) s.Add(line);
    s.Destroy(s.current);
  }
  void run(const Model& s0, Host& host) const override {
    host.AwaitRotationSlot(s0);
    host.ShiftCopies();
    const std::string path = host.Path(false);
    testenv::WriteText(host.Path(true), testenv::ReadText(path), 0640);
    Model s = s0;
    for (const Line& line : window) host.WriteRecord(s, s.Add(line), false);
    SleepMs(windowMs);
    RC_ASSERT(truncate(path.c_str(), 0) == 0);
    ++host.figures[kCopytruncates];
  }
  void show(std::ostream& os) const override {
    os << "CopyTruncate(window " << Show(window) << "; " << windowMs << " ms)";
  }
};

// Two rotations while the daemon is down, each by renaming (the writer
// reopening at once) or by copytruncate, the writer appending before,
// between and after them. A running daemon is stopped first, once it has
// copied what the files hold. One that is down already may have left
// records unread; at the next start only the newest copy is there to
// read, so what it had not read of the files before the first rotation
// stands in older copies then, and may be missing. A newest copy shorter
// than the file the daemon left is what tells a second copytruncate from
// the copy of what was read already.
struct RotateTwiceWhileDown : Action {
  // Copytruncate twice most often: then only the copy's birth time tells.
  int kinds = *rc::gen::weightedElement<int>({{3, 0}, {1, 1}, {1, 2}, {1, 3}});
  bool copytruncate[2] = {(kinds & 1) == 0, (kinds & 2) == 0};
  std::vector<Line> before = *GenLines(2, 5);
  std::vector<Line> between = *GenLines(1, 2);
  std::vector<Line> after = *GenLines(0, 2);

  void checkPreconditions(const Model& s) const override {
    RC_PRE(!s.writerInCopy && !s.cutPending && (!s.running || s.Watching()));
  }
  void apply(Model& s) const override {
    for (const Line& line : before) s.Add(line);
    if (!s.running) {
      s.Destroy(s.copy);
      s.Destroy(s.current);
    }
    s.running = false;
    s.current.clear();
    for (const Line& line : between) s.Add(line);
    s.copy = s.current;
    s.current.clear();
    for (const Line& line : after) s.Add(line);
  }
  void run(const Model& s0, Host& host) const override {
    Model s = s0;
    for (const Line& line : before) host.WriteRecord(s, s.Add(line), false);
    if (s.running) host.StopCaughtUp(s);
    Rotation(host, copytruncate[0]);
    for (const Line& line : between) host.WriteRecord(s, s.Add(line), false);
    Rotation(host, copytruncate[1]);
    for (const Line& line : after) host.WriteRecord(s, s.Add(line), false);
    ++host.figures[kDownRotations];
  }
  static void Rotation(Host& host, bool copytruncate) {
    host.ShiftCopies();
    const std::string path = host.Path(false);
    if (copytruncate) {
      testenv::WriteText(host.Path(true), testenv::ReadText(path), 0640);
      RC_ASSERT(truncate(path.c_str(), 0) == 0);
    } else {
      RC_ASSERT(std::rename(path.c_str(), host.Path(true).c_str()) == 0);
      host.Write(path, "");
    }
    ++host.figures[copytruncate ? kCopytruncates : kRenames];
  }
  void show(std::ostream& os) const override {
    auto kind = [](bool copy) { return copy ? "copytruncate" : "rename"; };
    os << "RotateTwiceWhileDown(" << Show(before) << "; " << kind(copytruncate[0]) << ", " << Show(between) << "; "
       << kind(copytruncate[1]) << ", " << Show(after) << ")";
  }
};

struct Truncate : Action {
  void checkPreconditions(const Model& s) const override { RC_PRE(!s.writerInCopy && !s.cutPending); }
  void apply(Model& s) const override { s.Destroy(s.current); }
  void run(const Model&, Host& host) const override {
    RC_ASSERT(truncate(host.Path(false).c_str(), 0) == 0);
    ++host.figures[kTruncations];
  }
  void show(std::ostream& os) const override { os << "Truncate"; }
};

// A new file with new records renamed over the watched one.
struct Replace : Action {
  std::vector<Line> lines = *GenLines(0, 3);

  void checkPreconditions(const Model& s) const override { RC_PRE(!s.writerInCopy && !s.cutPending); }
  void apply(Model& s) const override {
    s.Destroy(s.current);
    for (const Line& line : lines) s.Add(line);
  }
  void run(const Model& s0, Host& host) const override {
    Model s = s0;
    std::string text;
    for (const Line& line : lines) {
      const int id = s.Add(line);
      text += Text(s.base, id, line) + "\n";
    }
    // Written under a name the daemon doesn't take for a rotated copy.
    const std::string path = host.Path(false), fresh = path.substr(0, path.rfind('/')) + "/replacement.tmp";
    testenv::WriteText(fresh, text, 0640);
    RC_ASSERT(std::rename(fresh.c_str(), path.c_str()) == 0);
    ++host.figures[kReplacements];
  }
  void show(std::ostream& os) const override { os << "Replace(" << Show(lines) << ")"; }
};

// The host's kernel log grows while the daemon is down.
struct KernelLog : Action {
  int count = *rc::gen::inRange(1, 4);

  void checkPreconditions(const Model& s) const override { RC_PRE(s.KernelMayGrow()); }
  void apply(Model& s) const override {
    for (int i = 0; i < count; ++i) s.AddKernel();
  }
  void run(const Model& s0, Host& host) const override {
    Model s = s0;
    for (int i = 0; i < count; ++i) host.WriteKernelRecord(s, s.AddKernel());
  }
  void show(std::ostream& os) const override { os << "KernelLog(" << count << ")"; }
};

// The host rotates its kernel log while the daemon is down: what stood in
// the generation it replaces is gone, merged or not.
struct KernelRotate : Action {
  void checkPreconditions(const Model& s) const override { RC_PRE(!s.running); }
  void apply(Model& s) const override {
    s.Destroy(s.kernelOld);
    s.kernelOld = s.kernel;
    s.kernel.clear();
  }
  void run(const Model&, Host& host) const override { host.RotateKernelLog(); }
  void show(std::ostream& os) const override { os << "KernelRotate"; }
};

struct Kill : Action {
  int signo = *rc::gen::element(SIGKILL, SIGKILL, SIGTERM);
  int afterMs = *rc::gen::element(0, 150, 400, 800, 1500);

  void checkPreconditions(const Model& s) const override { RC_PRE(s.running); }
  void apply(Model& s) const override { s.running = false; }
  void run(const Model&, Host& host) const override { host.Stop(signo, afterMs); }
  void show(std::ostream& os) const override {
    os << (signo == SIGKILL ? "Kill9" : "Term") << "(after " << afterMs << " ms)";
  }
};

struct Start : Action {
  void checkPreconditions(const Model& s) const override { RC_PRE(!s.running); }
  void apply(Model& s) const override { s.running = true; }
  void run(const Model&, Host& host) const override { host.Start(); }
  void show(std::ostream& os) const override { os << "Start"; }
};

struct FillOutput : Action {
  void checkPreconditions(const Model& s) const override { RC_PRE(s.canFill && !s.outputFull); }
  void apply(Model& s) const override { s.outputFull = true; }
  void run(const Model&, Host& host) const override { host.Fill(true); }
  void show(std::ostream& os) const override { os << "FillOutput"; }
};

struct FillConf : Action {
  void checkPreconditions(const Model& s) const override { RC_PRE(s.canFill && !s.confFull); }
  void apply(Model& s) const override { s.confFull = true; }
  void run(const Model&, Host& host) const override { host.Fill(false); }
  void show(std::ostream& os) const override { os << "FillConf"; }
};

struct SpaceBack : Action {
  void checkPreconditions(const Model& s) const override { RC_PRE(s.outputFull || s.confFull); }
  void apply(Model& s) const override { s.outputFull = s.confFull = false; }
  void run(const Model& s, Host& host) const override { host.SpaceBack(s.running); }
  void show(std::ostream& os) const override { os << "SpaceBack"; }
};

// An operator's hand edit damages the current forwarded file's resume
// point while the backup is old: taken with the daemon stopped, the backup
// then sees the output rotate twice (a small rotation size for a while)
// before the daemon stops again and the value is damaged. The next start
// must copy nothing twice and lose nothing.
struct RestoreOldBackup : Action {
  std::vector<int> lengths = *rc::gen::container<std::vector<int>>(kAgingRecords, rc::gen::inRange(200, 401));

  void checkPreconditions(const Model& s) const override {
    RC_PRE(s.Watching() && !s.writerInCopy && !s.cutPending && !s.backupAged);
  }
  void apply(Model& s) const override {
    for (int length : lengths) s.Add(Line{Kind::kPlain, length});
    s.running = false;
    s.backupAged = true;
  }
  void run(const Model& s0, Host& host) const override {
    host.AwaitCaughtUp(s0);
    host.Stop(SIGTERM, 0);
    const std::string backup = host.ReadConf();
    host.KeepGenerations();
    host.WriteConf(WithKey(backup, "TesrinSyslog", "TesrinRotateSize", std::to_string(kSmallRotateKb)));
    host.Start();
    Model s = s0;
    for (int length : lengths) {
      const int id = s.Add(Line{Kind::kPlain, length});
      host.WriteRecord(s, id, false);
      // One record at a time, so that every generation is seen and held.
      testenv::WaitUntil([&] { return host.OutputHolds(s, {id}); }, kCatchUpWaitMs);
      host.KeepGenerations();
    }
    host.Stop(SIGTERM, 0);
    const std::string now = WithKey(host.ReadConf(), "TesrinSyslog", "TesrinRotateSize", std::to_string(host.rotateKb()));
    host.WriteConf(WithKey(now, "VmaSysLog", "LastRecordSys", "[0xq]damaged by hand"));
    host.WriteConf(backup, true);
    ++host.figures[kOldBackups];
  }
  void show(std::ostream& os) const override { os << "RestoreOldBackup(" << lengths.size() << " records)"; }

  // text with key of section set to value.
  static std::string WithKey(std::string text, const std::string& section, const std::string& key,
                             const std::string& value) {
    const size_t from = text.find("[" + section + "]");
    const size_t at = from == std::string::npos ? from : text.find("\n" + key + "=", from);
    RC_ASSERT(at != std::string::npos);
    const size_t end = text.find('\n', at + 1);
    text.replace(at + 1, end == std::string::npos ? std::string::npos : end - at - 1, key + "=" + value);
    return text;
  }
};

// Not drawn: ends every sequence. The writer finishes its line, reopens,
// space comes back, the daemon runs, and one more record arrives.
struct Finish : Action {
  void apply(Model& s) const override {
    s.FinishCut();
    s.writerInCopy = false;
    s.outputFull = s.confFull = false;
    s.running = true;
    s.Add(Line{Kind::kPlain, 80});
  }
  void run(const Model& s0, Host& host) const override {
    host.FinishCut(s0);
    Model s = s0;
    s.FinishCut();
    if (s.outputFull || s.confFull) host.SpaceBack(s.running);
    if (!s.running) host.Start();
    s.writerInCopy = false;
    s.outputFull = s.confFull = false;
    s.running = true;
    host.WriteRecord(s, s.Add(Line{Kind::kPlain, 80}), false);
  }
};

template <typename T>
rc::Gen<std::shared_ptr<const Action>> Draw(const Model& s) {
  return rc::state::gen::execOneOfWithArgs<T>()(s);
}

rc::Gen<std::shared_ptr<const Action>> NextAction(const Model& s) {
  return rc::gen::weightedOneOf<std::shared_ptr<const Action>>({
      {8, Draw<Append>(s)},
      {2, Draw<Cut>(s)},
      {2, Draw<Rotate>(s)},
      {3, Draw<Reopen>(s)},
      {2, Draw<CopyTruncate>(s)},
      {1, Draw<Truncate>(s)},
      {1, Draw<Replace>(s)},
      {3, Draw<RotateTwiceWhileDown>(s)},
      {3, Draw<Kill>(s)},
      {3, Draw<Start>(s)},
      {6, Draw<KernelLog>(s)},
      {2, Draw<KernelRotate>(s)},
      {1, Draw<FillOutput>(s)},
      {1, Draw<FillConf>(s)},
      {2, Draw<SpaceBack>(s)},
      {2, Draw<RestoreOldBackup>(s)},
  });
}

// ---------------------------------------------------------------- test

TEST(QuorvandModel, EveryRecordOnceWholeInOrderWhateverHappens) {
  const char* given = std::getenv("RC_PARAMS");
  const std::string params = given != nullptr ? given : "";
  const int runs = EnvInt("AGENT_MODEL_RUNS", kShortRuns);
  const int shrinkSeconds = EnvInt("AGENT_MODEL_SHRINK_SECONDS", kShrinkSeconds);
  const bool showActions = EnvInt("AGENT_MODEL_SHOW", 0) != 0;  // every sequence, failing or not
  // RapidCheck reads RC_PARAMS once, on first use: the number of runs, and
  // for the short form a fixed seed, go in front of what is given (which
  // wins; so a given seed or reproduce string holds). A long form explores
  // from RapidCheck's own seed.
  std::string defaults = "max_success=" + std::to_string(runs);
  if (std::getenv("AGENT_MODEL_RUNS") == nullptr) defaults += " seed=" + std::to_string(kSeed);
  setenv("RC_PARAMS", (defaults + " " + params).c_str(), 1);
  const rc::detail::TestParams& testParams = rc::detail::configuration().testParams;
  const std::string& noMounts = PrivateMounts();
  if (!noMounts.empty()) std::printf("model: no full file systems (%s)\n", noMounts.c_str());
  std::printf("model: seed %llu, %d runs of up to %d actions\n", static_cast<unsigned long long>(testParams.seed),
              testParams.maxSuccess, kActions + 1);
  std::fflush(stdout);

  Figures total;
  std::string firstProblems;
  bool failed = false;
  Clock::time_point failedAt;
  // RapidCheck runs a sequence again to shrink it and to report it; the
  // daemon's timing makes a second run differ, so each sequence runs once
  // and its outcome stands.
  std::map<std::string, std::string> outcomes;
  const auto property = [&] {
    Model initial;
    initial.base = time(nullptr) - 6 * 3600;
    initial.canFill = noMounts.empty();
    const auto actions = *rc::gen::resize(kActions, rc::state::gen::commands(initial, &NextAction));
    std::ostringstream shown;
    for (const auto& action : actions) {
      action->show(shown);
      shown << "; ";
    }
    const auto known = outcomes.find(shown.str());
    if (known != outcomes.end()) {
      if (!known->second.empty()) RC_FAIL(known->second);
      return;
    }
    // Once shrinking's time is up, candidates pass untried and the smallest
    // failing sequence found stands.
    if (failed && Clock::now() - failedAt > std::chrono::seconds(shrinkSeconds)) return;
    std::string& outcome = outcomes[shown.str()];
    Model planned = initial;
    for (const auto& action : actions) action->apply(planned);
    Finish().apply(planned);

    Host host(planned);
    rc::state::runAll(actions, initial, host);
    Model last = initial;
    for (const auto& action : actions) action->apply(last);
    Finish().run(last, host);
    host.Finish(planned);
    host.figures[kRuns] = 1;
    host.figures[kActionsRun] = static_cast<int>(actions.size());
    std::printf("model: %s%d actions: %s\n", failed ? "shrinking, " : "", host.figures.n[kActionsRun],
                host.figures.Result().c_str());
    if (showActions) std::printf("model: %s\n", shown.str().c_str());
    std::fflush(stdout);
    if (!failed) total.Add(host.figures);
    if (!host.figures.Exact()) {
      if (!failed) {
        failed = true;
        failedAt = Clock::now();
        firstProblems = host.Problems();
      }
      if (const char* keep = std::getenv("AGENT_MODEL_KEEP")) host.Keep(keep);
      outcome = host.figures.Result() + "\n" + host.Problems().substr(0, 4000);
      RC_FAIL(outcome);
    }
  };
  rc::detail::TestMetadata metadata;
  metadata.id = "QuorvandModel/EveryRecordOnceWholeInOrderWhateverHappens";
  metadata.description = "every record once, whole, in order";
  const rc::detail::TestResult result = rc::detail::checkTestable(property, metadata);

  std::printf("model: %d runs%s, %s\nmodel: %s\n", total.n[kRuns], failed ? " up to the first failure" : "", total.Actions().c_str(), total.Result().c_str());
  if (!result.is<rc::detail::SuccessResult>()) {
    std::ostringstream message;
    rc::detail::printResultMessage(result, message);
    FAIL() << message.str() << "\nfirst failing run:\n" << firstProblems.substr(0, 4000)
           << "\nreplay: RC_PARAMS=\"seed=" << testParams.seed << "\" AGENT_MODEL_RUNS=" << testParams.maxSuccess << " "
           << testenv::ProgramPath("quorvand_model_tests");
  }
}

}  // namespace
