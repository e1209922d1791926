// Writing one block of a stream on a second thread while the caller fills
// the next one.
//
// The caller hands a block, keeps it untouched until wait() returns, and
// hands at most one block at a time, so the stream receives the blocks in
// the order they were handed. A failed write is kept until wait() tells it.
#ifndef REFORMATTER_WRITE_BEHIND_H
#define REFORMATTER_WRITE_BEHIND_H

#include <pthread.h>

#include <cstddef>
#include <cstdio>

class WriteBehind {
 public:
  WriteBehind() = default;
  // Waits for the handed block and ends the thread.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Starts the thread that writes to file. False when it can't be started;
  // the caller then writes in place.
  bool start(FILE* file);
  bool running() const { return running_; }

  // Has the thread write data[0, bytes). Only after wait().
  void hand(const char* data, size_t bytes);
  // Waits until the handed block is written; writes it itself when the
  // thread has not begun it. True when it was written (or nothing was
  // handed), false with errno set to the write's error.
  bool wait();

 private:
  static void* run(void* self);
  void writeHanded();

  pthread_t thread_{};
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed_ = PTHREAD_COND_INITIALIZER;
  FILE* file_ = nullptr;
  bool running_ = false;
  // Guarded by mutex_:
  const char* data_ = nullptr;
  size_t bytes_ = 0;
  bool handed_ = false;    // a block waits to be written or is being written
  bool writing_ = false;   // the thread is writing the handed block
  bool stopping_ = false;  // the thread ends once nothing is handed
  int failure_ = 0;        // errno of the last write that failed, until told
};

// Writes data[0, bytes) to file. True when all was written, false with errno
// set (EIO when the stream gave no reason).
bool writeBlock(FILE* file, const char* data, size_t bytes);

#endif
