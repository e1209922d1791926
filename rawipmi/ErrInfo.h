// Writing failure messages into strErrInfo, the fixed message buffer of the
// host tools. Messages that quote outside text (an esxcli line, an argument)
// are shortened in the quoted part, so the message always keeps its closing
// text and line feed.
#ifndef RAWIPMI_ERR_INFO_H
#define RAWIPMI_ERR_INFO_H

// Copies text into strErrInfo (RawIpmiLimits::kErrInfoChars), cut to fit.
void writeErrInfo(char* strErrInfo, const char* text);

// Writes prefix, quoted and suffix into strErrInfo. When the three do not
// fit, quoted is cut (prefix and suffix are the program's own short texts).
void writeQuotedErrInfo(char* strErrInfo, const char* prefix, const char* quoted, const char* suffix);

// As writeQuotedErrInfo for a quoted line that may end with a line feed: the
// line feed is kept after the cut, so "Error: %s\n" with "abc\n" gives
// "Error: abc\n\n" whether or not the line had to be shortened.
void writeQuotedLineErrInfo(char* strErrInfo, const char* prefix, const char* line, const char* suffix);

#endif
