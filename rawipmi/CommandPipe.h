// A child program whose standard output is read through a pipe.
//
// The program is started directly (found through the search path), each
// argument passed as it is: no command processor sees any of them. The owner
// closes the pipe and waits for the child on every path.
#ifndef RAWIPMI_COMMAND_PIPE_H
#define RAWIPMI_COMMAND_PIPE_H

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

class CommandPipe {
 public:
  CommandPipe() = default;
  ~CommandPipe() { close(); }
  CommandPipe(const CommandPipe&) = delete;
  CommandPipe& operator=(const CommandPipe&) = delete;

  // Starts argv (argv[0] looked up in PATH) with its standard output on the
  // pipe; standard input and error are inherited. extraEnv entries
  // ("NAME=value") are added to the inherited environment, replacing a
  // variable of the same name. Returns false when the pipe or the process
  // can't be created or the program can't be executed.
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});

  // The read end of the child's standard output; null when not started.
  FILE* output() const { return stream_; }

  // Closes the read end first, so that a child still writing ends, then
  // waits for the child. Returns its wait status, -1 when nothing ran.
  int close();

 private:
  FILE* stream_ = nullptr;
  pid_t pid_ = -1;
};

#endif
