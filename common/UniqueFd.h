// UniqueFd: the owner of one file descriptor, which it closes once, on
// every path out of the scope that holds it. Header only.
#ifndef AGENT_UNIQUE_FD_H
#define AGENT_UNIQUE_FD_H

#include <unistd.h>

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  // Closes the descriptor held (if any) and holds fd instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

#endif
