// A child program whose standard output is read through a pipe, under a
// deadline.
#include "CommandPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "RawIpmiLimits.h"
#include "StopSignal.h"

using namespace RawIpmiLimits;

// Runs one child at a time with its standard output on a pipe, all against a single monotonic
// deadline. A successful start goes through started(), which takes the child and the read end and
// sets the deadline. readLine() and read() hand out bytes from buffer_ and call fill() when it is
// empty; fill() first waits in awaitOutput(). A passed deadline or a stop request sets cutShort_,
// after which fill() fails and abandon() waits with no time left. abandon(), reached through
// finish() or the destructor, frees the child and releases the stop signals.
RawIpmiLimits::HostToolDeadlines gHostToolDeadlines = {kFerrilanTimeoutSec, kEsxcliIpmiTimeoutSec,
                                                        kEsxcliGetsyslogTimeoutSec, kChildStopGraceSec};

namespace {

struct timespec monotonicNow() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::vector<const char*> pointers(const std::vector<std::string>& texts) {
  std::vector<const char*> result;
  for (const std::string& text : texts) result.push_back(text.c_str());
  result.push_back(nullptr);
  return result;
}

}  // namespace

bool CommandPipe::start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                        int timeoutSec) {
  // An object that still holds a child refuses a second start, because overwriting child_ would
  // lose the running one. Once abandon() has cleared child_, the object can start again.
  if (child_ != nullptr || argv.empty() || stopRequested()) return false;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  // Taken before the spawn. started() releases it when the spawn failed and abandon() does so
  // otherwise, so each call here has one matching release.
  catchStopSignals();
  const std::vector<const char*> args = pointers(argv), env = pointers(extraEnv);
  ChildProcess* child = SpawnProcessFound(args.data(), env.data(), -1, ends[1], -1);
  // The parent's copy of the write end must go: while it is open, the read end never reports the
  // end of output, and a finished child would look silent until the deadline.
  closeFd(ends[1]);
  return started(child, ends[0], timeoutSec);
}

bool CommandPipe::startCommandLine(const char* commandLine, int timeoutSec) {
  if (child_ != nullptr || stopRequested()) return false;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  catchStopSignals();
  ChildProcess* child = SpawnProcess(commandLine, -1, ends[1], -1);
  closeFd(ends[1]);
  return started(child, ends[0], timeoutSec);
}

// Takes over a started child and its output, or cleans up after a failed
// start.
bool CommandPipe::started(ChildProcess* child, int readFd, int timeoutSec) {
  if (child == nullptr) {
    ::close(readFd);
    releaseStopSignals();
    return false;
  }
  child_ = child;
  fd_ = readFd;
  deadline_ = monotonicNow();
  deadline_.tv_sec += timeoutSec;
  stopGraceSec_ = gHostToolDeadlines.stopGraceSec;
  cutShort_ = false;
  buffer_.resize(kPipeReadBytes);
  dataBegin_ = dataEnd_ = 0;
  return true;
}

long CommandPipe::msecLeft() const {
  const struct timespec now = monotonicNow();
  // The nanosecond part may be negative and the sum is still right: a deadline of 100.2 s at 98.9
  // s gives 2 * 1000 - 700 = 1300 ms.
  return static_cast<long>(deadline_.tv_sec - now.tv_sec) * 1000L + (deadline_.tv_nsec - now.tv_nsec) / 1000000L;
}

// Waits until the pipe can be read (output or its end). False when the
// deadline passed or a stop was requested first (the run is then cut short),
// or when the wait failed.
bool CommandPipe::awaitOutput() {
  for (;;) {
    const long left = msecLeft();
    if (stopRequested() || left <= 0) {
      cutShort_ = true;
      return false;
    }
    struct pollfd readable = {fd_, POLLIN, 0};
    // Waits in slices of at most kStopCheckMsec, so a stop request is noticed during a long
    // silence: with 250 ms left the slices are about 100, 100 and 50 ms.
    const int ready = poll(&readable, 1, static_cast<int>(std::min(left, kStopCheckMsec)));
    if (ready > 0) return true;
    // An interrupted wait goes back to the top, where the stop request is checked. Other errors
    // leave cutShort_ false, so they count as a failed read and not as a cut.
    if (ready < 0 && errno != EINTR) return false;
  }
}

// Refills the buffer. Returns 1, 0 at the end of the output, -1 on a read
// error or a cut.
int CommandPipe::fill() {
  if (fd_ < 0 || cutShort_ || !awaitOutput()) return -1;
  ssize_t got;
  do {
    got = ::read(fd_, buffer_.data(), buffer_.size());
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return got == 0 ? 0 : -1;
  dataBegin_ = 0;
  dataEnd_ = static_cast<size_t>(got);
  return 1;
}

bool CommandPipe::readLine(char* line, size_t size) {
  if (size == 0) return false;
  size_t used = 0;
  // One byte stays reserved for the terminating zero. A line longer than the buffer is returned in
  // pieces, and the next call continues where this one ended.
  while (used + 1 < size) {
    if (dataBegin_ == dataEnd_ && fill() != 1) break;
    const char c = buffer_[dataBegin_++];
    line[used++] = c;
    if (c == '\n') break;
  }
  line[used] = '\0';
  // A last line without a line feed still counts as read, but a partial line collected before a
  // cut does not.
  return used > 0 && !cutShort_;
}

long CommandPipe::read(char* buffer, size_t size) {
  if (dataBegin_ == dataEnd_) {
    const int filled = fill();
    if (filled != 1) return filled;
  }
  const size_t count = std::min(size, dataEnd_ - dataBegin_);
  std::memcpy(buffer, buffer_.data() + dataBegin_, count);
  dataBegin_ += count;
  return static_cast<long>(count);
}

ChildEnd CommandPipe::finish() {
  // After the first wait child_ is null and the stored result is returned, so the destructor does
  // nothing more after finish().
  if (child_ == nullptr) return end_;
  dataBegin_ = dataEnd_ = 0;
  while (fill() == 1) {
  }
  return abandon();
}

ChildEnd CommandPipe::abandon() {
  if (child_ == nullptr) return end_;
  closeFd(fd_);
  const long left = msecLeft();
  // The remaining time is rounded up to whole seconds, so 1 ms becomes 1 s and 4001 ms becomes 5
  // s; time that is left never turns into a limit of 0. Without any time left the limit is -1.
  RunLimits limits{cutShort_ || left <= 0 ? -1 : static_cast<int>((left + 999) / 1000), stopGraceSec_};
  limits.pollMsec = kChildPollMsec;
  limits.stopRequest = stopRequest();
  int exitCode = 0;
  const int waited = WaitProcessWithin(child_, &exitCode, limits);
  // The exit code counts only for a child that was reaped and exited by itself; one ended by a
  // signal is not a success.
  const bool exitedZero = child_->reaped && WIFEXITED(child_->status) && exitCode == 0;
  FreeProcess(child_);
  child_ = nullptr;
  releaseStopSignals();
  if (cutShort_ || waited == kWaitStopped || waited == kWaitKilled || waited == kWaitGaveUp) {
    end_ = ChildEnd::kCutShort;
  } else {
    end_ = waited == kWaitEnded && exitedZero ? ChildEnd::kSucceeded : ChildEnd::kFailed;
  }
  return end_;
}
