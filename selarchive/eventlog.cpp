// Evlarch: the archived SEL entries as system-log lines, and their priority.
#include "eventlog.h"

#include <syslog.h>

#include "diag.h"
#include "settings.h"

namespace {

constexpr uint8_t kThresholdType = 0x01;
constexpr uint8_t kSeverityType = 0x07;
constexpr uint8_t kRedundancyType = 0x0B;
constexpr uint8_t kSensorSpecificType = 0x6F;

// Threshold offsets: 00h-01h and 06h-07h non-critical, 02h-03h and 08h-09h
// critical, 04h-05h and 0Ah-0Bh non-recoverable.
int thresholdPriority(uint8_t offset) {
  switch (offset) {
    case 0x02: case 0x03: case 0x08: case 0x09: return LOG_ERR;
    case 0x04: case 0x05: case 0x0A: case 0x0B: return LOG_CRIT;
    default: return LOG_WARNING;
  }
}

// Severity offsets: 00h to OK, 01h/04h to non-critical, 02h/05h to
// critical, 03h/06h to non-recoverable, 07h monitor, 08h informational.
int severityPriority(uint8_t offset) {
  switch (offset) {
    case 0x02: case 0x05: return LOG_ERR;
    case 0x03: case 0x06: return LOG_CRIT;
    case 0x01: case 0x04: return LOG_WARNING;
    default: return LOG_NOTICE;
  }
}

// Redundancy offsets: 00h fully redundant, 01h redundancy lost.
int redundancyPriority(uint8_t offset) {
  if (offset == 0x00) return LOG_NOTICE;
  return offset == 0x01 ? LOG_ERR : LOG_WARNING;
}

// Sensor-specific offsets whose assertion is not a warning. Bit n of a mask
// stands for offset n.
struct OffsetPriorities {
  uint8_t sensorType;
  uint16_t crit;
  uint16_t err;
  uint16_t notice;  // every offset of the type when 0xFFFF
};

constexpr uint16_t bit(unsigned offset) { return static_cast<uint16_t>(1u << offset); }
constexpr uint16_t kAll = 0xFFFF;

const OffsetPriorities kSensorSpecific[] = {
    // Processor: IERR, FRB1-3, configuration error, uncorrectable errors;
    // thermal trip; presence.
    {0x07, bit(0x01), bit(0x00) | bit(0x02) | bit(0x03) | bit(0x04) | bit(0x05) | bit(0x06) | bit(0x0B),
     bit(0x07)},
    // Power Supply: failure, input lost, configuration error; presence, inactive.
    {0x08, 0, bit(0x01) | bit(0x03) | bit(0x04) | bit(0x06), bit(0x00) | bit(0x07)},
    // Power Unit: AC lost, soft power control failure, failure; power off, cycle.
    {0x09, 0, bit(0x04) | bit(0x05) | bit(0x06), bit(0x00) | bit(0x01)},
    // Memory: critical overtemperature; uncorrectable ECC, parity, scrub
    // failed, configuration error; presence, spare.
    {0x0C, bit(0x0A), bit(0x01) | bit(0x02) | bit(0x03) | bit(0x07), bit(0x06) | bit(0x08)},
    // Drive Slot: fault, in a critical or failed array, rebuild aborted;
    // presence, hot spare, consistency check, rebuild.
    {0x0D, 0, bit(0x01) | bit(0x05) | bit(0x06) | bit(0x08), bit(0x00) | bit(0x03) | bit(0x04) | bit(0x07)},
    // System Firmware Progress: error, hang; progress.
    {0x0F, 0, bit(0x00) | bit(0x01), bit(0x02)},
    // Event Logging Disabled: log area reset or cleared.
    {0x10, 0, 0, bit(0x02)},
    // System Event: undetermined hardware failure; reconfigured, boot,
    // auxiliary log entry, PEF action, clock synch.
    {0x12, 0, bit(0x02), bit(0x00) | bit(0x01) | bit(0x03) | bit(0x04) | bit(0x05)},
    // Critical Interrupt: fatal NMI, bus fatal error; bus timeout, I/O
    // channel check, PCI PERR and SERR, fail-safe timeout, bus uncorrectable.
    {0x13, bit(0x09) | bit(0x0A), bit(0x01) | bit(0x02) | bit(0x04) | bit(0x05) | bit(0x06) | bit(0x08), 0},
    {0x14, 0, 0, kAll},                   // Button / Switch
    {0x19, bit(0x01), bit(0x00), 0},      // Chip Set: thermal trip; soft power control failure
    {0x1B, 0, bit(0x01), bit(0x00)},      // Cable / Interconnect: configuration error; connected
    {0x1D, 0, 0, kAll},                   // System Boot / Restart Initiated
    {0x1E, 0, bit(0x00) | bit(0x03), 0},  // Boot Error: no bootable media, invalid boot sector
    {0x1F, 0, 0, kAll},                   // OS Boot
    // OS Stop / Shutdown: critical stop at load or run time; graceful stop
    // and shutdown.
    {0x20, bit(0x00) | bit(0x01), 0, bit(0x02) | bit(0x03) | bit(0x04)},
    // Slot / Connector: fault; identify, installed, ready, power off,
    // removal request, interlock, spare.
    {0x21, 0, bit(0x00), kAll & ~(bit(0x00) | bit(0x08))},
    {0x22, 0, 0, kAll},                            // System ACPI Power State
    {0x23, 0, bit(0x01) | bit(0x02) | bit(0x03), 0},  // Watchdog 2: reset, power down, power cycle
    {0x25, 0, 0, bit(0x00)},                       // Entity Presence: present
    // Management Subsystem Health: controller unavailable, sensor or FRU failure.
    {0x28, 0, bit(0x03) | bit(0x04) | bit(0x05), 0},
    {0x29, 0, bit(0x01), bit(0x02)},  // Battery: failed; presence
    {0x2A, 0, 0, kAll},               // Session Audit
    // Version Change: incompatibility, invalid version; change, success.
    {0x2B, 0, bit(0x02) | bit(0x03) | bit(0x04) | bit(0x05), bit(0x00) | bit(0x01) | bit(0x06) | bit(0x07)},
    {0x2C, 0, 0, kAll},  // FRU State
};

int sensorSpecificPriority(uint8_t sensorType, uint8_t offset) {
  for (const OffsetPriorities& p : kSensorSpecific) {
    if (p.sensorType != sensorType) continue;
    if (p.crit & bit(offset)) return LOG_CRIT;
    if (p.err & bit(offset)) return LOG_ERR;
    if (p.notice & bit(offset)) return LOG_NOTICE;
    break;
  }
  return LOG_WARNING;
}

// The event's name: the decoder's description, else what kind of record or
// event it is.
std::string eventName(const selrecord::DecodedRecord& r) {
  std::string name = r.Get("description");
  if (!name.empty()) return name;
  if (r.codes.systemEvent) return "event type " + r.Get("event_type");
  return r.Get("type");
}

void appendPart(std::string* detail, const std::string& part) {
  if (part.empty()) return;
  if (!detail->empty()) *detail += ", ";
  *detail += part;
}

// Lines left in this pass, and entries archived without a line.
unsigned gLinesLeft = evlarch::kMaxEventLinesPerPass;
unsigned gUnlogged = 0;

}  // namespace

int eventPriority(const selrecord::DecodedRecord& r) {
  if (r.agentEvent) return LOG_NOTICE;  // Quorvand reports the cause itself
  if (!r.codes.systemEvent) return r.complete ? LOG_NOTICE : LOG_WARNING;
  if (r.codes.deassertion) return LOG_INFO;
  switch (r.codes.eventType) {
    case kThresholdType: return thresholdPriority(r.codes.offset);
    case kSeverityType: return severityPriority(r.codes.offset);
    case kRedundancyType: return redundancyPriority(r.codes.offset);
    case kSensorSpecificType: return sensorSpecificPriority(r.codes.sensorType, r.codes.offset);
    default: return LOG_WARNING;
  }
}

EventLine eventLine(const uint8_t (&bytes)[evlarch::kSelRecordBytes]) {
  const selrecord::DecodedRecord r = selrecord::DecodeRecord(bytes);
  EventLine line{eventPriority(r), "SEL event: " + eventName(r), ""};
  // A record the decoder can't name is told by its bytes.
  if (!r.complete || r.Get("description").empty()) {
    line.message += ", raw " + selrecord::HexBytes(bytes, evlarch::kSelRecordBytes);
  }
  appendPart(&line.detail, "id " + r.Get("id"));
  appendPart(&line.detail, r.Get("time"));
  appendPart(&line.detail, r.Get("direction"));
  if (r.codes.systemEvent) appendPart(&line.detail, r.Get("sensor_type") + " sensor " + r.Get("sensor"));
  if (!r.Get("manufacturer").empty()) appendPart(&line.detail, "manufacturer " + r.Get("manufacturer"));
  return line;
}

void beginEventLines() {
  gLinesLeft = evlarch::kMaxEventLinesPerPass;
  gUnlogged = 0;
}

void logArchivedEntry(const uint8_t (&bytes)[evlarch::kSelRecordBytes]) {
  if (!gEventLines) return;
  if (gLinesLeft == 0) {
    ++gUnlogged;
    return;
  }
  --gLinesLeft;
  const EventLine line = eventLine(bytes);
  DPEvent(line.priority, "getNewSel()", line.message.c_str(), 0, "%s", line.detail.c_str());
}

void endEventLines() {
  if (gUnlogged == 0) return;
  DPProgress("getNewSel()", "SEL entries archived without a line.", 0, "%u more; selview lists them",
             gUnlogged);
  gUnlogged = 0;
}
