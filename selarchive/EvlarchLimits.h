// Evlarch, the SEL archiving daemon: every size, limit, default and time-out
// of the daemon in one place, with its unit. Failure codes stay with the
// operation that returns them (see each unit's header).
#ifndef EVLARCH_LIMITS_H
#define EVLARCH_LIMITS_H

#include <cstddef>
#include <cstdint>

namespace evlarch {

// Version text and identity.
constexpr const char kVersion[] = "01-03-01";
constexpr const char kClassName[] = "Evlarch";

// Text buffers (bytes, terminator included).
constexpr size_t kPathBytes = 256;        // names and paths, the tool path
constexpr size_t kMsgBufBytes = 100;      // formatted detail of one diagnostic line
constexpr size_t kPrefLineBytes = 256;    // one piece of a preferences file line
constexpr size_t kPrefTextChars = 250;    // longest tag name or value
constexpr int kPrefMaxTags = 10;          // tags kept per class
constexpr size_t kDefaultPrefBytes = 256; // the default preferences text
constexpr size_t kToolOutputBytes = 256;  // tool output kept for parsing

// Defaults of the settings and the ranges the preferences file may set.
constexpr unsigned kStartOutputLevel = 4;
constexpr int kMinOutputLevel = 1, kMaxOutputLevel = 7;
constexpr int kDefaultIntervalSec = 15;
constexpr int kMinIntervalSec = 5, kMaxIntervalSec = 60;
constexpr int kDefaultCommandRetry = 3;  // attempts per pass; 0: no limit
constexpr int kDefaultCommandWaitMs = 1000;
constexpr int kMinCommandWaitMs = 500, kMaxCommandWaitMs = 60000;
constexpr const char kDefaultToolPath[] = "/usr/bin/ipmitool";

// Fixed policy.
constexpr unsigned kMaxSelSpacePercent = 80;  // erase above this fill ratio
constexpr unsigned kMaxClearRecords = 500;    // erase above this entry count
constexpr unsigned kMaxSelRecord = 10239;     // highest archive slot number
constexpr int kSelClearCount = 5;             // progress polls after the erase request
// Entries one cycle reads at most: the record-ID space. A BMC whose chain of
// next record IDs never reaches FFFFh cannot hold a cycle for ever.
constexpr size_t kMaxEntriesPerCycle = 0xFFFE;
// Before an erase the SEL is read again under a fresh reservation; entries
// that arrived meanwhile are archived and the SEL read again, this many
// times at most before the erase waits for the next cycle.
constexpr int kEraseRechecks = 3;
// Lines of archived SEL entries one pass writes at most; a first start on
// a full SEL or a storm of events logs the rest as one count.
constexpr unsigned kMaxEventLinesPerPass = 50;

// Waits.
constexpr int kTickMs = 100;  // one step of every wait between attempts
// A tool run that has not ended after this long is killed and fails.
constexpr int kToolTimeoutSec = 60;
constexpr long kToolPollMs = 10;  // how often the end of a tool run is checked
// After a stop request, a running tool has this long to end before it is
// killed (milliseconds).
constexpr int64_t kToolStopGraceMs = 1500;

// Files, relative to the working directory the daemon was started in.
constexpr const char kPreferencePath[] = "Evlarch.conf";
// Where an unusable preferences file is kept when the defaults replace it.
constexpr const char kUnusablePreferencePath[] = "Evlarch.conf.bad";
constexpr const char kWorkFileName[] = "Evlarch.inf";
constexpr const char kSelFileName[] = "ipmi_sel.log";
constexpr const char kTempSuffix[] = ".tmp";
// Held (flock) by the running instance; refuses a second one.
constexpr const char kLockFileName[] = "Evlarch.lock";

// SEL and archive layout.
constexpr size_t kSelRecordBytes = 16;
constexpr size_t kDeviceInfoBytes = 48;
constexpr size_t kLegacyDeviceInfoBytes = 32;
constexpr size_t kArchiveHeaderBytes = 6;  // "%4.4X\r\n"
constexpr size_t kArchiveLineBytes = 39;   // "%4.4X:" + 32 hex digits + "\r\n"
constexpr uint16_t kNoRecordId = 0xFFFF;   // "no starting point" and "after the last entry"
constexpr uint16_t kFirstRecordId = 0x0000;
constexpr unsigned kSelEntryUseBytes = 16;  // SEL space counted per entry
// Record types from here on (OEM, not timestamped) carry no time stamp in
// bytes 3-6.
constexpr uint8_t kFirstUnstampedRecordType = 0xE0;

// IPMI request bytes.
constexpr uint8_t kNetFnStorageLun0 = 0x28;
constexpr uint8_t kCmdGetSelInfo = 0x40;
constexpr uint8_t kCmdReserveSel = 0x42;
constexpr uint8_t kCmdGetSelEntry = 0x43;
constexpr uint8_t kCmdClearSel = 0x47;
constexpr uint8_t kClearStart = 0xAA;
constexpr uint8_t kClearStatus = 0x00;
constexpr uint8_t kCompletionInvalidCommand = 0xC1;  // Reserve SEL not supported after all
constexpr size_t kRequestDataBytes = 6;
// Get SEL Info: the operation support byte, and its overflow flag (events
// were dropped for want of space).
constexpr size_t kSelInfoSupportByte = 13;
constexpr uint8_t kSelOverflowBit = 0x80;
constexpr size_t kResponseBytes = 18;

}  // namespace evlarch

#endif
