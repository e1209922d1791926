// Health figures of a daemon in the Prometheus text format, written as one
// file into a text-file directory that a node exporter reads.
//
// A daemon declares its figures once, as a table of MetricFigure rows (name,
// type, help text, label and how to read each sample from the daemon's own
// figures); MetricsText renders such a table, and a MetricsFile replaces the
// daemon's file with the text through the suite's crash-safe replace, so
// that a reader sees either the previous or the new figures, never half a
// file. Nothing here writes a message: failures travel as results.
#ifndef AGENT_METRICS_TEXT_H
#define AGENT_METRICS_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

enum class MetricType { kCounter, kGauge };

// The label of a figure that has one sample per label value. The default,
// no name, is a figure with a single sample and no label.
struct MetricLabel {
  const char* name = nullptr;
  const char* const* values = nullptr;
  size_t count = 0;

  size_t Samples() const { return name == nullptr ? 1 : count; }
};

// The label name with the values of an array, one sample each, in its order.
template <size_t N>
constexpr MetricLabel LabelledBy(const char* name, const char* const (&values)[N]) {
  return MetricLabel{name, values, N};
}

// One figure of a daemon. read gives the sample for the index-th label
// value (index 0 for a figure without a label) from the daemon's figures.
template <typename Figures>
struct MetricFigure {
  using Reader = int64_t (*)(const Figures& figures, size_t index);

  constexpr MetricFigure(const char* name, MetricType type, const char* help, Reader read, MetricLabel label = {})
      : name(name), type(type), help(help), read(read), label(label) {}

  const char* name;
  MetricType type;
  const char* help;
  Reader read;
  MetricLabel label;
};

// Readers for MetricFigure::read: a member of the figures (a number, or a
// flag as 1 or 0), or the index-th element of an array member.
template <typename Figures>
struct MetricReaders {
  template <auto Member>
  static int64_t Field(const Figures& figures, size_t /*index*/) {
    return static_cast<int64_t>(figures.*Member);
  }
  template <auto Member>
  static int64_t Element(const Figures& figures, size_t index) {
    return static_cast<int64_t>((figures.*Member)[index]);
  }
};

// Appends the HELP and TYPE lines of a figure, or one of its samples, to
// text. The name is reduced to what Prometheus allows, help and label value
// are escaped.
void AppendMetricFamily(std::string* text, const char* name, MetricType type, const char* help);
void AppendMetricSample(std::string* text, const char* name, const MetricLabel& label, size_t index, int64_t value);

// The figures of table, in its order, with their samples read from figures.
template <typename Figures, size_t N>
std::string MetricsText(const MetricFigure<Figures> (&table)[N], const Figures& figures) {
  std::string text;
  for (const MetricFigure<Figures>& figure : table) {
    AppendMetricFamily(&text, figure.name, figure.type, figure.help);
    for (size_t i = 0; i < figure.label.Samples(); ++i) {
      AppendMetricSample(&text, figure.name, figure.label, i, figure.read(figures, i));
    }
  }
  return text;
}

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
