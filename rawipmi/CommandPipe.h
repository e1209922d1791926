// A child program whose standard output is read through a pipe, under a
// deadline.
//
// The child is started by the suite's child runner (ChildProcess.h): in a
// session of its own, each argument passed as it is (no command processor
// sees any of them), standard input and error inherited. Reads wait for its
// output no later than the deadline; once the deadline has passed, or a stop
// signal came (StopSignal.h), the child's whole process group is stopped.
// The owner's finish (or the destructor) waits for the child on every path.
#ifndef RAWIPMI_COMMAND_PIPE_H
#define RAWIPMI_COMMAND_PIPE_H

#include <time.h>

#include <cstddef>
#include <string>
#include <vector>

#include "ChildProcess.h"

// How a child's run ended.
enum class ChildEnd {
  kSucceeded,  // ended with exit status 0
  kFailed,     // ended with another status or by a signal, or its end could not be learned
  kCutShort,   // its deadline passed or a stop signal came: its process group was stopped
};

class CommandPipe {
 public:
  CommandPipe() = default;
  ~CommandPipe() { abandon(); }
  CommandPipe(const CommandPipe&) = delete;
  CommandPipe& operator=(const CommandPipe&) = delete;

  // Starts argv (argv[0] looked up in PATH) with its standard output on the
  // pipe; extraEnv entries ("NAME=value") are added to the inherited
  // environment, replacing a variable of the same name. The deadline is
  // timeoutSec seconds from now. Returns false when the pipe or the process
  // can't be created, the program can't be executed, or a stop was already
  // requested.
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, int timeoutSec);
  // Same with a command line split as SpawnProcess does (no PATH search).
  bool startCommandLine(const char* commandLine, int timeoutSec);

  // Reads as fgets does: up to size - 1 bytes, through the first line feed,
  // then a terminating zero. Returns false when nothing was read before the
  // end of the output, and whenever the deadline passed or a stop came.
  bool readLine(char* line, size_t size);
  // Reads up to size bytes of output. Returns their count, 0 at the end of
  // the output, -1 on a read error or when the deadline passed or a stop came.
  long read(char* buffer, size_t size);

  // Reads and drops what is left of the output, so that the child is not
  // ended by a closed pipe, then waits for its end until the deadline.
  ChildEnd finish();

 private:
  bool started(ChildProcess* child, int readFd, int timeoutSec);
  int fill();
  bool awaitOutput();
  long msecLeft() const;
  // Closes the pipe and waits for the child until the deadline (at once
  // stopping it when the run was cut short).
  ChildEnd abandon();

  ChildProcess* child_ = nullptr;
  int fd_ = -1;
  struct timespec deadline_ = {0, 0};
  int stopGraceSec_ = 0;
  bool cutShort_ = false;
  ChildEnd end_ = ChildEnd::kFailed;
  std::vector<char> buffer_;
  size_t dataBegin_ = 0, dataEnd_ = 0;  // unread part of buffer_
};

#endif
