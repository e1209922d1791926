// Test harness: the host's forwarded syslog, written for real.
//
// Starts rsyslogd in the foreground with a private configuration: it takes
// syslog over TCP on a free port of 127.0.0.1 and appends every record to
// one file, in the traditional format or with ISO time stamps. Records are
// sent with logger (one holding a zero byte, where logger would end it, in
// the frame logger would send, written here); logrotate rotates the file
// (delaycompress, keeping every generation) in create mode, telling
// rsyslogd to reopen it, or in copytruncate mode. Everything lives in the
// directory given; rsyslogd is stopped on destruction. rsyslogd writes
// control characters as #ooo (a zero byte as #000, a tab as #011).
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
  // The TCP port of 127.0.0.1 it takes records on.
  int port() const { return port_; }

  // Sends each message as one record with the tag, in order, and waits
  // until the file holds all of them (false when it doesn't in time).
  bool Send(const std::vector<std::string>& messages, const std::string& tag = "hostd");
  // Rotates the file now (logrotate -f): renamed, then rsyslogd reopens
  // it (returns once it writes into the new file); or copied and truncated
  // in place, rsyslogd writing on.
  bool Rotate(bool copytruncate = false);
  // Sends SIGHUP: rsyslogd reopens its file.
  void Reopen() const;
  // How many records of the tag the file and its plain rotated copies hold.
  size_t CountRecords(const std::string& tag) const;
  // The lines of the tag as rsyslogd wrote them, in the file and in every
  // rotated copy (compressed ones too), oldest copy first.
  std::vector<std::string> AllRecords(const std::string& tag) const;

 private:
  bool Start();
  void Stop();
  std::vector<std::string> LoggerCommand(const std::string& tag) const;
  bool SendFrames(const std::vector<std::string>& messages, const std::string& tag) const;

  std::string dir_, file_;
  bool iso_;
  int port_ = 0;
  bool ok_ = false;
  std::unique_ptr<Process> daemon_;
};

}  // namespace testenv

#endif
