// Writes a synthetic ESXi vmkernel.log of about the given size to standard
// output, for the Calvetor benchmark: ISO stamps with milliseconds and zone
// letter, "cpuN:NNNN)" prefixes, messages of varied length, continuation
// lines without a stamp and, now and then, a line of several kilobytes.
//   gen_vmkernel_log MEGABYTES > vmkernel.log
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

// Adjacent literals without a comma between them join into one message, so the WARNING,
// ScsiDeviceIO and HBX entries each span two source lines. The picking code takes the count from
// sizeof, so entries can be added freely.
const char* const kMessages[] = {
    "Loading module vmkusb ...",
    "WARNING: NMP: nmp_DeviceRequestFastDeviceProbe:237: NMP device \"naa.600508b1001c4d41\" state in doubt; "
    "requested fast path state update...",
    "ScsiDeviceIO: 2311: Cmd(0x412440c3a2c0) 0x1a, CmdSN 0x5 from world 0 to dev \"mpx.vmhba32:C0:T0:L0\" "
    "failed H:0x0 D:0x2 P:0x0 Valid sense data: 0x5 0x24 0x0.",
    "NetPort: 1632: disabled port 0x2000004",
    "Net: 1652: connected vmk0 eth0 to Management Network, portID 0x2000003",
    "VSCSIFs: 1488: handle 8194(vscsi0:0):Invalid Opcode (0x85) from (vmm0:vm-01)",
    "FS3Misc: 1759: Long VMFS rsv time on 'datastore1' (held for 251 msecs). # R: 1, # W: 1 bytesXfer: 2 sectors",
    "Tcpip_Vmk: 1059: arpresolve: can't allocate llinfo for 10.0.0.1 on vmk1",
    "<3>ata2.00: bad CDB len=16, scsi_op=0x9e, max=12",
    "World: vm 34051: 1424: Starting world vmm0:vm-01 of type 8",
    "Sched: vm 34051: 6282: Adding world 'vmm0:vm-01', group 'host/user', cpu: shares=-3 min=0 minLimit=-1 max=-1",
    "HBX: 270: Reclaimed heartbeat for volume 4f5c1e3a-9f2c7b10-7c5e-0025b500001a (datastore1): [Timeout] "
    "Offset 3735552",
    "Uplink: 7232: Setting speed/duplex to (0 AUTO) on vmnic0.",
};

// The index that picks from this table is drawn with a literal 4, so that number must change along
// with the entries.
const char* const kContinuations[] = {
    "    0x41220789bd80:[0x41802ea7c1a5]PanicvPanicInt@vmkernel#nover+0x37c stack: 0x41220789bda8",
    "\tbacktrace: frame 3 of 12",
    "  --> continued: path vmhba2:C0:T1:L4 is now standby",
    "VMB: 61: mbMagic: 2badb002, mbInfo 0x101b84",
};

}  // namespace

// Builds one line per pass until the byte count reaches the target, so the output can run over by
// part of the last line. Text that atoll can't read as a number gives a target of 0 and no output.
int main(int argc, char* argv[]) {
  const long long megabytes = argc > 1 ? std::atoll(argv[1]) : 256;
  const long long target = megabytes * 1024 * 1024;
  // The constant seed makes repeated runs of one build draw the same sequence.
  std::mt19937 random(20120305);
  std::string line;
  long long written = 0;
  long long second = 0;
  for (long long n = 0; written < target; ++n) {
    line.clear();
    // First true at n = 36, so the log never opens with a continuation; the clock stands still on
    // these passes.
    if (n % 37 == 36) {
      line = kContinuations[random() % 4];
    } else {
      char stamp[64];
      // Steps of 0, 1 or 2 seconds let neighbouring records share a second.
      second += random() % 3;
      // Every month has 28 days here, so no date is invalid: second 2419200 gives day 1 of month
      // 2. After 336 days the date returns to January 1 of the same year.
      const int day = 1 + static_cast<int>(second / 86400 % 28);
      const int month = 1 + static_cast<int>(second / (86400 * 28) % 12);
      std::snprintf(stamp, sizeof stamp, "2012-%02d-%02dT%02d:%02d:%02d.%03dZ cpu%d:%d)", month, day,
                    static_cast<int>(second / 3600 % 24), static_cast<int>(second / 60 % 60),
                    static_cast<int>(second % 60), static_cast<int>(random() % 1000),
                    static_cast<int>(random() % 16), 2048 + static_cast<int>(random() % 40000));
      line = stamp;
      line += kMessages[random() % (sizeof kMessages / sizeof kMessages[0])];
      if (random() % 4 == 0) line += " extra detail " + std::to_string(random() % 100000);
      if (n % 50000 == 49999) {  // a dump of several kilobytes on one line
        // Each piece adds 15 characters while k falls by 16, so k = 4000 appends 250 pieces, or
        // 3750 characters.
        for (int k = 4000 + static_cast<int>(random() % 6000); k > 0; k -= 16) line += " 0x00ff00ff00ff";
      }
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    written += static_cast<long long>(line.size());
  }
  return 0;
}
