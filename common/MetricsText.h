// Health figures of a daemon in the Prometheus text format, written as one
// file into a text-file directory that a node exporter reads.
//
// A MetricsText collects metric families (a HELP and a TYPE line, then its
// samples); a MetricsFile replaces the daemon's file with it through the
// suite's crash-safe replace, so that a reader sees either the previous or
// the new figures, never half a file. Nothing here writes a message:
// failures travel as results.
#ifndef AGENT_METRICS_TEXT_H
#define AGENT_METRICS_TEXT_H

#include <cstdint>
#include <string>

enum class MetricType { kCounter, kGauge };

class MetricsText {
 public:
  // Starts a family. A name is reduced to the characters Prometheus allows
  // (others become "_"); the help text is escaped.
  void Family(const std::string& name, MetricType type, const std::string& help);
  // A sample of the family started last, without or with one label.
  void Sample(int64_t value);
  void Sample(const std::string& labelName, const std::string& labelValue, int64_t value);

  const std::string& Text() const { return text_; }

 private:
  std::string name_;
  std::string text_;
};

// Escaping of the text format: a label value escapes backslash, double
// quote and line feed; a help text backslash and line feed.
std::string EscapeLabelValue(const std::string& value);
std::string EscapeHelp(const std::string& help);
// name with every character outside [a-zA-Z0-9_:] (and a leading digit)
// replaced by "_".
std::string MetricName(const std::string& name);

// Results of MetricsFile::Write.
constexpr int kMetricsWritten = 0;
constexpr int kMetricsNoDirectory = 1;  // off (empty directory) or missing: nothing written
constexpr int kMetricsFailed = -1;      // errno tells why; the old file, if any, unchanged

// The daemon's file <directory>/<fileName> ("velmora_x.prom").
class MetricsFile {
 public:
  MetricsFile(std::string directory, std::string fileName);

  // Replaces the file with text when the directory exists (an empty
  // directory setting turns the figures off).
  int Write(const std::string& text);
  // True right after the first failed Write of a run of failures, so that
  // a daemon reports a failing directory once rather than every cycle.
  bool FailureIsNew() const { return failures_ == 1; }
  std::string Path() const;

 private:
  std::string directory_;
  std::string fileName_;
  unsigned failures_ = 0;  // consecutive failed writes
};

#endif
