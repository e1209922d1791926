// A fleet's central watch of the agent, with the tools an operator already
// runs: Debian's prometheus-node-exporter serves the figures that Quorvand
// and Evlarch write into its text-file directory, promtool accepts every
// file and the example alert rules, and the example rsyslog drop-in
// forwards Quorvand's output file and Evlarch's lines (the SEL entries it
// archives among them) to a central rsyslogd.
//
// The daemons run for real in one sandbox (Quorvand against a real
// rsyslogd's forwarded file, Evlarch against the stand-in IPMI tool); the
// peers run outside it on free ports of 127.0.0.1. These tests need the
// Debian packages of the test command and run in the native configuration
// only.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "DaemonProcess.h"
#include "FakeSel.h"
#include "ForwardedSyslog.h"
#include "QuorvandScenario.h"
#include "Sandbox.h"

namespace {

using quorvandtest::kConf;
using quorvandtest::kBackup;
using quorvandtest::kForwarded;

constexpr char kMetricsDir[] = "/var/opt/metrics";  // as the daemons see it
constexpr char kEvlarchWork[] = "/var/opt/velmora/evlarch";
constexpr char kTag[] = "fleet";
constexpr int kWaitMs = 60000;

// Why this machine can't run the fleet tests, or empty.
std::string MissingPeers() {
  if (std::string(AGENT_CONFIG_NAME) != "native") return "the peers' tests run in the native configuration";
  for (const char* program : {"/usr/bin/prometheus-node-exporter", "/usr/bin/promtool", "/usr/sbin/rsyslogd"}) {
    if (access(program, X_OK) != 0) return std::string(program) + " is not installed";
  }
  return "";
}

// The body of an HTTP GET of path from 127.0.0.1:port; empty on failure.
std::string HttpGet(int port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string response;
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) response.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  const size_t body = response.find("\r\n\r\n");
  if (response.compare(0, 12, "HTTP/1.0 200") != 0 && response.compare(0, 12, "HTTP/1.1 200") != 0) return "";
  return body == std::string::npos ? "" : response.substr(body + 4);
}

// The value of the sample line that begins with series ("name" or
// "name{labels}") in a scrape, or -1 when it is missing.
double Sample(const std::string& scrape, const std::string& series) {
  for (const std::string& line : testenv::SplitLines(scrape)) {
    if (line.compare(0, series.size() + 1, series + " ") == 0) return std::atof(line.c_str() + series.size() + 1);
  }
  return -1;
}

std::string Message(int seq) { return "seq=" + std::to_string(seq) + " of the fleet's forwarding test"; }
std::vector<std::string> Messages(int from, int count) {
  std::vector<std::string> messages;
  for (int seq = from; seq < from + count; ++seq) messages.push_back(Message(seq));
  return messages;
}

// The record numbers in the lines, in order.
std::vector<int> Seqs(const std::vector<std::string>& lines) {
  std::vector<int> seqs;
  for (const std::string& line : lines) {
    const size_t at = line.find("seq=");
    int seq = 0;
    char end = '\0';
    if (at != std::string::npos && std::sscanf(line.c_str() + at, "seq=%d%c", &seq, &end) == 2 && end == ' ') {
      seqs.push_back(seq);
    }
  }
  return seqs;
}

std::vector<int> Range(int from, int count) {
  std::vector<int> seqs;
  for (int seq = from; seq < from + count; ++seq) seqs.push_back(seq);
  return seqs;
}

// One agent host: Quorvand watching a forwarded syslog that a real
// rsyslogd writes, its configuration sending the figures to kMetricsDir.
class FleetTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = MissingPeers();
    if (!missing.empty()) GTEST_SKIP() << missing;
    quorvandtest::InstallAgent(box);
    box.MakeDir(kMetricsDir);
  }

  void InstallQuorvand(int rotateKb) {
    quorvandtest::InstallWatch(box, rotateKb);
    std::string conf = quorvandtest::WatchConf(rotateKb);
    conf.insert(conf.find("[Common]\n") + 9, std::string("MetricsDir=") + kMetricsDir + "\n");
    box.WriteFile(kConf, conf);
    box.WriteFile(kBackup, conf);
    forwarded.reset(new testenv::ForwardedSyslog(forwardedDir.path(), box.Host(kForwarded)));
    ASSERT_TRUE(forwarded->ok());
  }
  testenv::Process StartQuorvand() { return box.Start({testenv::ProgramPath("Quorvand")}); }
  bool WaitForMonitoring() {
    return testenv::WaitUntil(
        [&] { return box.ReadFile(quorvandtest::kTrace).find("start:Regular monitoring.") != std::string::npos; },
        kWaitMs);
  }
  std::string MetricsFile(const std::string& name) const { return box.Host(kMetricsDir) + "/" + name; }

  testenv::Sandbox box;
  testenv::TempDir forwardedDir, peerDir;
  std::unique_ptr<testenv::ForwardedSyslog> forwarded;
};

// The node exporter, reading only its text-file collector from dir.
class NodeExporter {
 public:
  NodeExporter(const std::string& dir, const std::string& workDir) : port_(testenv::FreeTcpPort()) {
    process_.reset(new testenv::Process(testenv::StartCommand(
        {"prometheus-node-exporter", "--web.listen-address=127.0.0.1:" + std::to_string(port_),
         "--collector.disable-defaults", "--collector.textfile", "--collector.textfile.directory=" + dir},
        workDir)));
  }
  ~NodeExporter() {
    process_->Signal(SIGTERM);
    process_->Wait(10000);
  }
  std::string Scrape() const { return HttpGet(port_, "/metrics"); }
  // Scrapes until cond holds for a scrape; the last scrape.
  std::string ScrapeUntil(const std::function<bool(const std::string&)>& cond) const {
    std::string scrape;
    testenv::WaitUntil(
        [&] {
          scrape = Scrape();
          return cond(scrape);
        },
        kWaitMs);
    return scrape;
  }

 private:
  int port_;
  std::unique_ptr<testenv::Process> process_;
};

// promtool's verdict on a figures file: empty when it passes clean.
std::string PromtoolCheck(const std::string& file, const std::string& workDir) {
  testenv::RunResult r = testenv::RunCommand({"/bin/sh", "-c", "promtool check metrics < \"$1\"", "sh", file}, workDir);
  if (r.status == 0 && r.out.empty() && r.err.empty()) return "";
  return "status " + std::to_string(r.status) + ": " + r.out + r.err;
}

// Records and SEL entries arrive, and the scrapes of the node exporter show
// the two daemons' figures moving with them; promtool accepts both files.
TEST_F(FleetTest, NodeExporterServesBothDaemonsFiguresAsTheyMove) {
  InstallQuorvand(1000000);
  evltest::FakeSel sel(box.root() + "/sel");
  testenv::MakeDirs(sel.dir);
  sel.Save();
  box.SetEnv("FAKE_IPMI_DIR", sel.dir);
  box.WriteFile(std::string(kEvlarchWork) + "/Evlarch.conf",
                "Evlarch\n\tToolPath " + testenv::ProgramPath("fake_ipmitool") +
                    "\n\tInterval 5\n\tCommandWait 500\n\tMetricsDir " + kMetricsDir + "\n");
  NodeExporter exporter(box.Host(kMetricsDir), peerDir.path());

  testenv::Process quorvand = StartQuorvand();
  ASSERT_TRUE(WaitForMonitoring());
  evltest::DaemonProcess evlarch(box, box.Host(kEvlarchWork));
  ASSERT_TRUE(evlarch.Start());

  std::string scrape = exporter.ScrapeUntil([](const std::string& s) {
    return Sample(s, "velmora_quorvand_monitoring") == 1 && Sample(s, "velmora_evlarch_last_pass_timestamp_seconds") > 0;
  });
  ASSERT_EQ(Sample(scrape, "velmora_quorvand_monitoring"), 1) << scrape;
  EXPECT_EQ(Sample(scrape, "node_textfile_scrape_error"), 0);
  EXPECT_EQ(Sample(scrape, "velmora_quorvand_records_copied_total"), 0);
  EXPECT_EQ(Sample(scrape, "velmora_quorvand_watch_interval_seconds"), 1);
  EXPECT_EQ(Sample(scrape, "velmora_evlarch_sel_entries"), 0);
  EXPECT_EQ(Sample(scrape, "velmora_evlarch_sel_size_bytes"), sel.space);
  EXPECT_EQ(Sample(scrape, "velmora_evlarch_interval_seconds"), 5);

  ASSERT_TRUE(forwarded->Send(Messages(0, 4), kTag));
  sel.Load();
  sel.Add(3);
  sel.Save();
  evlarch.Signal(SIGHUP);  // ends the pause
  scrape = exporter.ScrapeUntil([](const std::string& s) {
    return Sample(s, "velmora_quorvand_records_copied_total") == 4 && Sample(s, "velmora_evlarch_entries_archived_total") == 3;
  });
  EXPECT_EQ(Sample(scrape, "velmora_quorvand_records_copied_total"), 4) << scrape;
  EXPECT_GT(Sample(scrape, "velmora_quorvand_copied_bytes_total"), 4 * Message(0).size());
  EXPECT_EQ(Sample(scrape, "velmora_quorvand_behind_bytes"), 0);
  EXPECT_EQ(Sample(scrape, "velmora_evlarch_entries_archived_total"), 3) << scrape;
  EXPECT_EQ(Sample(scrape, "velmora_evlarch_sel_entries"), 3);
  EXPECT_EQ(Sample(scrape, "velmora_evlarch_sel_free_bytes"), sel.space - 3 * 16);
  EXPECT_EQ(Sample(scrape, "velmora_quorvand_failures_total{step=\"output\"}"), 0);

  EXPECT_EQ(PromtoolCheck(MetricsFile("velmora_quorvand.prom"), peerDir.path()), "");
  EXPECT_EQ(PromtoolCheck(MetricsFile("velmora_evlarch.prom"), peerDir.path()), "");

  // A stopped Quorvand leaves figures that say so.
  quorvand.Signal(SIGTERM);
  EXPECT_EQ(quorvand.Wait(kWaitMs).status, 0);
  scrape = exporter.ScrapeUntil([](const std::string& s) { return Sample(s, "velmora_quorvand_monitoring") == 0; });
  EXPECT_EQ(Sample(scrape, "velmora_quorvand_monitoring"), 0);
  EXPECT_EQ(Sample(scrape, "velmora_quorvand_records_copied_total"), 4);
  EXPECT_TRUE(evlarch.Stop());
}

// The example alert rules load, and their unit tests (each alert fires for
// the host that calls for it and stays quiet for a healthy one) pass.
TEST(FleetRules, ExampleAlertRulesPassPromtool) {
  const std::string missing = MissingPeers();
  if (!missing.empty()) GTEST_SKIP() << missing;
  testenv::TempDir dir;
  testenv::RunResult check = testenv::RunCommand(
      {"promtool", "check", "rules", testenv::SourcePath("packaging/examples/velmora-agent.rules.yml")}, dir.path());
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("SUCCESS: 4 rules found"), std::string::npos) << check.out;
  testenv::RunResult test = testenv::RunCommand(
      {"promtool", "test", "rules", testenv::SourcePath("tests/fleet/velmora-agent.rules.test.yml")}, dir.path());
  EXPECT_EQ(test.status, 0) << test.out << test.err;
}

// The example drop-in, its target and file put in, in an rsyslogd of its
// own that takes local syslog on a socket of its directory (in place of
// /dev/log). Returns that rsyslogd.
testenv::Process StartForwarder(const testenv::Sandbox& box, const testenv::TempDir& peerDir, int centralPort) {
  std::string dropIn = testenv::ReadText(testenv::SourcePath("packaging/examples/velmora-fleet-forward.conf"));
  const auto put = [&dropIn](const std::string& from, const std::string& to) {
    const size_t at = dropIn.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) dropIn.replace(at, from.size(), to);
  };
  put("\"/var/opt/velmora/Quorvand/log/vmsyslog_Nolvex\"", "\"" + box.Host(quorvandtest::kOutput) + "\"");
  put("Target=\"syslog.example.net\"", "Target=\"127.0.0.1\"");
  put("Port=\"514\"", "Port=\"" + std::to_string(centralPort) + "\"");
  testenv::WriteText(peerDir / "rsyslog.conf", "global(workDirectory=\"" + peerDir.path() + "\")\n" +
                                                   "module(load=\"imuxsock\" SysSock.Use=\"off\")\n" +
                                                   "input(type=\"imuxsock\" Socket=\"" + peerDir / "log" + "\")\n" +
                                                   dropIn);
  testenv::Process forwarder = testenv::StartCommand(
      {"rsyslogd", "-n", "-f", peerDir / "rsyslog.conf", "-i", peerDir / "rsyslogd.pid"}, peerDir.path());
  EXPECT_TRUE(testenv::WaitUntil([&] { return testenv::PathExists(peerDir / "log"); }, kWaitMs));
  return forwarder;
}

// Hands the entries to the local syslog socket as syslog(3) does: one
// datagram "<PRI>Mmm dd hh:mm:ss IDENT[PID]: TEXT" each.
bool SendAsLocalSyslog(const std::vector<testenv::SyslogEntry>& entries, const std::string& ident,
                       const std::string& socketPath) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
  bool sent = true;
  for (const testenv::SyslogEntry& e : entries) {
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%b %e %T", &local);
    const int pri = (e.priority & LOG_FACMASK) != 0 ? e.priority : e.priority | e.facility;
    const std::string datagram = "<" + std::to_string(pri) + ">" + stamp + " " +
                                 (e.ident.empty() ? ident : e.ident) + "[" + std::to_string(e.pid) + "]: " + e.text;
    sent = sent && sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr) ==
                       static_cast<ssize_t>(datagram.size());
  }
  close(fd);
  return sent;
}

// Every record Quorvand writes reaches the central rsyslogd once and in
// order, also across Quorvand's rotations of its output file.
TEST_F(FleetTest, ForwardingDropInDeliversTheOutputOnceInOrder) {
  InstallQuorvand(2);  // the output rotates at 2000 bytes: every few records
  testenv::TempDir centralDir;
  testenv::ForwardedSyslog central(centralDir.path(), centralDir / "central.log");
  ASSERT_TRUE(central.ok());
  testenv::Process forwarder = StartForwarder(box, peerDir, central.port());

  testenv::Process quorvand = StartQuorvand();
  ASSERT_TRUE(WaitForMonitoring());
  constexpr int kBatches = 4, kPerBatch = 25;
  for (int batch = 0; batch < kBatches; ++batch) {
    ASSERT_TRUE(forwarded->Send(Messages(batch * kPerBatch, kPerBatch), kTag));
    const size_t expected = static_cast<size_t>((batch + 1) * kPerBatch);
    ASSERT_TRUE(testenv::WaitUntil([&] { return central.CountRecords("velmora-quorvand") >= expected; }, kWaitMs))
        << "batch " << batch << ": " << central.CountRecords("velmora-quorvand") << " records arrived";
  }
  usleep(500 * 1000);  // a record sent twice would arrive by now
  EXPECT_EQ(Seqs(central.AllRecords("velmora-quorvand")), Range(0, kBatches * kPerBatch));
  const std::string figures = testenv::ReadText(MetricsFile("velmora_quorvand.prom"));
  EXPECT_GE(Sample(figures, "velmora_quorvand_output_rotations_total"), 2) << figures;

  quorvand.Signal(SIGTERM);
  EXPECT_EQ(quorvand.Wait(kWaitMs).status, 0);
  forwarder.Signal(SIGTERM);
  forwarder.Wait(10000);
}

// A SEL entry Evlarch archives reaches the central rsyslogd decoded, with
// Evlarch's other lines, through the same drop-in.
TEST_F(FleetTest, ForwardingDropInCarriesEvlarchsSelEvents) {
  testenv::TempDir centralDir;
  testenv::ForwardedSyslog central(centralDir.path(), centralDir / "central.log");
  ASSERT_TRUE(central.ok());
  testenv::Process forwarder = StartForwarder(box, peerDir, central.port());
  evltest::FakeSel sel(box.root() + "/sel");
  testenv::MakeDirs(sel.dir);
  sel.Save();
  box.SetEnv("FAKE_IPMI_DIR", sel.dir);
  box.WriteFile(std::string(kEvlarchWork) + "/Evlarch.conf", "Evlarch\n\tToolPath " +
                                                                  testenv::ProgramPath("fake_ipmitool") +
                                                                  "\n\tInterval 5\n\tCommandWait 500\n");
  evltest::DaemonProcess evlarch(box, box.Host(kEvlarchWork));
  ASSERT_TRUE(evlarch.Start());
  ASSERT_TRUE(testenv::WaitUntil([&] { return box.Exists(std::string(kEvlarchWork) + "/Evlarch.inf"); }, kWaitMs));
  sel.Load();
  sel.entries.push_back("4200028b34236b2000040830" "6f01ffff");  // power supply failure detected
  sel.Save();
  evlarch.Signal(SIGHUP);  // ends the pause
  const char kEvent[] = "SEL event: Power Supply Failure detected";
  const auto logged = [&] {
    for (const auto& e : box.Syslog()) {
      if (e.text.find(kEvent) != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(testenv::WaitUntil(logged, kWaitMs));
  EXPECT_TRUE(evlarch.Stop());
  ASSERT_TRUE(SendAsLocalSyslog(box.Syslog(), "Evlarch", peerDir / "log"));
  // Evlarch's records, tagged with the process's ID as syslog(3) tags them.
  const auto records = [&] {
    std::vector<std::string> found;
    for (const std::string& line : testenv::SplitLines(testenv::ReadText(central.file()))) {
      if (line.find(" Evlarch[") != std::string::npos) found.push_back(line);
    }
    return found;
  };
  const size_t lines = box.Syslog().size();  // the start and stop lines too
  ASSERT_TRUE(testenv::WaitUntil([&] { return records().size() >= lines; }, kWaitMs))
      << records().size() << " of " << lines << " arrived";
  size_t events = 0;
  for (const std::string& record : records()) {
    events += record.find(std::string(kEvent) + ", 0, (0), id 0042, 2026-12-17T01:02:03Z, assertion, Power Supply "
                                                "(08h) sensor 30h") != std::string::npos;
  }
  EXPECT_EQ(events, 1u);
  EXPECT_EQ(records().size(), lines);
  forwarder.Signal(SIGTERM);
  forwarder.Wait(10000);
}

}  // namespace
