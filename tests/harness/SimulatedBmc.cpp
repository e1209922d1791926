// Test harness: a simulated BMC on loopback.
#include "SimulatedBmc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testenv {

namespace {

// FreePort releases its port before ipmi_sim binds it, so another process can take it in between;
// a further attempt asks for a new port.
constexpr int kStartAttempts = 3;
constexpr int kReadyTimeoutMs = 20000;

// User 2's name and password must equal kUser and kPassword, which IpmitoolCommand passes, or the
// readiness poll in StartOn never succeeds.
std::string LanConf(int port) {
  return "name \"agenttest\"\n"
         "set_working_mc 0x20\n"
         "  startlan 1\n"
         "    addr 127.0.0.1 " + std::to_string(port) + "\n"
         "    priv_limit admin\n"
         "    allowed_auths_callback none md2 md5 straight\n"
         "    allowed_auths_user none md2 md5 straight\n"
         "    allowed_auths_operator none md2 md5 straight\n"
         "    allowed_auths_admin none md2 md5 straight\n"
         "    guid a123456789abcdefa123456789abcdef\n"
         "  endlan\n"
         "  user 2 true \"admin\" \"pass\" admin 10 none md2 md5 straight\n";
}

// The BMC with a SEL of selEntries entries; a full SEL refuses new entries
// and sets its overflow flag until it is cleared.
std::string BmcEmu(int selEntries) {
  return "mc_setbmc 0x20\n"
         "mc_add 0x20 0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02 persist_sdr\n"
         "sel_enable 0x20 " + std::to_string(selEntries) + " 0x0a\n"
         "mc_enable 0x20\n";
}

}  // namespace

namespace {

// A port of 127.0.0.1 of the given socket type that was free a moment ago.
int FreePort(int type) {
  int fd = socket(AF_INET, type, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  // The port in addr is still 0 here, so the kernel picks a free one, and getsockname reads it
  // back. If either call fails, port stays 0, which callers take as none.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

}  // namespace

int FreeUdpPort() { return FreePort(SOCK_DGRAM); }
int FreeTcpPort() { return FreePort(SOCK_STREAM); }

SimulatedBmc::SimulatedBmc(const std::string& dir, int selEntries) : dir_(dir), selEntries_(selEntries) {
  // Stops at the first success; after three failures ok_ stays false, and a simulator left from
  // the last attempt is ended by the destructor.
  for (int attempt = 0; attempt < kStartAttempts && !ok_; ++attempt) ok_ = StartOn(FreeUdpPort());
}

SimulatedBmc::~SimulatedBmc() { Stop(); }

bool SimulatedBmc::StartOn(int port) {
  // A failed attempt can leave its simulator running, so it is ended before the configuration
  // files are rewritten.
  Stop();
  if (port == 0) return false;
  // Must be set before the poll below, since IpmitoolCommand reads it.
  port_ = port;
  // Named by port, so a retry on another port doesn't pick up state from the attempt before.
  const std::string state = dir_ + "/bmc-state." + std::to_string(port);
  MakeDirs(state);
  WriteText(dir_ + "/lan.conf", LanConf(port));
  WriteText(dir_ + "/bmc.emu", BmcEmu(selEntries_));
  sim_.reset(new Process(StartCommand(
      {"ipmi_sim", "-c", dir_ + "/lan.conf", "-f", dir_ + "/bmc.emu", "-s", state, "-n"}, dir_)));
  // Ready once it answers Get Device ID.
  return WaitUntil([this] { return sim_->Running() && Ipmitool({"raw", "0x06", "0x01"}, 5000).status == 0; },
                   kReadyTimeoutMs);
}

void SimulatedBmc::Stop() {
  if (!sim_) return;
  sim_->Signal(SIGTERM);
  // Reaps the process, killing its group if SIGTERM hasn't ended it within 5 seconds.
  sim_->Wait(5000);
  sim_.reset();
}

std::vector<std::string> SimulatedBmc::IpmitoolCommand() const {
  return {"ipmitool", "-I", "lanplus", "-H", "127.0.0.1", "-p", std::to_string(port_), "-U", kUser, "-P", kPassword,
          "-C", "3"};
}

RunResult SimulatedBmc::Ipmitool(const std::vector<std::string>& args, int timeoutMs) const {
  std::vector<std::string> argv = IpmitoolCommand();
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv, dir_, timeoutMs);
}

void SimulatedBmc::WriteIpmitoolWrapper(const std::string& path) const {
  std::string line = "exec /usr/bin/ipmitool";
  // Starts at 1 because element 0, the bare "ipmitool", is replaced by the absolute path; a
  // wrapper found under that name on PATH would otherwise call itself. The options are joined
  // unquoted, so none may hold spaces or shell characters.
  for (size_t i = 1; i < IpmitoolCommand().size(); ++i) line += " " + IpmitoolCommand()[i];
  WriteText(path, "#!/bin/sh\n" + line + " \"$@\"\n", 0755);
}

}  // namespace testenv
