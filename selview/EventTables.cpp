// selview: the names of SEL event codes.
#include "EventTables.h"

#include <cstddef>

namespace selview {

namespace {

// Maps numeric event codes to fixed English names. Each table is an array indexed by the code
// itself, and Pick takes the length from the array type, so an index past the end gives nullptr
// and no separate count has to be kept. The lookup functions for offsets choose a table by a
// switch on the type and hand the offset to Pick. A nullptr entry, a short table and an unlisted
// type all look the same to the caller. The names are string literals, so the returned pointers
// stay valid and are not to be freed.
template <size_t N>
const char* Pick(const char* const (&names)[N], uint8_t index) {
  return index < N ? names[index] : nullptr;
}

// The position is the sensor type, from 01h Temperature to 2Ch FRU State. A row added or dropped
// in the middle renames the types after it, while the case labels in SensorSpecificOffsetName
// would keep the old codes.
const char* const kSensorTypes[] = {
    nullptr,  // 00h reserved
    "Temperature",
    "Voltage",
    "Current",
    "Fan",
    "Physical Security",
    "Platform Security Violation Attempt",
    "Processor",
    "Power Supply",
    "Power Unit",
    "Cooling Device",
    "Other Units-based Sensor",
    "Memory",
    "Drive Slot (Bay)",
    "POST Memory Resize",
    "System Firmware Progress",
    "Event Logging Disabled",
    "Watchdog 1",
    "System Event",
    "Critical Interrupt",
    "Button / Switch",
    "Module / Board",
    "Microcontroller / Coprocessor",
    "Add-in Card",
    "Chassis",
    "Chip Set",
    "Other FRU",
    "Cable / Interconnect",
    "Terminator",
    "System Boot / Restart Initiated",
    "Boot Error",
    "Base OS Boot / Installation Status",
    "OS Stop / Shutdown",
    "Slot / Connector",
    "System ACPI Power State",
    "Watchdog 2",
    "Platform Alert",
    "Entity Presence",
    "Monitor ASIC / IC",
    "LAN",
    "Management Subsystem Health",
    "Battery",
    "Session Audit",
    "Version Change",
    "FRU State",
};

// Generic event/reading types 01h-0Ch, by offset.
const char* const kThreshold[] = {
    "Lower Non-critical going low",    "Lower Non-critical going high", "Lower Critical going low",
    "Lower Critical going high",       "Lower Non-recoverable going low", "Lower Non-recoverable going high",
    "Upper Non-critical going low",    "Upper Non-critical going high", "Upper Critical going low",
    "Upper Critical going high",       "Upper Non-recoverable going low", "Upper Non-recoverable going high",
};
// Offsets 0 to 2 have names; offset 3 gives nullptr, and the record is then described as "offset
// 03h" with its raw bytes added.
const char* const kUsageState[] = {"Transition to Idle", "Transition to Active", "Transition to Busy"};
// The name belongs to the offset alone. A deassertion event with offset 1 still prints "State
// Asserted", so it has to be read together with the direction field.
const char* const kDigitalState[] = {"State Deasserted", "State Asserted"};
const char* const kPredictiveFailure[] = {"Predictive Failure deasserted", "Predictive Failure asserted"};
const char* const kLimit[] = {"Limit Not Exceeded", "Limit Exceeded"};
const char* const kPerformance[] = {"Performance Met", "Performance Lags"};
// The same end state occurs at two offsets, told apart by where the sensor came from: offset 1 is
// Non-Critical reached from OK, offset 4 Non-Critical reached from something more severe.
const char* const kSeverity[] = {
    "transition to OK",
    "transition to Non-Critical from OK",
    "transition to Critical from less severe",
    "transition to Non-recoverable from less severe",
    "transition to Non-Critical from more severe",
    "transition to Critical from Non-recoverable",
    "transition to Non-recoverable",
    "Monitor",
    "Informational",
};
const char* const kPresence[] = {"Device Removed / Device Absent", "Device Inserted / Device Present"};
const char* const kEnabled[] = {"Device Disabled", "Device Enabled"};
// Read row by row, three to a row: offset 3 is On Line, offset 6 is Degraded and offset 8 is
// Install Error.
const char* const kAvailability[] = {
    "transition to Running",  "transition to In Test",  "transition to Power Off",
    "transition to On Line",  "transition to Off Line", "transition to Off Duty",
    "transition to Degraded", "transition to Power Save", "Install Error",
};
// Offsets 3 and 4 both mean sufficient resources without redundancy and differ only in the state
// before, so their long names must stay distinct.
const char* const kRedundancy[] = {
    "Fully Redundant",
    "Redundancy Lost",
    "Redundancy Degraded",
    "Non-redundant: Sufficient Resources from Redundant",
    "Non-redundant: Sufficient Resources from Insufficient Resources",
    "Non-redundant: Insufficient Resources",
    "Redundancy Degraded from Fully Redundant",
    "Redundancy Degraded from Non-redundant",
};
// The offset equals the number in the D-state name, 0 for D0 up to 3 for D3.
const char* const kAcpiDeviceState[] = {"D0 Power State", "D1 Power State", "D2 Power State", "D3 Power State"};

// Sensor-specific offsets, by sensor type.
const char* const kPhysicalSecurity[] = {
    "General Chassis Intrusion", "Drive Bay intrusion", "I/O Card area intrusion", "Processor area intrusion",
    "LAN Leash Lost (system is unplugged from LAN)", "Unauthorized dock", "FAN area intrusion",
};
// Thirteen names, offsets 0 to 0Ch; the offset comes from the low four bits of event data 1, so
// 0Dh to 0Fh can still arrive and find no name.
const char* const kProcessor[] = {
    "IERR",
    "Thermal Trip",
    "FRB1/BIST failure",
    "FRB2/Hang in POST failure",
    "FRB3/Processor Startup/Initialization failure",
    "Configuration Error",
    "SM BIOS Uncorrectable CPU-complex Error",
    "Processor Presence detected",
    "Processor disabled",
    "Terminator Presence Detected",
    "Processor Automatically Throttled",
    "Machine Check Exception (Uncorrectable)",
    "Correctable Machine Check Error",
};
// Offsets 3 to 5 are close in wording but separate events: input lost, input lost or out of range,
// and input out of range but present.
const char* const kPowerSupply[] = {
    "Presence detected",
    "Power Supply Failure detected",
    "Predictive Failure",
    "Power Supply input lost (AC/DC)",
    "Power Supply input lost or out-of-range",
    "Power Supply input out-of-range, but present",
    "Configuration error",
    "Power Supply Inactive (in standby state)",
};
// Tables cannot be shared between types even where wording repeats: "Predictive Failure" is offset
// 7 here but offset 2 for power supplies and drive slots.
const char* const kPowerUnit[] = {
    "Power Off / Power Down", "Power Cycle", "240VA Power Down", "Interlock Power Down",
    "AC lost / Power input lost", "Soft Power Control Failure", "Power Unit Failure detected", "Predictive Failure",
};
const char* const kMemory[] = {
    "Correctable ECC / other correctable memory error",
    "Uncorrectable ECC / other uncorrectable memory error",
    "Parity",
    "Memory Scrub Failed (stuck bit)",
    "Memory Device Disabled",
    "Correctable ECC / other correctable memory error logging limit reached",
    "Presence detected",
    "Configuration error",
    "Spare",
    "Memory Automatically Throttled",
    "Critical Overtemperature",
};
const char* const kDriveSlot[] = {
    "Drive Presence", "Drive Fault", "Predictive Failure", "Hot Spare",
    "Consistency Check / Parity Check in progress", "In Critical Array", "In Failed Array",
    "Rebuild/Remap in progress", "Rebuild/Remap Aborted",
};
// Only the offset is named. Whatever event data 2 and 3 say about the error or the progress step
// appears just as hex in the event_data field.
const char* const kFirmwareProgress[] = {
    "System Firmware Error (POST Error)", "System Firmware Hang", "System Firmware Progress",
};
// Offset 2 tells of a cleared log and offsets 4 and 5 of a full or nearly full one.
const char* const kLoggingDisabled[] = {
    "Correctable Memory Error Logging Disabled", "Event 'Type' Logging Disabled", "Log Area Reset/Cleared",
    "All Event Logging Disabled", "SEL Full", "SEL Almost Full", "Correctable Machine Check Error Logging Disabled",
};
const char* const kSystemEvent[] = {
    "System Reconfigured",   "OEM System Boot Event", "Undetermined system hardware failure",
    "Entry added to Auxiliary Log", "PEF Action",     "Timestamp Clock Synch",
};
const char* const kCriticalInterrupt[] = {
    "Front Panel NMI / Diagnostic Interrupt",
    "Bus Timeout",
    "I/O channel check NMI",
    "Software NMI",
    "PCI PERR",
    "PCI SERR",
    "EISA Fail Safe Timeout",
    "Bus Correctable Error",
    "Bus Uncorrectable Error",
    "Fatal NMI (port 61h, bit 7)",
    "Bus Fatal Error",
    "Bus Degraded",
};
// The four nullptr entries fill offsets 4 to 7 so that "Timer interrupt" lands on offset 8. They
// are treated like offsets past the end of the table.
const char* const kWatchdog2[] = {
    "Timer expired, status only (no action, no interrupt)",
    "Hard Reset",
    "Power Down",
    "Power Cycle",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "Timer interrupt",
};
// Offsets 0 to 6 report a finished boot and offsets 7 to 0Ah the steps of an installation.
const char* const kOsBoot[] = {
    "A: boot completed",
    "C: boot completed",
    "PXE boot completed",
    "Diagnostic boot completed",
    "CD-ROM boot completed",
    "ROM boot completed",
    "boot completed - boot device not specified",
    "Base OS/Hypervisor Installation started",
    "Base OS/Hypervisor Installation completed",
    "Base OS/Hypervisor Installation aborted",
    "Base OS/Hypervisor Installation failed",
};
const char* const kOsStop[] = {
    "Critical stop during OS load / initialization",
    "Run-time Critical Stop",
    "OS Graceful Stop",
    "OS Graceful Shutdown",
    "Soft Shutdown initiated by PEF",
    "Agent Not Responding",
};
const char* const kManagementHealth[] = {
    "Sensor access degraded or unavailable",
    "Controller access degraded or unavailable",
    "Management controller off-line",
    "Management controller unavailable",
    "Sensor failure",
    "FRU failure",
};

}  // namespace

// Gives nullptr for 00h through its empty entry and for 2Dh and above through the length check in
// Pick.
const char* SensorTypeName(uint8_t sensorType) { return Pick(kSensorTypes, sensorType); }

// Expects the event type without the direction bit. A byte such as 81h, a threshold deassertion,
// would fall to the default, so the caller masks it with 7Fh first.
const char* GenericOffsetName(uint8_t eventType, uint8_t offset) {
  switch (eventType) {
    case 0x01: return Pick(kThreshold, offset);
    case 0x02: return Pick(kUsageState, offset);
    case 0x03: return Pick(kDigitalState, offset);
    case 0x04: return Pick(kPredictiveFailure, offset);
    case 0x05: return Pick(kLimit, offset);
    case 0x06: return Pick(kPerformance, offset);
    case 0x07: return Pick(kSeverity, offset);
    case 0x08: return Pick(kPresence, offset);
    case 0x09: return Pick(kEnabled, offset);
    case 0x0A: return Pick(kAvailability, offset);
    case 0x0B: return Pick(kRedundancy, offset);
    case 0x0C: return Pick(kAcpiDeviceState, offset);
    default: return nullptr;
  }
}

// The case labels are positions in kSensorTypes: 23h is Watchdog 2, for example, while 11h,
// Watchdog 1, has no table. A type can thus have a name and still get nullptr for every offset, as
// 01h Temperature does.
const char* SensorSpecificOffsetName(uint8_t sensorType, uint8_t offset) {
  switch (sensorType) {
    case 0x05: return Pick(kPhysicalSecurity, offset);
    case 0x07: return Pick(kProcessor, offset);
    case 0x08: return Pick(kPowerSupply, offset);
    case 0x09: return Pick(kPowerUnit, offset);
    case 0x0C: return Pick(kMemory, offset);
    case 0x0D: return Pick(kDriveSlot, offset);
    case 0x0F: return Pick(kFirmwareProgress, offset);
    case 0x10: return Pick(kLoggingDisabled, offset);
    case 0x12: return Pick(kSystemEvent, offset);
    case 0x13: return Pick(kCriticalInterrupt, offset);
    case 0x1F: return Pick(kOsBoot, offset);
    case 0x20: return Pick(kOsStop, offset);
    case 0x23: return Pick(kWatchdog2, offset);
    case 0x28: return Pick(kManagementHealth, offset);
    default: return nullptr;
  }
}

}  // namespace selview
