// A child program whose standard output is read through a pipe.
#include "CommandPipe.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace {

std::string envName(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The current environment with extraEnv added; a variable named in extraEnv
// is left out of the inherited part.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const std::string& extra : extraEnv) replaced = replaced || envName(extra) == envName(entry);
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(&text[0]);
  result.push_back(nullptr);
  return result;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Waits for pid, retrying when a signal interrupts the wait.
int waitChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// In the child: output to the pipe, then the program. When it can't be
// executed, errno goes back through the close-on-exec error pipe.
[[noreturn]] void execChild(char* const* argv, char* const* envp, int outFd, int errorFd) {
  if (outFd != STDOUT_FILENO) {
    dup2(outFd, STDOUT_FILENO);
    ::close(outFd);
  }
  execvpe(argv[0], argv, envp);
  const int error = errno;
  ssize_t written = write(errorFd, &error, sizeof error);
  (void)written;
  _exit(127);
}

}  // namespace

bool CommandPipe::start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  if (stream_ != nullptr || argv.empty()) return false;
  std::vector<std::string> args = argv, env = childEnvironment(extraEnv);
  std::vector<char*> argPointers = pointers(args), envPointers = pointers(env);

  int out[2] = {-1, -1}, errorPipe[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  if (pipe2(errorPipe, O_CLOEXEC) != 0) {
    closeFd(out[0]);
    closeFd(out[1]);
    return false;
  }
  const pid_t pid = fork();
  if (pid == 0) execChild(argPointers.data(), envPointers.data(), out[1], errorPipe[1]);
  closeFd(out[1]);
  closeFd(errorPipe[1]);
  if (pid < 0) {
    closeFd(out[0]);
    closeFd(errorPipe[0]);
    return false;
  }
  // The error pipe closes without data once the program runs.
  int childError = 0;
  ssize_t got;
  while ((got = read(errorPipe[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
  }
  closeFd(errorPipe[0]);
  pid_ = pid;
  stream_ = got > 0 ? nullptr : fdopen(out[0], "r");
  if (stream_ == nullptr) {
    closeFd(out[0]);
    close();
    return false;
  }
  return true;
}

int CommandPipe::close() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  if (pid_ < 0) return -1;
  const int status = waitChild(pid_);
  pid_ = -1;
  return status;
}
