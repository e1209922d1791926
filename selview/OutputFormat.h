// selview: a decoded record as one line of text or one JSON object.
#ifndef SELVIEW_OUTPUT_FORMAT_H
#define SELVIEW_OUTPUT_FORMAT_H

#include <string>
#include <vector>

#include "RecordDecode.h"

namespace selview {

// "key=value" pairs separated by two blanks; a value with a blank, a quote,
// a backslash or a control character is quoted ("...", with \" and \\).
std::string TextLine(const std::vector<selrecord::Field>& fields);
// {"key":"value",...} with JSON string escapes.
std::string JsonLine(const std::vector<selrecord::Field>& fields);

}  // namespace selview

#endif
