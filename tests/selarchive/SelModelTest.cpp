// Model-based test of the collection cycle against the stand-in tool: random
// sequences of SEL additions, deletions from outside (oldest, middle), clears
// from outside, a SEL that drops its oldest entries when full, record IDs
// reused after a clear, a BMC without a clock (time stamps FFFFFFFFh, so that
// an entry numbered again repeats an older one byte for byte), events
// arriving while a cycle reads, a chain of record IDs that goes back (to the
// entry itself, to 0000h, to the first entry) in one answer, the daemon
// killed in the middle of a cycle and restarted, and plain cycles.
//
// The model is the list of entries the BMC ever held, each one unique in its
// bytes but for the repeats of a BMC without a clock, which count as one
// entry. After every cycle: every entry that a completed cycle saw is in
// the archive; no entry that left the SEL during a cycle (that is, by the
// daemon's erase) is missing from it; no entry is archived twice; and the
// archive keeps the order in which the BMC first took the entries. A cycle
// whose chain went back need not reach every entry: the next cycles do.
//
// The test command runs a short seeded form. The long form:
//   EVLARCH_MODEL_RUNS=1000 build/native/bin/evlarch_unit_tests --gtest_filter='SelModel.*'
// A failure prints the RC_PARAMS that replay it, e.g.
//   RC_PARAMS="seed=123 max_success=30 max_size=60" build/native/bin/evlarch_unit_tests --gtest_filter='SelModel.*'
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/state.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FakeSel.h"
#include "Sandbox.h"
#include "TextBound.h"
#include "collect.h"
#include "daemon.h"
#include "selfile.h"
#include "settings.h"

namespace {

using evltest::FakeSel;
using evltest::Upper;

constexpr uint64_t kDefaultSeed = 20261216;
constexpr int kShortRuns = 30;
constexpr int kMaxCommands = 60;  // RapidCheck's size: commands per run at most

// Totals over all runs, for the summary line.
struct Totals {
  unsigned runs = 0, cycles = 0, kills = 0, erases = 0, archived = 0, lost = 0, doubled = 0;
};
Totals gTotals;

// The daemon in its own working directory on a stand-in SEL, and the model:
// what the BMC ever held, and what the checks demand of the archive.
class SelModelSut {
 public:
  // A SEL of slots entries, erased above eraseAbove entries (the policy's
  // limit, lowered so that erases are frequent).
  SelModelSut(unsigned slots, unsigned eraseAbove, bool dropOldest, bool reuseIds, bool noClock, unsigned initial)
      : sel_(dir_ / "sel") {
    testenv::MakeDirs(dir_ / "work");
    testenv::MakeDirs(sel_.dir);
    char cwd[4096];
    oldCwd_ = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/";
    if (chdir((dir_ / "work").c_str()) != 0) RC_FAIL("chdir");
    setenv("AGENT_TEST_SYSLOG", (dir_ / "syslog").c_str(), 1);
    setenv("FAKE_IPMI_DIR", sel_.dir.c_str(), 1);
    setDefaultSettings();
    gOutputLevel = 4;
    gProcessStatus = 1;
    gReservationId = 0;
    gCommandWait = 100;
    gMaxClearRecords = eraseAbove;
    copyBounded(gCommandPath, sizeof gCommandPath, testenv::ProgramPath("fake_ipmitool").c_str());
    sel_.space = slots * 16;
    sel_.dropOldest = dropOldest ? 1 : 0;
    sel_.reuseIds = reuseIds ? 1 : 0;
    sel_.noClock = noClock ? 1 : 0;
    sel_.Save();
    AddFromOutside(std::vector<unsigned>(initial, 0));
    covered_.insert(ever_.begin(), ever_.end());  // the first cycle takes them as covered
    if (initialize(&dev_) != 0) RC_FAIL("initialize");
    Cycle();
    ++gTotals.runs;
  }
  ~SelModelSut() {
    if (chdir(oldCwd_.c_str()) != 0) ADD_FAILURE() << "chdir back";
  }
  SelModelSut(const SelModelSut&) = delete;
  SelModelSut& operator=(const SelModelSut&) = delete;

  // Adds an entry for each of events, which tell the entries of a BMC
  // without a clock apart (a BMC with one stamps each entry of its own).
  void AddFromOutside(const std::vector<unsigned>& events) {
    sel_.Load();
    for (unsigned event : events) {
      sel_.salt = sel_.noClock ? event : nextSalt_++;
      if (sel_.Add(1) == 1) ever_.push_back(Upper(sel_.entries.back()));
    }
    sel_.Save();
  }
  // Deletes the oldest entry, or the one at pick (modulo the SEL's size).
  void DeleteFromOutside(bool oldest, unsigned pick) {
    sel_.Load();
    if (sel_.entries.empty()) return;
    sel_.DeleteAt(oldest ? 0 : pick % sel_.entries.size());
    sel_.Save();
  }
  void ClearFromOutside() {
    sel_.Load();
    sel_.ClearAll();
    sel_.Save();
  }
  // A cycle; with faultLine, the stand-in misbehaves as it says (its call
  // counts start again at 0).
  void Cycle(const std::string& faultLine = "") {
    Observe([&] {
      WithFault(faultLine);
      const int rc = getNewSel(&dev_);
      WithFault("");
      return rc;
    });
  }
  // A cycle in which the call-th Get SEL Entry answers a next record ID
  // that goes back (mode: nextself, nextzero, nextfirst).
  void CycleWithChainBack(unsigned call, const std::string& mode) {
    const std::string line = "43 " + std::to_string(call) + " " + mode + "\n";
    Observe(
        [&] {
          WithFault(line);
          const int rc = getNewSel(&dev_);
          WithFault("");
          return rc;
        },
        false);
  }
  // An event arrives during the cycle, just before the BMC answers the
  // call-th request of command cmd; not in a full SEL that would drop its
  // oldest entry for it.
  void CycleWithArrival(unsigned cmd, unsigned call) {
    sel_.Load();
    const bool room = (sel_.entries.size() + 2) * 16 <= sel_.space;
    char line[32];
    snprintf(line, sizeof line, "%x %u add\n", cmd, call);
    Cycle(room ? line : "");
  }
  // A cycle killed (SIGKILL) at the call-th request of command cmd, then the
  // restart that follows.
  void KilledCycle(unsigned cmd, unsigned call) {
    char line[32];
    snprintf(line, sizeof line, "%x %u killparent\n", cmd, call);
    Observe([&] {
      WithFault(line);
      const pid_t child = fork();
      if (child == 0) _exit(getNewSel(&dev_) == 0 ? 0 : 1);
      int status = 0;
      waitpid(child, &status, 0);
      WithFault("");
      ++gTotals.kills;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    });
    Restart();
  }
  void Restart() {
    if (initialize(&dev_) != 0) RC_FAIL("initialize after a restart");
  }
  size_t ArchivedCount() const { return archivedCount_; }

 private:
  using Entries = std::vector<std::string>;

  void WithFault(const std::string& line) {
    const std::string path = sel_.dir + "/faults";
    if (line.empty()) {
      unlink(path.c_str());
      return;
    }
    sel_.Load();
    sel_.calls = "0 0 0 0 0";
    sel_.Save();
    testenv::WriteText(path, line);
  }
  Entries CurrentSel() {
    sel_.Load();
    Entries now;
    for (const std::string& e : sel_.entries) now.push_back(Upper(e));
    return now;
  }
  // Entries the stand-in added itself since the last call.
  Entries TakeAddedDuringCycle() {
    const std::string path = sel_.dir + "/added.log";
    Entries added;
    for (const std::string& e : testenv::SplitLines(testenv::ReadText(path))) added.push_back(Upper(e));
    unlink(path.c_str());
    return added;
  }

  // Runs a cycle (run returns its result) and checks the archive against the
  // model afterwards. A complete cycle that succeeded has archived every
  // entry present when it began.
  template <typename Run>
  void Observe(Run run, bool complete = true) {
    Entries before = CurrentSel();
    const int rc = run();
    ++gTotals.cycles;
    const Entries arrived = TakeAddedDuringCycle();
    ever_.insert(ever_.end(), arrived.begin(), arrived.end());
    before.insert(before.end(), arrived.begin(), arrived.end());
    const Entries after = CurrentSel();
    const std::set<std::string> remaining(after.begin(), after.end());
    const Entries archive = evltest::ArchiveRecords("ipmi_sel.log");
    const std::set<std::string> archived(archive.begin(), archive.end());
    bool erased = false;
    for (const std::string& e : before) {
      if (remaining.count(e) != 0) continue;
      erased = true;
      if (covered_.count(e) == 0 && archived.count(e) == 0) Lost(e, "erased unarchived");
    }
    gTotals.erases += erased ? 1 : 0;
    if (rc == 0 && complete) seen_.insert(before.begin(), before.end());
    CheckArchive(archive, archived);
  }

  void Lost(const std::string& entry, const char* how) {
    ++gTotals.lost;
    RC_FAIL(std::string("entry ") + entry + " lost: " + how);
  }

  // No entry twice, the BMC's order kept, every entry that a completed cycle
  // saw archived.
  void CheckArchive(const Entries& archive, const std::set<std::string>& archived) {
    // Where the BMC took each entry: a repeat of a BMC without a clock has
    // several places, and the archive's order holds when some of them rise.
    std::map<std::string, std::vector<size_t>> positions;
    for (size_t i = 0; i < ever_.size(); ++i) positions[ever_[i]].push_back(i);
    size_t last = 0;
    bool any = false;
    for (const std::string& e : archive) {
      const auto at = positions.find(e);
      if (at == positions.end()) RC_FAIL("archived an entry the BMC never held: " + e);
      if (covered_.count(e) != 0) continue;  // taken as covered, archived only when re-read
      const auto later = any ? std::upper_bound(at->second.begin(), at->second.end(), last) : at->second.begin();
      if (later == at->second.end()) {
        if (std::count(archive.begin(), archive.end(), e) > 1) ++gTotals.doubled;
        RC_FAIL("archive out of the BMC's order, or doubled, at " + e);
      }
      last = *later;
      any = true;
    }
    if (archived.size() != archive.size()) {
      ++gTotals.doubled;
      RC_FAIL("an entry archived twice");
    }
    for (const std::string& e : seen_) {
      if (covered_.count(e) == 0 && archived.count(e) == 0) Lost(e, "seen by a completed cycle, not archived");
    }
    archivedCount_ = archive.size();
  }

  testenv::TempDir dir_;
  FakeSel sel_;
  DeviceInfo dev_{};
  std::string oldCwd_;
  unsigned nextSalt_ = 1;
  Entries ever_;  // every entry the BMC ever held, in the order it took them
  std::set<std::string> covered_;  // taken as covered by the first cycle
  std::set<std::string> seen_;     // present when a cycle that completed began
  size_t archivedCount_ = 0;
};

struct SelModel {};  // the commands need nothing of it: the model lives beside the daemon
using SelCommand = rc::state::Command<SelModel, SelModelSut>;

// Entries with their events (0 or 1: without a clock, renumbered entries
// repeat older ones or differ from them).
struct AddEntries : SelCommand {
  std::vector<unsigned> events =
      *rc::gen::container<std::vector<unsigned>>(*rc::gen::inRange<size_t>(1, 9), rc::gen::inRange(0u, 2u));
  void run(const SelModel&, SelModelSut& sut) const override { sut.AddFromOutside(events); }
  void show(std::ostream& os) const override {
    os << "AddEntries(";
    for (size_t i = 0; i < events.size(); ++i) os << (i > 0 ? " " : "") << events[i];
    os << ")";
  }
};
struct DeleteOldest : SelCommand {
  void run(const SelModel&, SelModelSut& sut) const override { sut.DeleteFromOutside(true, 0); }
  void show(std::ostream& os) const override { os << "DeleteOldest"; }
};
struct DeleteMiddle : SelCommand {
  unsigned pick = *rc::gen::inRange(1u, 100u);
  void run(const SelModel&, SelModelSut& sut) const override { sut.DeleteFromOutside(false, pick); }
  void show(std::ostream& os) const override { os << "DeleteMiddle(" << pick << ")"; }
};
struct ClearFromOutside : SelCommand {
  void run(const SelModel&, SelModelSut& sut) const override { sut.ClearFromOutside(); }
  void show(std::ostream& os) const override { os << "ClearFromOutside"; }
};
struct Cycle : SelCommand {
  void run(const SelModel&, SelModelSut& sut) const override { sut.Cycle(); }
  void show(std::ostream& os) const override { os << "Cycle"; }
};
// A request of the cycle, and which call of it.
unsigned AnyCommand() { return *rc::gen::element(0x40u, 0x42u, 0x43u, 0x47u); }
unsigned AnyCall() { return *rc::gen::inRange(1u, 5u); }

struct CycleWithArrival : SelCommand {
  unsigned cmd = AnyCommand();
  unsigned call = AnyCall();
  void run(const SelModel&, SelModelSut& sut) const override { sut.CycleWithArrival(cmd, call); }
  void show(std::ostream& os) const override {
    os << "CycleWithArrival(cmd " << std::hex << cmd << std::dec << " call " << call << ")";
  }
};
struct KilledCycle : SelCommand {
  unsigned cmd = AnyCommand();
  unsigned call = AnyCall();
  void run(const SelModel&, SelModelSut& sut) const override { sut.KilledCycle(cmd, call); }
  void show(std::ostream& os) const override {
    os << "KilledCycle(cmd " << std::hex << cmd << std::dec << " call " << call << ")";
  }
};
struct CycleWithChainBack : SelCommand {
  unsigned call = AnyCall();
  std::string mode = *rc::gen::element<std::string>("nextself", "nextzero", "nextfirst");
  void run(const SelModel&, SelModelSut& sut) const override { sut.CycleWithChainBack(call, mode); }
  void show(std::ostream& os) const override { os << "CycleWithChainBack(call " << call << " " << mode << ")"; }
};
struct Restart : SelCommand {
  void run(const SelModel&, SelModelSut& sut) const override { sut.Restart(); }
  void show(std::ostream& os) const override { os << "Restart"; }
};

int RunsFromEnvironment(int fallback) {
  const char* runs = getenv("EVLARCH_MODEL_RUNS");
  return runs != nullptr && std::atoi(runs) > 0 ? std::atoi(runs) : fallback;
}

TEST(SelModel, EveryEntryArchivedOnceWhateverHappensToTheSel) {
  rc::detail::TestParams params = rc::detail::configuration().testParams;
  if (getenv("RC_PARAMS") == nullptr) {
    params.seed = kDefaultSeed;
    params.maxSize = kMaxCommands;
    params.maxSuccess = kShortRuns;
  }
  params.maxSuccess = RunsFromEnvironment(params.maxSuccess);
  rc::detail::TestMetadata metadata;
  metadata.id = metadata.description = "SelModel/EveryEntryArchivedOnceWhateverHappensToTheSel";
  gTotals = Totals{};
  const auto result = rc::detail::checkTestable(
      [] {
        const unsigned slots = *rc::gen::inRange(5u, 17u);
        const unsigned eraseAbove = *rc::gen::inRange(4u, 9u);
        const bool dropOldest = *rc::gen::arbitrary<bool>(), reuseIds = *rc::gen::arbitrary<bool>();
        const bool noClock = *rc::gen::arbitrary<bool>();
        SelModelSut sut(slots, eraseAbove, dropOldest, reuseIds, noClock, *rc::gen::inRange(0u, 4u));
        rc::state::check(SelModel{}, sut,
                         rc::state::gen::execOneOfWithArgs<AddEntries, AddEntries, AddEntries, DeleteOldest, DeleteMiddle,
                                                           ClearFromOutside, Cycle, Cycle, Cycle, CycleWithArrival,
                                                           CycleWithArrival, CycleWithArrival, KilledCycle, Restart,
                                                           CycleWithChainBack, CycleWithChainBack>());
        gTotals.archived += static_cast<unsigned>(sut.ArchivedCount());
      },
      metadata, params);
  printf("model: seed=%llu runs=%d cycles=%u killed=%u erasing-cycles=%u archived=%u lost=%u doubled=%u\n",
         static_cast<unsigned long long>(params.seed), params.maxSuccess, gTotals.cycles, gTotals.kills,
         gTotals.erases, gTotals.archived, gTotals.lost, gTotals.doubled);
  if (!result.is<rc::detail::SuccessResult>()) {
    std::ostringstream message;
    rc::detail::printResultMessage(result, message);
    FAIL() << message.str() << "\nreplay with RC_PARAMS=\"seed=" << params.seed << " max_success=" << params.maxSuccess
           << " max_size=" << params.maxSize << "\"";
  }
}

}  // namespace
