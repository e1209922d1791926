// Test harness: private file-system roots and a captured system log.
#include "Sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Runs programs as child processes with their input and output in files, either directly or inside
// a private mount namespace whose system directories are folders of a temporary directory.
// Sandbox::Start builds the unshare command line and the environment, Launch forks and executes
// it, and the returned Process owns the child until Wait or the destructor reaps it. Output is
// read back from disk in Wait, once the program has ended. Host maps program paths to sandbox
// paths, so tests can prepare and inspect files without entering the namespace.
extern char** environ;

namespace testenv {

namespace {

// The namespace's mount points, in the order the launcher script takes them.
// The last one, the node exporter's state directory that the daemons write
// their health figures into by default, is covered only where the machine
// has it (a mount needs its point); elsewhere nothing is written there.
const char* const kMountPoints[] = {"/opt", "/var/opt", "/var/log", "/var/lib/prometheus"};
// Parallel to kMountPoints: Host pairs the two by index and Start passes these folders as $1 to $4
// of kLauncher. A new entry needs its partner there, a mount in the launcher and a larger shift.
const char* const kSandboxDirs[] = {"opt", "var_opt", "var_log", "var_lib_prometheus"};
constexpr size_t kMounts = sizeof kMountPoints / sizeof kMountPoints[0];

// Runs in the new mount namespace: private bind mounts, then the program.
// Recursive, so that a file system a test mounted inside a sandbox folder
// (a small one that runs full) is the one the program sees there.
const char kLauncher[] =
    "mount --rbind \"$1\" /opt && mount --rbind \"$2\" /var/opt && mount --rbind \"$3\" /var/log "
    "&& { [ ! -d /var/lib/prometheus ] || mount --rbind \"$4\" /var/lib/prometheus; } "
    "&& shift 4 && exec \"$@\"";

// Takes a backslash and its follower together, so an escaped backslash before an n yields those
// two characters and not a line feed. A lone backslash at the end is kept.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      ++i;
      out += text[i] == 'n' ? '\n' : text[i];
    } else {
      out += text[i];
    }
  }
  return out;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string ProgramPath(const std::string& name) { return std::string(AGENT_TEST_BIN_DIR) + "/" + name; }
std::string SourcePath(const std::string& relative) { return std::string(AGENT_TEST_SOURCE_DIR) + "/" + relative; }

std::vector<SyslogEntry> ReadSyslogCapture(const std::string& file) {
  std::vector<SyslogEntry> entries;
  for (const std::string& line : SplitLines(ReadText(file))) {
    std::vector<std::string> fields;
    size_t start = 0;
    // Cuts only at the first five tabs, since the text that follows may hold tabs of its own.
    for (int i = 0; i < 5; ++i) {
      size_t tab = line.find('\t', start);
      if (tab == std::string::npos) break;
      fields.push_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    // A line with fewer than five tabs is skipped, not reported.
    if (fields.size() != 5) continue;
    SyslogEntry e;
    e.ident = fields[0];
    e.option = std::atoi(fields[1].c_str());
    e.facility = std::atoi(fields[2].c_str());
    e.priority = std::atoi(fields[3].c_str());
    e.pid = std::atoi(fields[4].c_str());
    e.text = Unescape(line.substr(start));
    entries.push_back(e);
  }
  return entries;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/agent-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  if (path_.size() > 5) std::system(("rm -rf '" + path_ + "'").c_str());
}

void WriteText(const std::string& path, const std::string& content, mode_t mode) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) MakeDirs(path.substr(0, slash));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  // The stream creates files subject to the umask and leaves an existing file's mode alone; chmod
  // sets the requested mode in both cases.
  chmod(path.c_str(), mode);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool PathExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

void MakeDirs(const std::string& path, mode_t mode) {
  // Creates each parent before its child: "/a/b" makes "/a" at pos 2 and "/a/b" at pos 4. Results
  // of mkdir are ignored, so existing directories are fine and a real failure shows only when the
  // path is used.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') mkdir(path.substr(0, pos).c_str(), mode);
  }
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

bool WaitUntil(const std::function<bool()>& cond, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The condition comes before the deadline, so it is tested at least once even with a timeout of
  // 0.
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool ProcessGone(pid_t pid) {
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  // Searches from the right because the name may itself contain a parenthesis; the state letter is
  // two characters further on.
  const size_t paren = stat.rfind(')');  // "pid (name) state ..."
  return paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0;
}

Process::Process(pid_t pid, std::string outPath, std::string errPath)
    : pid_(pid), outPath_(std::move(outPath)), errPath_(std::move(errPath)) {}

Process::Process(Process&& other) noexcept
    : pid_(other.pid_), reaped_(other.reaped_), rawStatus_(other.rawStatus_),
      outPath_(std::move(other.outPath_)), errPath_(std::move(other.errPath_)) {
  // The moved-from object must not wait for or kill the child it handed over.
  other.reaped_ = true;
}

Process::~Process() {
  // A child that is still running gets no time to finish: Wait(0) kills its group and reaps it.
  if (!reaped_) Wait(0);
}

void Process::Signal(int signo) const {
  // Once reaped, the process ID may belong to another process, so nothing is sent. The signal goes
  // to the child alone, not to its group.
  if (!reaped_) kill(pid_, signo);
}

bool Process::Running() {
  if (reaped_) return false;
  // WNOHANG returns 0 while the child runs. When it has ended, this call consumes its status,
  // which is kept in rawStatus_ for Wait.
  if (waitpid(pid_, &rawStatus_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

RunResult Process::Wait(int timeoutMs) {
  RunResult result;
  if (!WaitUntil([this] { return !Running(); }, timeoutMs)) {
    result.timedOut = true;
    // A negative ID addresses the whole group, which Launch made the child lead.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, &rawStatus_, 0);
    reaped_ = true;
  }
  // Whatever the program left running in its group goes too.
  kill(-pid_, SIGKILL);
  // Exit code 3 gives status 3 and signal 0; death by SIGKILL leaves status at -1 and gives signal
  // 9.
  if (WIFEXITED(rawStatus_)) result.status = WEXITSTATUS(rawStatus_);
  if (WIFSIGNALED(rawStatus_)) result.signal = WTERMSIG(rawStatus_);
  result.out = ReadText(outPath_);
  result.err = ReadText(errPath_);
  return result;
}

Sandbox::Sandbox() {
  // The folders must exist before Start, as they are the sources of the bind mounts.
  for (const char* dir : kSandboxDirs) MakeDirs(dir_ / dir);
}

std::string Sandbox::Host(const std::string& path) const {
  for (size_t i = 0; i < kMounts; ++i) {
    const std::string point = kMountPoints[i];
    // The added slash keeps "/optical" from matching "/opt". "/var/log/a.log" becomes
    // "var_log/a.log" under the sandbox root.
    if (path == point || StartsWith(path, point + "/")) return (dir_ / kSandboxDirs[i]) + path.substr(point.size());
  }
  return path;
}

void Sandbox::WriteFile(const std::string& path, const std::string& content, mode_t mode) const {
  WriteText(Host(path), content, mode);
}
std::string Sandbox::ReadFile(const std::string& path) const { return ReadText(Host(path)); }
bool Sandbox::Exists(const std::string& path) const { return PathExists(Host(path)); }
void Sandbox::MakeDir(const std::string& path, mode_t mode) const { MakeDirs(Host(path), mode); }

void Sandbox::FakeDiskSpace(unsigned long long blockSize, unsigned long long availableBlocks) {
  // The order is block size, available, total, free, as the preload library parses it. 4096 and
  // 100 give "4096,100,200,100", a file system that is half full.
  SetEnv("AGENT_TEST_STATVFS", std::to_string(blockSize) + "," + std::to_string(availableBlocks) + "," +
                                   std::to_string(availableBlocks * 2) + "," + std::to_string(availableBlocks));
}

std::vector<SyslogEntry> Sandbox::Syslog() const { return ReadSyslogCapture(SyslogPath()); }

RunResult Sandbox::Run(const std::vector<std::string>& argv, int timeoutMs, const std::string& input) {
  return Start(argv, input).Wait(timeoutMs);
}

// Forks a process group running argv with the given environment, standard
// input from a file holding input and output captured in files named by tag.
Process Launch(const std::vector<std::string>& argv, const std::vector<std::string>& envText, const std::string& tag,
               const std::string& input) {
  const std::string outPath = tag + ".stdout", errPath = tag + ".stderr", inPath = tag + ".stdin";
  WriteText(inPath, input);
  // The pointer arrays below point into these copies, which must stay unchanged until exec. They
  // are built before the fork, so the child has nothing to allocate for them.
  std::vector<std::string> args = argv, env = envText;
  std::vector<char*> cargs, cenv;
  for (auto& a : args) cargs.push_back(&a[0]);
  cargs.push_back(nullptr);
  for (auto& e : env) cenv.push_back(&e[0]);
  cenv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Parent and child both set the group, so it exists whichever runs first; otherwise an early
    // kill of the group could miss the child.
    setpgid(0, 0);
    // File modes in tests then do not depend on the umask of whoever runs them.
    umask(022);
    int in = open(inPath.c_str(), O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Status 127 stands for a failed open here as well as a failed exec below.
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // A descriptor that already landed on 0 to 2 is in use as a standard stream and stays open.
    for (int fd : {in, out, err}) {
      if (fd > 2) close(fd);
    }
    // The lookup uses the PATH of this process, not the one in cenv.
    execvpe(cargs[0], cargs.data(), cenv.data());
    _exit(127);
  }
  setpgid(pid, pid);
  return Process(pid, outPath, errPath);
}

namespace {

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  return env;
}

}  // namespace

Process StartCommand(const std::vector<std::string>& argv, const std::string& dir, const std::string& input) {
  static int runs = 0;
  // The counter is shared by all directories, so each command gets its own files, such as
  // "command.1.stdout".
  return Launch(argv, CurrentEnvironment(), dir + "/command." + std::to_string(++runs), input);
}

RunResult RunCommand(const std::vector<std::string>& argv, const std::string& dir, int timeoutMs,
                     const std::string& input) {
  return StartCommand(argv, dir, input).Wait(timeoutMs);
}

Process Sandbox::Start(const std::vector<std::string>& argv, const std::string& input) {
  // The final "sh" fills $0, so the folders start at $1. unshare, the shell and the program
  // replace one another by exec, so the process ID of the Process ends up being the program's own.
  std::vector<std::string> args = {"unshare", "-m", "--propagation", "private", "/bin/sh", "-c", kLauncher, "sh"};
  for (const char* dir : kSandboxDirs) args.push_back(dir_ / dir);
  args.insert(args.end(), argv.begin(), argv.end());

  std::map<std::string, std::string> env;
  for (const std::string& e : CurrentEnvironment()) {
    const size_t eq = e.find('=');
    if (eq != std::string::npos) env[e.substr(0, eq)] = e.substr(eq + 1);
  }
  // $LIB is left for the dynamic loader to expand; no shell sees it. Any inherited LD_PRELOAD is
  // replaced.
  env["LD_PRELOAD"] = std::string(AGENT_TEST_PRELOAD_DIR) + "/$LIB/libagent_test_preload.so";
  env["AGENT_TEST_SYSLOG"] = SyslogPath();
  // The preload library comes before the sanitizer runtime by design.
  env["ASAN_OPTIONS"] = "verify_asan_link_order=0:" + env["ASAN_OPTIONS"];
  // Applied last, so values from SetEnv override both the inherited environment and the settings
  // above.
  for (const auto& kv : env_) env[kv.first] = kv.second;
  std::vector<std::string> envText;
  for (const auto& kv : env) envText.push_back(kv.first + "=" + kv.second);
  return Launch(args, envText, dir_ / ("run." + std::to_string(++runs_)), input);
}

}  // namespace testenv
