// Test harness: the host's forwarded syslog, written for real.
//
// Starts rsyslogd in the foreground with a private configuration: it takes
// syslog over TCP on a free port of 127.0.0.1 and appends every record to
// one file, in the traditional format or with ISO time stamps. Records are
// sent with logger; logrotate rotates the file (create mode, delaycompress)
// and tells rsyslogd to reopen it. Everything lives in the directory given;
// rsyslogd is stopped on destruction.
//
//   testenv::ForwardedSyslog syslog(dir.path(), box.Host("/var/log/esxi5-syslog_for_tesrin.log"));
//   ASSERT_TRUE(syslog.ok());
//   syslog.Send({"first record", "second record"});
//   syslog.Rotate();
#ifndef AGENT_TEST_FORWARDED_SYSLOG_H
#define AGENT_TEST_FORWARDED_SYSLOG_H

#include <memory>
#include <string>
#include <vector>

#include "Sandbox.h"

namespace testenv {

class ForwardedSyslog {
 public:
  static constexpr int kMaxMessageBytes = 128 * 1024;  // rsyslog's limit, raised for long records

  // iso: RFC 3339 time stamps (2026-12-16T10:20:30.123456+00:00) instead of
  // the traditional ones (Dec 16 10:20:30).
  ForwardedSyslog(const std::string& dir, const std::string& file, bool iso = false);
  ~ForwardedSyslog();
  ForwardedSyslog(const ForwardedSyslog&) = delete;
  ForwardedSyslog& operator=(const ForwardedSyslog&) = delete;

  bool ok() const { return ok_; }
  const std::string& file() const { return file_; }

  // Sends each message as one record with the tag, in order, and waits
  // until the file holds all of them (false when it doesn't in time).
  bool Send(const std::vector<std::string>& messages, const std::string& tag = "hostd");
  // Rotates the file now (logrotate -f), then has rsyslogd reopen it.
  bool Rotate();
  // Sends SIGHUP: rsyslogd reopens its file.
  void Reopen() const;
  // How many records of the tag the file and its plain rotated copies hold.
  size_t CountRecords(const std::string& tag) const;

 private:
  bool Start();
  void Stop();
  std::vector<std::string> LoggerCommand(const std::string& tag) const;

  std::string dir_, file_;
  bool iso_;
  int port_ = 0;
  bool ok_ = false;
  std::unique_ptr<Process> daemon_;
};

}  // namespace testenv

#endif
