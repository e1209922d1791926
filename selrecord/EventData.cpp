// selrecord: the fields of event data 2 and 3 of a discrete event.
#include "EventData.h"

#include <cstdio>
#include <string>

#include "EventTables.h"

namespace selrecord {

namespace {

// This value decides two things: OffsetName takes offsets from the sensor type's own table instead
// of a generic one, and AddEventDataFields goes on to the extension bytes.
constexpr uint8_t kSensorSpecificEventType = 0x6F;
constexpr uint8_t kSeverityEventType = 0x07;
// Tested for each half of byte 2 on its own in AddPreviousState, so F1h yields a previous state
// without a severity and FFh yields no field.
constexpr uint8_t kUnspecifiedNibble = 0x0F;

// Event data 1: what bytes 2 and 3 hold.
constexpr uint8_t kByte2Mask = 0xC0;
// 40h and C0h are two values of one two-bit field and share bit 6, so compare after masking with
// kByte2Mask; a plain bit test would take an extension code for a previous state.
constexpr uint8_t kByte2PreviousState = 0x40;
constexpr uint8_t kByte2Extension = 0xC0;
constexpr uint8_t kByte3Mask = 0x30;
constexpr uint8_t kByte3Extension = 0x30;

// The sensor types whose tables give event data 2 and 3 a meaning.
constexpr uint8_t kPhysicalSecurity = 0x05;
// EventTables.cpp uses several of these names for its string tables. Both sets sit in unnamed
// namespaces, so they do not clash.
constexpr uint8_t kPowerSupply = 0x08;
constexpr uint8_t kMemory = 0x0C;
constexpr uint8_t kFirmwareProgress = 0x0F;
constexpr uint8_t kLoggingDisabled = 0x10;
constexpr uint8_t kSystemEvent = 0x12;
constexpr uint8_t kSystemBoot = 0x1D;
constexpr uint8_t kSlotConnector = 0x21;
constexpr uint8_t kWatchdog2 = 0x23;
constexpr uint8_t kManagementHealth = 0x28;
constexpr uint8_t kSessionAudit = 0x2A;
constexpr uint8_t kVersionChange = 0x2B;
constexpr uint8_t kFruState = 0x2C;

// The bytes of one event, as the per-type decoders read them.
struct EventBytes {
  // Already cut down to bits 3-0 of event data 1, so decoders compare it directly.
  uint8_t offset;
  uint8_t data2;
  uint8_t data3;
  // True only for 11b in data 1. Decoders test it before they give data2 a meaning, and
  // data3Extension likewise for data3.
  bool data2Extension;
  bool data3Extension;
};

using Fields = std::vector<Field>;

// The mask keeps the text at two digits and the h, which fits the buffer; 1 gives "01h".
std::string Hex2(unsigned value) {
  char text[8];
  snprintf(text, sizeof text, "%02Xh", value & 0xFFu);
  return text;
}

// "name (xxh)", or "reserved (xxh)" for a code without a name.
std::string Coded(const char* name, unsigned code) {
  // A std::string must not be built from a null pointer, so the lookup's null is replaced first.
  return std::string(name != nullptr ? name : "reserved") + " (" + Hex2(code) + ")";
}

const char* OffsetName(uint8_t sensorType, uint8_t eventType, uint8_t offset) {
  return eventType == kSensorSpecificEventType ? SensorSpecificOffsetName(sensorType, offset)
                                               : GenericOffsetName(eventType, offset);
}

// Data 1 bits 7-6 = 01b: byte 2 holds the previous state (bits 3-0) and the
// severity (bits 7-4), 0Fh each when not given.
void AddPreviousState(uint8_t sensorType, uint8_t eventType, uint8_t data2, Fields* f) {
  // For 21h the previous offset is 1 and the severity 2, "transition to Critical from less severe
  // (02h)".
  const uint8_t previous = data2 & 0x0F, severity = data2 >> 4;
  if (previous != kUnspecifiedNibble) {
    // The previous offset is named from the same table as the event's own offset, so the event
    // type matters here too.
    f->push_back({"previous_state", Coded(OffsetName(sensorType, eventType, previous), previous)});
  }
  if (severity != kUnspecifiedNibble) {
    f->push_back({"severity", Coded(GenericOffsetName(kSeverityEventType, severity), severity)});
  }
}

void AddFirmwareCode(const EventBytes& e, Fields* f) {
  // Without the offset limit, the choice below would read offsets above 02h as progress codes.
  if (!e.data2Extension || e.offset > 0x02) return;
  // The same byte means different things by offset: 01h is missing system memory under offset 00h,
  // but "Memory initialization" under 01h and 02h.
  const char* name = e.offset == 0x00 ? FirmwareErrorName(e.data2) : FirmwareProgressName(e.data2);
  f->push_back({"firmware_code", Coded(name, e.data2)});
}

void AddMemoryModule(uint8_t module, Fields* f) { f->push_back({"memory_module", std::to_string(module)}); }

// The tests on the offset exclude one another, so one event adds at most one field here.
void AddLoggingDisabled(const EventBytes& e, Fields* f) {
  if (e.offset == 0x00 && e.data2Extension) AddMemoryModule(e.data2, f);
  if (e.offset == 0x01 && e.data2Extension) {
    // Byte 3: bit 5 all events of the type, bit 4 assertion, bits 3-0 offset.
    std::string what = "event/reading type " + Hex2(e.data2);
    // With type 07h in byte 2 and 12h in byte 3 this gives "event/reading type 07h, offset 02h
    // assertion". Bit 5 takes precedence: once set, the offset and direction are left out.
    if (e.data3Extension) {
      what += (e.data3 & 0x20u) ? ", all events"
                                : ", offset " + Hex2(e.data3 & 0x0Fu) +
                                      ((e.data3 & 0x10u) ? " assertion" : " deassertion");
    }
    f->push_back({"disabled_events", what});
  }
  // The byte is the percentage itself, so 50h prints as "80%".
  if (e.offset == 0x05 && e.data3Extension) f->push_back({"sel_filled", std::to_string(e.data3) + "%"});
  if (e.offset == 0x06 && e.data2Extension) {
    // Byte 3 bit 7 tells a vendor's processor number from an entity instance.
    const bool vendor = e.data3Extension && (e.data3 & 0x80u);
    f->push_back({"processor", (vendor ? "vendor-specific number " : "entity instance ") + std::to_string(e.data2)});
  }
}

// PEF Action, byte 2: one bit per action, bits 0-5.
std::string PefActions(uint8_t bits) {
  // The position in the array is the bit number, so the order must not change.
  static const char* const kActions[] = {"alert", "power off", "reset", "power cycle", "OEM action",
                                         "diagnostic interrupt (NMI)"};
  std::string text;
  // The array sets the limit, so bits 6 and 7 are ignored: 05h gives "alert, reset" and C0h gives
  // "none".
  for (unsigned i = 0; i < sizeof kActions / sizeof kActions[0]; ++i) {
    if (!(bits & (1u << i))) continue;
    if (!text.empty()) text += ", ";
    text += kActions[i];
  }
  return text.empty() ? "none" : text;
}

void AddSystemEvent(const EventBytes& e, Fields* f) {
  if (!e.data2Extension) return;
  if (e.offset == 0x03) {
    // 31h splits into action 3, "log cleared", and log type 1, "OEM 1".
    f->push_back({"log_action", Coded(AuxLogActionName(e.data2 >> 4), e.data2 >> 4)});
    f->push_back({"log_type", Coded(AuxLogTypeName(e.data2 & 0x0F), e.data2 & 0x0F)});
  } else if (e.offset == 0x04) {
    f->push_back({"pef_actions", PefActions(e.data2)});
  } else if (e.offset == 0x05) {
    // 81h reads as "SDR Timestamp Clock updated (01h), second of pair"; bits 6-4 are dropped.
    const char* pair = (e.data2 & 0x80u) ? ", second of pair" : ", first of pair";
    f->push_back({"clock", Coded(ClockTypeName(e.data2 & 0x0F), e.data2 & 0x0F) + pair});
  }
}

void AddSystemRestart(const EventBytes& e, Fields* f) {
  if (e.offset != 0x07) return;
  if (e.data2Extension) f->push_back({"restart_cause", Coded(RestartCauseName(e.data2 & 0x0F), e.data2 & 0x0F)});
  if (e.data3Extension) f->push_back({"channel", std::to_string(e.data3)});
}

void AddSlot(const EventBytes& e, Fields* f) {
  // Bit 7 is not part of the type and must be masked off before the lookup: 89h gives "PCI Express
  // (09h)".
  if (e.data2Extension) f->push_back({"slot_type", Coded(SlotTypeName(e.data2 & 0x7F), e.data2 & 0x7F)});
  if (e.data3Extension) f->push_back({"slot", std::to_string(e.data3)});
}

void AddWatchdog(const EventBytes& e, Fields* f) {
  if (!e.data2Extension) return;
  // 24h gives interrupt "NMI (02h)" and timer use "SMS/OS (04h)".
  f->push_back({"interrupt", Coded(WatchdogInterruptName(e.data2 >> 4), e.data2 >> 4)});
  f->push_back({"timer_use", Coded(WatchdogTimerUseName(e.data2 & 0x0F), e.data2 & 0x0F)});
}

// FRU failure: byte 2 bit 7 a logical FRU device (byte 3 its FRU device ID)
// or not (byte 3 bits 7-1 its 7-bit slave address), bits 4-3 the LUN and
// bits 2-0 the private bus.
std::string FruDevice(const EventBytes& e) {
  const bool logical = e.data2 & 0x80u;
  std::string text = logical ? "logical FRU device" : "FRU device";
  if (e.data3Extension) {
    // The shift drops bit 0 to leave the 7-bit address, so A0h is shown as 50h. A logical device's
    // ID is used whole.
    text += logical ? " ID " + Hex2(e.data3) : " at slave address " + Hex2(e.data3 >> 1);
  }
  // 9Bh is a logical device with LUN 3 on private bus 3.
  return text + ", LUN " + std::to_string((e.data2 >> 3) & 3u) + ", private bus " + std::to_string(e.data2 & 7u);
}

void AddManagementHealth(const EventBytes& e, Fields* f) {
  if (!e.data2Extension) return;
  // Byte 2 is a sensor number for these two offsets but packed device bits for 05h, so the offset
  // must pick the reading.
  if (e.offset == 0x00 || e.offset == 0x04) f->push_back({"affected_sensor", Hex2(e.data2)});
  if (e.offset == 0x05) f->push_back({"fru_device", FruDevice(e)});
}

void AddSession(const EventBytes& e, Fields* f) {
  if (e.data2Extension) {
    // Only bits 5-0 hold the user, and 0 stands for no user given rather than user 0.
    const unsigned user = e.data2 & 0x3Fu;
    f->push_back({"user_id", user == 0 ? "unspecified" : std::to_string(user)});
  }
  if (!e.data3Extension) return;
  if (e.offset == 0x01) {
    // Two bits cannot exceed 3, and the table has four names, so "reserved" cannot appear. 21h at
    // offset 01h means a timeout on channel 1.
    const unsigned cause = (e.data3 >> 4) & 3u;
    f->push_back({"deactivation_cause", Coded(DeactivationCauseName(static_cast<uint8_t>(cause)), cause)});
  }
  f->push_back({"channel", std::to_string(e.data3 & 0x0Fu)});
}

void AddFruState(const EventBytes& e, Fields* f) {
  if (!e.data2Extension) return;
  // This previous state comes from the extension code. Bits 7-6 of data 1 cannot be 01b and 11b at
  // once, so AddPreviousState has not added the same field already. 14h means previously active,
  // with the change commanded by external software.
  const uint8_t previous = e.data2 & 0x0F;
  f->push_back({"previous_state", Coded(SensorSpecificOffsetName(kFruState, previous), previous)});
  f->push_back({"cause", Coded(FruStateCauseName(e.data2 >> 4), e.data2 >> 4)});
}

void AddSensorSpecific(uint8_t sensorType, const EventBytes& e, Fields* f) {
  switch (sensorType) {
    case kPhysicalSecurity:
      if (e.offset == 0x04 && e.data2Extension) f->push_back({"network_controller", std::to_string(e.data2)});
      break;
    case kPowerSupply:
      if (e.offset == 0x06 && e.data3Extension) {
        f->push_back({"error_type", Coded(PowerSupplyErrorName(e.data3 & 0x0F), e.data3 & 0x0F)});
      }
      break;
    case kMemory:
      // No offset test here: any memory event with an extension in byte 3 names its module.
      if (e.data3Extension) AddMemoryModule(e.data3, f);
      break;
    case kFirmwareProgress: AddFirmwareCode(e, f); break;
    case kLoggingDisabled: AddLoggingDisabled(e, f); break;
    case kSystemEvent: AddSystemEvent(e, f); break;
    case kSystemBoot: AddSystemRestart(e, f); break;
    case kSlotConnector: AddSlot(e, f); break;
    case kWatchdog2: AddWatchdog(e, f); break;
    case kManagementHealth: AddManagementHealth(e, f); break;
    case kSessionAudit: AddSession(e, f); break;
    case kVersionChange:
      if (e.data2Extension) f->push_back({"version_change", Coded(VersionChangeTypeName(e.data2), e.data2)});
      break;
    case kFruState: AddFruState(e, f); break;
    default: break;
  }
}

}  // namespace

void AddEventDataFields(uint8_t sensorType, uint8_t eventType, const uint8_t (&data)[3], Fields* fields) {
  // This comes before the event type test because generic events can carry a previous state as
  // well.
  if ((data[0] & kByte2Mask) == kByte2PreviousState) AddPreviousState(sensorType, eventType, data[1], fields);
  if (eventType != kSensorSpecificEventType) return;
  // The cast is needed because & yields an int, which brace initialization will not narrow to
  // uint8_t.
  const EventBytes e{static_cast<uint8_t>(data[0] & 0x0F), data[1], data[2], (data[0] & kByte2Mask) == kByte2Extension,
                     (data[0] & kByte3Mask) == kByte3Extension};
  AddSensorSpecific(sensorType, e, fields);
}

}  // namespace selrecord
