// Test harness: the host's forwarded syslog, written by a real rsyslogd.
#include "ForwardedSyslog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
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

// Generations are kept (up to a number no test reaches), so that every
// record written stays somewhere.
std::string LogrotateConfig(const std::string& file, const std::string& pidFile, bool copytruncate) {
  return file + " {\n"
         "  rotate 10000\n" +
         (copytruncate ? "  copytruncate\n"
                       : "  create 0640 root root\n"
                         "  postrotate\n"
                         "    kill -HUP $(cat " + pidFile + ")\n"
                         "  endscript\n") +
         "  compress\n"
         "  delaycompress\n"
         "  missingok\n"
         "  notifempty\n"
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
  WriteText(dir_ + "/logrotate.conf", LogrotateConfig(file_, dir_ + "/rsyslogd.pid", false));
  WriteText(dir_ + "/logrotate-copytruncate.conf", LogrotateConfig(file_, dir_ + "/rsyslogd.pid", true));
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

// What logger would send: octet-counted RFC 3164 frames over one TCP
// connection.
bool ForwardedSyslog::SendFrames(const std::vector<std::string>& messages, const std::string& tag) const {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool sent = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  for (const std::string& message : messages) {
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
    const std::string frame = "<13>" + std::string(stamp) + " localhost " + tag + ": " + message;
    const std::string counted = std::to_string(frame.size()) + " " + frame;
    sent = sent && write(fd, counted.data(), counted.size()) == static_cast<ssize_t>(counted.size());
  }
  close(fd);
  return sent;
}

// Runs of messages go by logger, a message holding a zero byte by itself in
// a frame; each is delivered before the next is sent, so the order holds.
bool ForwardedSyslog::Send(const std::vector<std::string>& messages, const std::string& tag) {
  const auto zeroByte = [](const std::string& m) { return m.find('\0') != std::string::npos; };
  for (auto from = messages.begin(); from != messages.end();) {
    const auto to = zeroByte(*from) ? from + 1 : std::find_if(from, messages.end(), zeroByte);
    const std::vector<std::string> run(from, to);
    const size_t before = CountRecords(tag);
    if (zeroByte(*from)) {
      if (!SendFrames(run, tag)) return false;
    } else {
      std::string input;
      for (const std::string& message : run) input += message + "\n";
      if (RunCommand(LoggerCommand(tag), dir_, kDeliveryTimeoutMs, input).status != 0) return false;
    }
    if (!WaitUntil([&] { return CountRecords(tag) >= before + run.size(); }, kDeliveryTimeoutMs)) return false;
    from = to;
  }
  return true;
}

bool ForwardedSyslog::Rotate(bool copytruncate) {
  const std::string conf = dir_ + (copytruncate ? "/logrotate-copytruncate.conf" : "/logrotate.conf");
  RunResult r = RunCommand({"logrotate", "-f", "-s", dir_ + "/logrotate.state", conf}, dir_);
  if (r.status != 0) return false;
  if (copytruncate) return true;
  // rsyslogd reopens the file when it gets to its SIGHUP: until then a
  // record still goes to the renamed copy. The rotation is done once a probe
  // record reaches the new file, so that what is sent next lands there.
  const std::string probe = std::string(" ") + kProbeTag + ": ";
  return WaitUntil(
      [&] {
        RunCommand(LoggerCommand(kProbeTag), dir_, 5000, "probe\n");
        return ReadText(file_).find(probe) != std::string::npos;
      },
      kReadyTimeoutMs);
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

std::vector<std::string> ForwardedSyslog::AllRecords(const std::string& tag) const {
  std::vector<std::string> texts;
  for (int generation = 1;; ++generation) {
    const std::string path = file_ + "." + std::to_string(generation);
    if (PathExists(path)) {
      texts.push_back(ReadText(path));
    } else if (PathExists(path + ".gz")) {
      texts.push_back(RunCommand({"zcat", path + ".gz"}, dir_).out);
    } else {
      break;
    }
  }
  std::reverse(texts.begin(), texts.end());
  texts.push_back(ReadText(file_));
  std::vector<std::string> records;
  const std::string mark = " " + tag + ": ";
  for (const std::string& text : texts) {
    for (const std::string& line : SplitLines(text)) {
      if (line.find(mark) != std::string::npos) records.push_back(line);
    }
  }
  return records;
}

}  // namespace testenv
