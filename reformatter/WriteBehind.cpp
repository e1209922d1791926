// Writing one block of a stream on a second thread while the caller fills
// the next one.
#include "WriteBehind.h"

#include <cerrno>

bool writeBlock(FILE* file, const char* data, size_t bytes) {
  if (bytes == 0) return true;
  errno = 0;
  if (std::fwrite(data, 1, bytes, file) == bytes) return true;
  if (errno == 0) errno = EIO;
  return false;
}

WriteBehind::~WriteBehind() {
  if (running_) {
    pthread_mutex_lock(&mutex_);
    stopping_ = true;
    pthread_cond_broadcast(&changed_);
    pthread_mutex_unlock(&mutex_);
    pthread_join(thread_, nullptr);
  }
  pthread_cond_destroy(&changed_);
  pthread_mutex_destroy(&mutex_);
}

bool WriteBehind::start(FILE* file) {
  file_ = file;
  running_ = pthread_create(&thread_, nullptr, &WriteBehind::run, this) == 0;
  return running_;
}

void WriteBehind::hand(const char* data, size_t bytes) {
  pthread_mutex_lock(&mutex_);
  data_ = data;
  bytes_ = bytes;
  handed_ = true;
  pthread_cond_broadcast(&changed_);
  pthread_mutex_unlock(&mutex_);
}

bool WriteBehind::wait() {
  pthread_mutex_lock(&mutex_);
  if (handed_ && !writing_) {
    // The thread has not begun the block (it waits for a processor): the
    // block is written here rather than waiting for the thread to run.
    handed_ = false;
    pthread_mutex_unlock(&mutex_);
    return writeBlock(file_, data_, bytes_);
  }
  while (handed_) pthread_cond_wait(&changed_, &mutex_);
  const int failure = failure_;
  failure_ = 0;
  pthread_mutex_unlock(&mutex_);
  if (failure == 0) return true;
  errno = failure;
  return false;
}

void* WriteBehind::run(void* self) {
  static_cast<WriteBehind*>(self)->writeHanded();
  return nullptr;
}

// The thread: writes each handed block and keeps the error of a failed one
// for wait().
void WriteBehind::writeHanded() {
  pthread_mutex_lock(&mutex_);
  for (;;) {
    while (!handed_ && !stopping_) pthread_cond_wait(&changed_, &mutex_);
    if (!handed_) break;
    writing_ = true;
    const char* data = data_;
    const size_t bytes = bytes_;
    pthread_mutex_unlock(&mutex_);
    const bool written = writeBlock(file_, data, bytes);
    const int failure = written ? 0 : errno;
    pthread_mutex_lock(&mutex_);
    failure_ = failure;
    handed_ = writing_ = false;
    pthread_cond_broadcast(&changed_);
  }
  pthread_mutex_unlock(&mutex_);
}
