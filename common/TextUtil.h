// Small text helpers shared by the INI readers of the suite.
#ifndef AGENT_TEXT_UTIL_H
#define AGENT_TEXT_UTIL_H

#include <cstddef>

// Removes leading and trailing blanks and tabs in place; a text of only
// blanks and tabs becomes empty. A null pointer is left alone.
void TrimSpace(char* text);

// Copies at most size - 1 characters of src into dst and terminates it
// (nothing is written when size is 0). Returns the length written.
size_t CopyBounded(char* dst, size_t size, const char* src);

#endif
