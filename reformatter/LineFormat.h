// Rewriting of one vmkernel log line into a syslog line, in both date modes.
//
// Pure functions on bytes: no I/O, no allocation. A line is given with its
// length (its line feed included when it has one) and may hold any bytes,
// zero bytes included; nothing is read outside it.
#ifndef REFORMATTER_LINE_FORMAT_H
#define REFORMATTER_LINE_FORMAT_H

#include <cstddef>

enum class DateMode {
  kTraditional,  // "date-traditional": the ISO stamp becomes "Mmm dd hh:mm:ss"
  kNone,         // "none": the stamp is kept, only the words are inserted
};

// Formats line[0, length) into out, which must hold at least
// length + ReformatterLimits::kMaxAddedBytes bytes. Returns the number of
// bytes written (no terminating zero). A line without a stamp is copied
// unchanged, and so is a line that ends inside its stamp.
size_t formatLine(const char* line, size_t length, DateMode mode, char* out);

#endif
