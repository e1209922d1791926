// The last-message value: where a file's last handled record begins and
// what it says, as stored in the configuration.
//
//   [0x<offset>]<text>        the record's text, as it stands
//   [0x<offset>;esc]<text>    the text escaped: "\\" for a backslash, "\xHH"
//                             for a zero byte, a control byte or a blank at
//                             the end
//
// The plain form is the one every stored value had before; it is still
// written for every record that survives the configuration file as it is.
// A record that would not (a zero byte, a carriage return, blanks at its
// end, which the file's reader trims) is written escaped, so that the value
// always gives back the record's exact bytes. The text never holds the
// record's line end and is cut to what the configuration keeps; a cut text
// is a prefix of the record.
#ifndef QUORVAND_LAST_MSG_VALUE_H
#define QUORVAND_LAST_MSG_VALUE_H

#include <sys/types.h>

#include <cstddef>
#include <string>

// Longest value the configuration keeps (its 1024-byte buffers).
constexpr size_t kLastMsgValueChars = 1023;

// The value of the record (line end removed) that begins at offset.
std::string LastMsgValue(off_t offset, const std::string& record);

// Splits a value of either form into offset and text (the record's bytes,
// zero bytes included). False, nothing written, for a value that is not
// one: no "[", no number right after it, no "]" right after the number, an
// offset beyond off_t, or a broken escape.
bool ParseLastMsgValue(const char* value, off_t* offset, std::string* text);

// The last complete (line-feed ended) line of the file at path, as a
// last-message value: what a reader that takes everything there now would
// remember. Empty when the file is missing or holds no complete line.
// False on a read failure.
bool LastCompleteLine(const std::string& path, std::string* value);

#endif
