// Sizes, defaults and fixed words of the vmkernel log reformatter, in one place.
//
// The defaults are relative to the working directory; the program reads and
// writes no fixed absolute path.
#ifndef REFORMATTER_LIMITS_H
#define REFORMATTER_LIMITS_H

#include <cstddef>

namespace ReformatterLimits {

// Files used when -i or -o is not given.
constexpr const char kDefaultInputPath[] = "./vmkernel.log";
constexpr const char kDefaultOutputPath[] = "out.log";

// Words inserted into every converted line.
constexpr const char kHostWord[] = "esxi5";
constexpr const char kTagWord[] = "vmkernel";

// Values of -c.
constexpr const char kModeTraditional[] = "date-traditional";
constexpr const char kModeNone[] = "none";

// Input is read and output written in blocks of this many bytes; a line
// longer than a block makes the block grow to hold it. Output longer than one
// block is collected in two write blocks: one fills while the other is written.
constexpr size_t kReadBlockBytes = 256 * 1024;
constexpr size_t kWriteBlockBytes = 256 * 1024;

// Upper bound, in bytes, of what formatting adds to a line: a stamp of six
// 64-bit numbers (at most 20 characters each) plus the inserted words.
constexpr size_t kMaxAddedBytes = 192;

// The system's error text in a message: at most this many bytes, zero included.
constexpr size_t kReasonBytes = 1024;

}  // namespace ReformatterLimits

#endif
