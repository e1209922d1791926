// Health figures in the Prometheus text format; see MetricsText.h.
#include "MetricsText.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "SafeReplace.h"

namespace {

constexpr mode_t kMetricsFileMode = 0644;  // the exporter runs as a user of its own

bool IsNameChar(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
  return letter || (!first && c >= '0' && c <= '9');
}

const char* TypeName(MetricType type) { return type == MetricType::kCounter ? "counter" : "gauge"; }

std::string Escape(const std::string& text, bool quote) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quote) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string EscapeLabelValue(const std::string& value) { return Escape(value, true); }
std::string EscapeHelp(const std::string& help) { return Escape(help, false); }

std::string MetricName(const std::string& name) {
  std::string out = name.empty() ? "_" : name;
  for (size_t i = 0; i < out.size(); ++i) {
    if (!IsNameChar(out[i], i == 0)) out[i] = '_';
  }
  return out;
}

void AppendMetricFamily(std::string* text, const char* name, MetricType type, const char* help) {
  const std::string metric = MetricName(name);
  *text += "# HELP " + metric + " " + EscapeHelp(help) + "\n";
  *text += "# TYPE " + metric + " " + TypeName(type) + "\n";
}

void AppendMetricSample(std::string* text, const char* name, const MetricLabel& label, size_t index, int64_t value) {
  *text += MetricName(name);
  if (label.name != nullptr) {
    *text += "{" + MetricName(label.name) + "=\"" + EscapeLabelValue(label.values[index]) + "\"}";
  }
  *text += " " + std::to_string(value) + "\n";
}

MetricsFile::MetricsFile(std::string directory, std::string fileName)
    : directory_(std::move(directory)), fileName_(std::move(fileName)) {}

std::string MetricsFile::Path() const {
  if (!directory_.empty() && directory_.back() == '/') return directory_ + fileName_;
  return directory_ + "/" + fileName_;
}

int MetricsFile::Write(const std::string& text) {
  struct stat st;
  if (directory_.empty() || stat(directory_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kMetricsNoDirectory;
  const std::string path = Path();
  // The exporter reads only names that end in ".prom": the temporary file
  // beside it is never read.
  const std::string tempPath = path + ".tmp";
  const int rc = ReplaceFileSafely(path.c_str(), tempPath.c_str(), kMetricsFileMode, [&text](FILE* out) {
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
  });
  // Only a missed flush of the directory: the figures are in place, and the
  // next cycle's file replaces them anyway.
  if (rc == 0 || rc == kReplacedNotSynced) {
    failures_ = 0;
    return kMetricsWritten;
  }
  const int error = errno;
  if (failures_ < 2) ++failures_;
  errno = error;
  return kMetricsFailed;
}
