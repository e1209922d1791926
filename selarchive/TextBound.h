// Evlarch: bounded copy into a fixed text buffer (the daemon links no other
// library of the suite).
#ifndef EVLARCH_TEXT_BOUND_H
#define EVLARCH_TEXT_BOUND_H

#include <cstddef>
#include <cstring>

// Copies at most size - 1 characters of text into dest and terminates it.
inline void copyBounded(char* dest, size_t size, const char* text) {
  if (size == 0) return;
  size_t length = std::strlen(text);
  if (length >= size) length = size - 1;
  std::memcpy(dest, text, length);
  dest[length] = '\0';
}

#endif
