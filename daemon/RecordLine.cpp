// Whole lines of the log files the daemon reads.
#include "RecordLine.h"

#include <sys/types.h>

bool RecordReader::Next(RecordLine* line) {
  line->text.clear();
  line->complete = false;
  line->start = offset_;
  const ssize_t got = getline(&buffer_, &capacity_, in_);
  if (got <= 0) return false;
  line->text.assign(buffer_, static_cast<size_t>(got));
  line->complete = buffer_[got - 1] == '\n';
  offset_ += got;
  return true;
}

bool ReadRecordLine(FILE* in, RecordLine* line) {
  const off_t at = ftello(in);
  if (at < 0) return false;
  RecordReader reader(in, at);
  return reader.Next(line);
}

std::string RecordHead(const RecordLine& line) {
  const std::string head = line.text.substr(0, kRecordChars);
  return std::string(head.c_str());
}
