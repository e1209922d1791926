// A stand-in for ipmitool's raw form, used by the SEL archiving tests.
//
//   fake_ipmitool raw 0x0a CMD [data bytes...]
//
// It models one BMC's SEL in $FAKE_IPMI_DIR/sel.state, answers Get SEL Info
// (40h), Reserve SEL (42h), Get SEL Entry (43h), Add SEL Entry (44h) and
// Clear SEL (47h) as ipmitool prints them (" xx" per byte, sixteen to a
// line), appends its command line to commands.log, and misbehaves on demand
// as the lines of the file "faults" say:
//
//   CMD CALL MODE      e.g. "43 4 exit1", "47 0 inprogress", "40 2+ add"
//
// CMD is the command byte in hex, CALL the number of this command's call
// (counted in the state) that the line applies to: N, N+ (N and later) or 0
// (every call). MODE: exit1, garbage, few, threedigit, longjunk, longtail,
// warn, oneline, hang, hangclosed (closes its output, then hangs), signal,
// signalparent (SIGUSR1 to the caller), killparent (SIGKILL to the caller,
// before answering), add (add an entry, then answer), inprogress (Clear SEL
// reports the erasure as still running), and for Get SEL Entry a next record
// ID that goes back: nextself (the entry's own), nextzero (0000h),
// nextfirst (the first entry's).
//
// State keys beyond the SEL's entries: "reserve" 1 supported, 0 not
// advertised, 2 advertised but answered with C1h; "cancelled" 1 once the SEL
// changed after the last reservation (Clear SEL then answers C5h);
// "dropoldest" 1: a full SEL drops its oldest entry for a new one instead of
// refusing it; "reuseids" 1: record IDs start again at 1 after a clear;
// "noclock" 1: a BMC without a clock, whose time stamps (of its own entries
// and of Get SEL Info) are FFFFFFFFh; "overflow" 1 once a full SEL refused
// an entry (Get SEL Info's overflow flag, 80h of its last byte), until
// Clear SEL.
// Entries it adds itself (Add SEL Entry, the add mode) are appended to
// added.log.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kRecordBytes = 16;
constexpr int kCommandSlots = 5;
const int kCommandCodes[kCommandSlots] = {0x40, 0x42, 0x43, 0x44, 0x47};

struct Entry {
  unsigned char bytes[kRecordBytes];
  unsigned id() const { return bytes[0] | bytes[1] << 8; }
};

struct State {
  unsigned space = 16000;  // whole SEL space in bytes
  unsigned nextId = 1;
  int reserveSupported = 1;  // 0 none, 1 supported, 2 advertised but C1h
  unsigned reservation = 0;
  int cancelled = 0;  // the SEL changed since the reservation was given
  int dropOldest = 0;
  int reuseIds = 0;
  int noClock = 0;
  int overflow = 0;
  unsigned addTime = 0x1000;
  unsigned calls[kCommandSlots] = {0, 0, 0, 0, 0};
  std::vector<Entry> entries;
};

std::string dir;

std::string pathOf(const char* name) { return dir + "/" + name; }

int slotOf(int command) {
  for (int i = 0; i < kCommandSlots; ++i) {
    if (kCommandCodes[i] == command) return i;
  }
  return -1;
}

bool parseHexBytes(const char* hex, unsigned char* out, int count) {
  for (int i = 0; i < count; ++i) {
    unsigned value = 0;
    if (sscanf(hex + 2 * i, "%2x", &value) != 1) return false;
    out[i] = static_cast<unsigned char>(value);
  }
  return true;
}

void loadState(State* s) {
  FILE* f = fopen(pathOf("sel.state").c_str(), "r");
  if (f == nullptr) return;
  char line[256];
  while (fgets(line, sizeof line, f) != nullptr) {
    char key[32] = "";
    char hex[64] = "";
    if (sscanf(line, "%31s", key) != 1) continue;
    if (std::strcmp(key, "space") == 0) sscanf(line, "%*s %u", &s->space);
    else if (std::strcmp(key, "nextid") == 0) sscanf(line, "%*s %u", &s->nextId);
    else if (std::strcmp(key, "reserve") == 0) sscanf(line, "%*s %d", &s->reserveSupported);
    else if (std::strcmp(key, "reservation") == 0) sscanf(line, "%*s %u", &s->reservation);
    else if (std::strcmp(key, "cancelled") == 0) sscanf(line, "%*s %d", &s->cancelled);
    else if (std::strcmp(key, "dropoldest") == 0) sscanf(line, "%*s %d", &s->dropOldest);
    else if (std::strcmp(key, "reuseids") == 0) sscanf(line, "%*s %d", &s->reuseIds);
    else if (std::strcmp(key, "noclock") == 0) sscanf(line, "%*s %d", &s->noClock);
    else if (std::strcmp(key, "overflow") == 0) sscanf(line, "%*s %d", &s->overflow);
    else if (std::strcmp(key, "addtime") == 0) sscanf(line, "%*s %u", &s->addTime);
    else if (std::strcmp(key, "calls") == 0) {
      sscanf(line, "%*s %u %u %u %u %u", &s->calls[0], &s->calls[1], &s->calls[2], &s->calls[3], &s->calls[4]);
    } else if (std::strcmp(key, "entry") == 0 && sscanf(line, "%*s %63s", hex) == 1) {
      Entry e;
      if (parseHexBytes(hex, e.bytes, kRecordBytes)) s->entries.push_back(e);
    }
  }
  fclose(f);
}

// Written through a temporary file: a reader never sees half a state.
void saveState(const State& s) {
  const std::string temp = pathOf("sel.state.tmp");
  FILE* f = fopen(temp.c_str(), "w");
  if (f == nullptr) return;
  fprintf(f,
          "space %u\nnextid %u\nreserve %d\nreservation %u\ncancelled %d\ndropoldest %d\nreuseids %d\nnoclock %d\n"
          "overflow %d\naddtime %u\ncalls %u %u %u %u %u\n",
          s.space, s.nextId, s.reserveSupported, s.reservation, s.cancelled, s.dropOldest, s.reuseIds, s.noClock,
          s.overflow, s.addTime,
          s.calls[0], s.calls[1], s.calls[2], s.calls[3], s.calls[4]);
  for (const Entry& e : s.entries) {
    fprintf(f, "entry ");
    for (unsigned char b : e.bytes) fprintf(f, "%02x", b);
    fprintf(f, "\n");
  }
  fclose(f);
  rename(temp.c_str(), pathOf("sel.state").c_str());
}

void logCommand(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
  line += "\n";
  const int fd = open(pathOf("commands.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, line.data(), line.size()) < 0) { /* a lost log line shows in the test */ }
  close(fd);
}

bool callMatches(const char* callSet, unsigned call) {
  const unsigned wanted = static_cast<unsigned>(std::strtoul(callSet, nullptr, 10));
  if (wanted == 0) return true;
  return callSet[std::strlen(callSet) - 1] == '+' ? call >= wanted : call == wanted;
}

// The fault mode for this call, or "".
std::string faultFor(int command, unsigned call) {
  FILE* f = fopen(pathOf("faults").c_str(), "r");
  if (f == nullptr) return "";
  char line[128];
  std::string mode;
  while (mode.empty() && fgets(line, sizeof line, f) != nullptr) {
    unsigned cmd = 0;
    char callSet[16], name[32];
    if (sscanf(line, "%x %15s %31s", &cmd, callSet, name) == 3 && static_cast<int>(cmd) == command &&
        callMatches(callSet, call)) {
      mode = name;
    }
  }
  fclose(f);
  return mode;
}

// Every entry the stand-in added itself, in added.log, so that a test knows
// of it even when it was erased before the test looked.
void logAddedEntry(const Entry& e) {
  FILE* f = fopen(pathOf("added.log").c_str(), "a");
  if (f == nullptr) return;
  for (unsigned char b : e.bytes) fprintf(f, "%02x", b);
  fprintf(f, "\n");
  fclose(f);
}

// Whether one more entry fits; a SEL that drops its oldest entries makes room.
bool makeRoom(State* s) {
  if ((s->entries.size() + 1) * kRecordBytes <= s->space) return true;
  if (!s->dropOldest || s->entries.empty()) {
    s->overflow = 1;
    return false;
  }
  s->entries.erase(s->entries.begin());
  return true;
}

void addEntry(State* s, const unsigned char* given) {
  if (!makeRoom(s)) return;
  Entry e;
  if (given != nullptr) {
    std::memcpy(e.bytes, given, kRecordBytes);
  } else {
    const unsigned char synthetic[kRecordBytes] = {0, 0, 0x02, 0, 0, 0, 0, 0x20, 0x00, 0x04, 0x01, 0x02, 0x6f,
                                                   static_cast<unsigned char>(s->nextId),
                                                   static_cast<unsigned char>(s->nextId >> 8), 0xff};
    std::memcpy(e.bytes, synthetic, kRecordBytes);
    const unsigned stamp = s->noClock ? 0xFFFFFFFFu : s->addTime;
    for (int i = 0; i < 4; ++i) e.bytes[3 + i] = static_cast<unsigned char>(stamp >> (8 * i));
  }
  e.bytes[0] = static_cast<unsigned char>(s->nextId);
  e.bytes[1] = static_cast<unsigned char>(s->nextId >> 8);
  s->nextId = s->nextId >= 0xFFFE ? 1 : s->nextId + 1;
  s->addTime++;
  s->cancelled = 1;
  s->entries.push_back(e);
  logAddedEntry(e);
}

[[noreturn]] void failWith(int command, int completion, const char* text) {
  fprintf(stderr, "Unable to send RAW command (channel=0x0 netfn=0xa lun=0x0 cmd=0x%x rsp=0x%x): %s\n", command,
          completion, text);
  exit(1);
}

// The reply bytes of a normal answer; exits through failWith on an IPMI error.
std::vector<unsigned char> answer(State* s, int command, const unsigned char* data, int dataCount,
                                  const std::string& mode) {
  const unsigned count = static_cast<unsigned>(s->entries.size());
  switch (command) {
    case 0x40: {
      const unsigned used = count * kRecordBytes, freeBytes = s->space > used ? s->space - used : 0;
      const unsigned addTime = s->noClock ? 0xFFFFFFFFu : s->addTime & 0xFFFFu;
      const unsigned char eraseTime = s->noClock ? 0xff : 0;
      return {0x51,
              static_cast<unsigned char>(count),
              static_cast<unsigned char>(count >> 8),
              static_cast<unsigned char>(freeBytes),
              static_cast<unsigned char>(freeBytes >> 8),
              static_cast<unsigned char>(addTime),
              static_cast<unsigned char>(addTime >> 8),
              static_cast<unsigned char>(addTime >> 16),
              static_cast<unsigned char>(addTime >> 24),
              eraseTime,
              eraseTime,
              eraseTime,
              eraseTime,
              static_cast<unsigned char>((s->reserveSupported != 0 ? 0x0a : 0x08) | (s->overflow ? 0x80 : 0))};
    }
    case 0x42:
      if (s->reserveSupported != 1) failWith(command, 0xc1, "Invalid command");
      s->reservation = s->reservation >= 0xFFFF ? 1 : s->reservation + 1;
      s->cancelled = 0;
      return {static_cast<unsigned char>(s->reservation), static_cast<unsigned char>(s->reservation >> 8)};
    case 0x43: {
      if (dataCount < 6) failWith(command, 0xc7, "Request data length invalid");
      const unsigned id = data[2] | data[3] << 8;
      size_t at = count;
      if (count > 0 && id == 0) at = 0;
      else if (count > 0 && id == 0xFFFF) at = count - 1;
      for (size_t i = 0; i < count && at == count; ++i) {
        if (s->entries[i].id() == id) at = i;
      }
      if (at == count) failWith(command, 0xcb, "Requested sensor, data, or record not found");
      unsigned next = at + 1 < count ? s->entries[at + 1].id() : 0xFFFF;
      // A chain that goes back, as some firmware answers now and then.
      if (mode == "nextself") next = s->entries[at].id();
      if (mode == "nextzero") next = 0;
      if (mode == "nextfirst") next = s->entries[0].id();
      std::vector<unsigned char> reply = {static_cast<unsigned char>(next), static_cast<unsigned char>(next >> 8)};
      reply.insert(reply.end(), s->entries[at].bytes, s->entries[at].bytes + kRecordBytes);
      return reply;
    }
    case 0x44:
      if (dataCount < kRecordBytes) failWith(command, 0xc7, "Request data length invalid");
      if (!makeRoom(s)) {
        saveState(*s);  // the overflow flag
        failWith(command, 0x80, "SEL full");
      }
      addEntry(s, data);
      return {s->entries.back().bytes[0], s->entries.back().bytes[1]};
    case 0x47: {
      if (dataCount < 6 || data[2] != 0x43 || data[3] != 0x4c || data[4] != 0x52) failWith(command, 0xcc, "Invalid");
      const unsigned reservation = data[0] | data[1] << 8;
      if (s->reserveSupported == 1 && (reservation != s->reservation || s->cancelled)) {
        failWith(command, 0xc5, "Reservation cancelled");
      }
      if (data[5] == 0xaa) {
        s->entries.clear();
        s->overflow = 0;
        if (s->reuseIds) s->nextId = 1;
      }
      return {static_cast<unsigned char>(mode == "inprogress" ? 0x00 : 0x01)};
    }
    default:
      failWith(command, 0xc1, "Invalid command");
  }
}

void printBytes(const std::vector<unsigned char>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    printf(" %02x", bytes[i]);
    if (i % 16 == 15) printf("\n");
  }
  if (bytes.size() % 16 != 0) printf("\n");
}

// Prints the reply, misshapen as the fault mode asks.
void printReply(std::vector<unsigned char> bytes, const std::string& mode) {
  if (mode == "garbage") {
    printf("garbage\n");
  } else if (mode == "oneline") {
    for (unsigned char b : bytes) printf(" %02x", b);
    printf("\n");
  } else if (mode == "few") {
    bytes.pop_back();
    printBytes(bytes);
  } else if (mode == "threedigit") {
    printf(" %03x", bytes[0]);
    printBytes(std::vector<unsigned char>(bytes.begin() + 1, bytes.end()));
  } else if (mode == "longjunk") {
    printf("%s\n", std::string(300, '#').c_str());
    printBytes(bytes);
  } else if (mode == "longtail") {
    printBytes(bytes);
    for (int i = 0; i < 2000; ++i) printf("%s\n", std::string(63, '-').c_str());
  } else if (mode == "warn") {
    fprintf(stderr, "Warning: the BMC answered slowly\n");
    fflush(stderr);
    printBytes(bytes);
  } else {
    printBytes(bytes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* env = getenv("FAKE_IPMI_DIR");
  if (env == nullptr || argc < 4 || std::strcmp(argv[1], "raw") != 0) {
    fprintf(stderr, "usage: FAKE_IPMI_DIR=DIR fake_ipmitool raw NETFN CMD [DATA...]\n");
    return 2;
  }
  dir = env;
  logCommand(argc, argv);
  const int command = static_cast<int>(std::strtoul(argv[3], nullptr, 0));
  unsigned char data[32];
  int dataCount = 0;
  for (int i = 4; i < argc && dataCount < 32; ++i) data[dataCount++] = static_cast<unsigned char>(std::strtoul(argv[i], nullptr, 0));

  const int lock = open(pathOf("sel.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock >= 0) flock(lock, LOCK_EX);
  State state;
  loadState(&state);
  const int slot = slotOf(command);
  if (slot >= 0) state.calls[slot]++;
  const std::string mode = slot >= 0 ? faultFor(command, state.calls[slot]) : "";
  if (mode == "killparent") kill(getppid(), SIGKILL);
  if (mode == "add") addEntry(&state, nullptr);
  // The call counts matter only to fault lines; a plain read stays cheap.
  const bool faultsUsed = access(pathOf("faults").c_str(), F_OK) == 0;
  if (faultsUsed || mode == "add") saveState(state);  // counted even when the answer fails
  std::vector<unsigned char> reply;
  if (mode != "exit1") reply = answer(&state, command, data, dataCount, mode);
  if (command == 0x42 || command == 0x44 || command == 0x47) saveState(state);
  if (lock >= 0) close(lock);

  if (mode == "exit1") failWith(command, 0xc0, "Node busy");
  if (mode == "hang") pause();
  if (mode == "hangclosed") {  // ends its output, but not itself
    close(STDOUT_FILENO);
    close(STDERR_FILENO);
    pause();
  }
  if (mode == "signalparent") kill(getppid(), SIGUSR1);
  if (mode == "signal") {
    signal(SIGTERM, SIG_DFL);
    raise(SIGTERM);
  }
  printReply(reply, mode);
  return 0;
}
