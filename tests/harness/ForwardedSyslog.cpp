// Test harness: the host's forwarded syslog, written by a real rsyslogd.
#include "ForwardedSyslog.h"

#include <signal.h>

#include <fstream>

namespace testenv {

namespace {

constexpr int kStartAttempts = 3;
constexpr int kReadyTimeoutMs = 20000;
constexpr int kDeliveryTimeoutMs = 60000;
constexpr char kProbeTag[] = "agenttest-probe";

std::string Config(const std::string& dir, const std::string& file, int port, bool iso) {
  return "global(workDirectory=\"" + dir + "\" maxMessageSize=\"" +
         std::to_string(ForwardedSyslog::kMaxMessageBytes) + "\")\n"
         "module(load=\"imtcp\")\n"
         "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" + std::to_string(port) + "\" ruleset=\"host\")\n"
         "ruleset(name=\"host\") {\n"
         "  action(type=\"omfile\" file=\"" + file + "\" template=\"" +
         (iso ? "RSYSLOG_FileFormat" : "RSYSLOG_TraditionalFileFormat") + "\")\n"
         "}\n";
}

std::string LogrotateConfig(const std::string& file, const std::string& pidFile) {
  return file + " {\n"
         "  rotate 5\n"
         "  create 0640 root root\n"
         "  compress\n"
         "  delaycompress\n"
         "  missingok\n"
         "  notifempty\n"
         "  postrotate\n"
         "    kill -HUP $(cat " + pidFile + ")\n"
         "  endscript\n"
         "}\n";
}

}  // namespace

ForwardedSyslog::ForwardedSyslog(const std::string& dir, const std::string& file, bool iso)
    : dir_(dir), file_(file), iso_(iso) {
  for (int attempt = 0; attempt < kStartAttempts && !ok_; ++attempt) ok_ = Start();
}

ForwardedSyslog::~ForwardedSyslog() { Stop(); }

bool ForwardedSyslog::Start() {
  Stop();
  port_ = FreeTcpPort();
  if (port_ == 0) return false;
  WriteText(dir_ + "/rsyslog.conf", Config(dir_, file_, port_, iso_));
  WriteText(dir_ + "/logrotate.conf", LogrotateConfig(file_, dir_ + "/rsyslogd.pid"));
  daemon_.reset(new Process(StartCommand(
      {"rsyslogd", "-n", "-f", dir_ + "/rsyslog.conf", "-i", dir_ + "/rsyslogd.pid"}, dir_)));
  // Ready once a probe record arrives.
  return WaitUntil(
      [this] {
        if (!daemon_->Running()) return false;
        RunCommand(LoggerCommand(kProbeTag), dir_, 5000, "probe\n");
        return CountRecords(kProbeTag) > 0;
      },
      kReadyTimeoutMs);
}

// logger sending each line of its input as one record over TCP, with the
// length in front of it, so that no size limit of a datagram applies.
std::vector<std::string> ForwardedSyslog::LoggerCommand(const std::string& tag) const {
  return {"logger", "-n", "127.0.0.1", "-P", std::to_string(port_), "-T", "--octet-count", "--rfc3164", "--size",
          std::to_string(kMaxMessageBytes), "-t", tag};
}

void ForwardedSyslog::Stop() {
  if (!daemon_) return;
  daemon_->Signal(SIGTERM);
  daemon_->Wait(10000);
  daemon_.reset();
}

bool ForwardedSyslog::Send(const std::vector<std::string>& messages, const std::string& tag) {
  const size_t before = CountRecords(tag);
  std::string input;
  for (const std::string& message : messages) input += message + "\n";
  RunResult r = RunCommand(LoggerCommand(tag), dir_, kDeliveryTimeoutMs, input);
  if (r.status != 0) return false;
  return WaitUntil([&] { return CountRecords(tag) >= before + messages.size(); }, kDeliveryTimeoutMs);
}

bool ForwardedSyslog::Rotate() {
  RunResult r = RunCommand({"logrotate", "-f", "-s", dir_ + "/logrotate.state", dir_ + "/logrotate.conf"}, dir_);
  return r.status == 0;
}

void ForwardedSyslog::Reopen() const {
  if (daemon_) daemon_->Signal(SIGHUP);
}

size_t ForwardedSyslog::CountRecords(const std::string& tag) const {
  size_t count = 0;
  const std::string mark = " " + tag + ": ";
  for (const std::string& path : {file_ + ".1", file_}) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      if (line.find(mark) != std::string::npos) ++count;
    }
  }
  return count;
}

}  // namespace testenv
