// Calvetor, the vmkernel log reformatter: command line and the file run.
//
// Reads one vmkernel log, writes one file of syslog lines (LineFormat.h) and
// keeps no state between runs. Messages go to the stream the caller gives
// (standard output in the program).
#ifndef REFORMATTER_CALVETOR_H
#define REFORMATTER_CALVETOR_H

#include <cstddef>
#include <cstdio>

#include "LineFormat.h"

struct CalvetorOptions {
  const char* inputPath;   // -i
  const char* outputPath;  // -o
  DateMode mode;           // -c
};

// Reads the command line with the option string "i:o:t:c:". Unknown options,
// options without their value and other arguments are ignored (the option
// parser names the first two on standard error); -t's value is ignored; a -c
// value other than "none" or "date-traditional" leaves the mode unchanged.
// The paths point into argv.
void getArgument(int argc, char* argv[], CalvetorOptions* options);

// Rewrites options.inputPath into options.outputPath. Returns 0 on success,
// -1 after writing one failure message to messages. The input is opened
// before the output, so a missing input leaves the output untouched. Lines
// are written one step behind: the last line is dropped when it begins with a
// carriage return or a line feed or is one character and a line feed.
int reformatLog(const CalvetorOptions& options, FILE* messages);

// Sizes, in bytes, of the blocks the input is read in and the output
// collected in; each at least 1 (a line longer than a block makes it grow).
struct StreamBlocks {
  size_t readBytes;
  size_t writeBytes;
};

// The run of reformatLog on streams already open: rewrites every line of
// input into output through blocks of the given sizes (reformatLog uses
// those of ReformatterLimits), with the last line dropped as there. Returns
// 0 with output flushed, or -1 after writing one failure message to
// messages. Closes neither stream. Full write blocks may be written to
// output from a second thread, which has ended when this returns.
int reformatStream(FILE* input, FILE* output, DateMode mode, const StreamBlocks& blocks, FILE* messages);

// Allocator of the line and output blocks (realloc semantics). Tests replace
// it to make an allocation fail.
extern void* (*gReallocate)(void* block, size_t bytes);

#endif
