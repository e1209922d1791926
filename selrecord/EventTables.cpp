// selrecord: the names of SEL event codes.
#include "EventTables.h"

#include <cstddef>

namespace selrecord {

namespace {

// Shared lookup behind the public name functions of this file. The array is taken by reference so
// that N is deduced from the table itself: adding a name at the end of a table widens the accepted
// range with no other change. The index is the code from the record, so a name inserted or removed
// in the middle shifts the meaning of the codes after it.
template <size_t N>
const char* Pick(const char* const (&names)[N], uint8_t index) {
  // Null comes back in two cases, a code past the end and a gap inside the table written as
  // nullptr. Callers need not tell them apart, and Coded in EventData.cpp prints "reserved" for
  // both.
  return index < N ? names[index] : nullptr;
}

// Indexed by the sensor type byte, 00h to 2Ch. The null in front keeps "Temperature" at 01h, and
// types from 2Dh up have no name here. A name in this table does not imply a table of offsets:
// "Fan" is named, but SensorSpecificOffsetName has no case for 04h.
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
// Event type 02h, offsets 0 to 2; offset 3 and above yield null.
const char* const kUsageState[] = {"Transition to Idle", "Transition to Active", "Transition to Busy"};
// Offset 0 is the deasserted state and 1 the asserted one. The tables for types 04h to 06h keep
// the same polarity, with the untroubled state first.
const char* const kDigitalState[] = {"State Deasserted", "State Asserted"};
const char* const kPredictiveFailure[] = {"Predictive Failure deasserted", "Predictive Failure asserted"};
const char* const kLimit[] = {"Limit Not Exceeded", "Limit Exceeded"};
const char* const kPerformance[] = {"Performance Met", "Performance Lags"};
// Used in two ways: for the offsets of event type 07h, and for the severity nibble that
// AddPreviousState reads whatever the event's own type is. Offsets 1 to 3 describe getting worse
// and 4 and 5 getting better, so 1 and 4 both end in Non-Critical but from opposite sides.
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
// Absence comes first here, at offset 0. The sensor-specific kEntityPresence table has it the
// other way round, with presence at 0, so the two cannot replace each other.
const char* const kPresence[] = {"Device Removed / Device Absent", "Device Inserted / Device Present"};
const char* const kEnabled[] = {"Device Disabled", "Device Enabled"};
// Offsets run along the rows, three to a row: 3 is On Line, 6 is Degraded and 8, the last, is
// Install Error.
const char* const kAvailability[] = {
    "transition to Running",  "transition to In Test",  "transition to Power Off",
    "transition to On Line",  "transition to Off Line", "transition to Off Duty",
    "transition to Degraded", "transition to Power Save", "Install Error",
};
// Some offsets name the same condition by where it came from: 3 and 4 both have sufficient
// resources, 3 coming down from full redundancy and 4 coming up from insufficient resources.
// Likewise 6 and 7 are both degraded, reached from the two opposite ends.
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
// The offset equals the number in the D state, so offset 3 is D3.
const char* const kAcpiDeviceState[] = {"D0 Power State", "D1 Power State", "D2 Power State", "D3 Power State"};

// Sensor-specific offsets, by sensor type.
const char* const kPhysicalSecurity[] = {
    "General Chassis Intrusion", "Drive Bay intrusion", "I/O Card area intrusion", "Processor area intrusion",
    "LAN Leash Lost (system is unplugged from LAN)", "Unauthorized dock/undock",
    "FAN area intrusion (supports detection of hot plug fan tampering)",
};
// Offsets 0Bh and 0Ch separate the uncorrectable machine check from the correctable one, so their
// order matters for how serious an event looks.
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
// Offset 6, "Configuration error", is the one for which AddSensorSpecific also reads an error type
// from byte 3. Moving that entry would part the name from its decoder.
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
// Four names to a row: the second row starts at offset 4, "AC lost / Power input lost".
const char* const kPowerUnit[] = {
    "Power Off / Power Down", "Power Cycle", "240VA Power Down", "Interlock Power Down",
    "AC lost / Power input lost", "Soft Power Control Failure", "Power Unit Failure detected", "Predictive Failure",
};
// Offsets 0 to 0Ah. Not every entry is a fault: 6 reports presence and 8 a spare. Offset 5 says
// that logging of correctable errors reached its limit, which differs from the error itself at
// offset 0.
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
// The rows hold four, three and two names, so count names rather than rows: 4 is the consistency
// check, 7 the rebuild in progress and 8 its abort.
const char* const kDriveSlot[] = {
    "Drive Presence", "Drive Fault", "Predictive Failure", "Hot Spare",
    "Consistency Check / Parity Check in progress", "In Critical Array", "In Failed Array",
    "Rebuild/Remap in progress", "Rebuild/Remap Aborted",
};
// The order is relied on by AddFirmwareCode, which takes offset 0 to the error codes and offsets 1
// and 2 to the progress codes.
const char* const kFirmwareProgress[] = {
    "System Firmware Error (POST Error)", "System Firmware Hang", "System Firmware Progress",
};
// AddLoggingDisabled gives details for offsets 0, 1, 5 and 6 by number. The remaining ones, among
// them 2 for a cleared log and 4 for a full one, have a name only.
const char* const kLoggingDisabled[] = {
    "Correctable Memory Error Logging Disabled", "Event 'Type' Logging Disabled", "Log Area Reset/Cleared",
    "All Event Logging Disabled", "SEL Full", "SEL Almost Full", "Correctable Machine Check Error Logging Disabled",
};
// AddSystemEvent decodes byte 2 for offsets 3, 4 and 5, which are the second row here.
const char* const kSystemEvent[] = {
    "System Reconfigured",   "OEM System Boot Event", "Undetermined system hardware failure",
    "Entry added to Auxiliary Log", "PEF Action",     "Timestamp Clock Synch",
};
// Offsets 0 to 0Bh. Three bus errors differ by degree: 7 is correctable, 8 uncorrectable and 0Ah
// fatal.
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
    "Bus Degraded (bus operating in a degraded performance state)",
};
// The four nulls hold the places of offsets 4 to 7, so that "Timer interrupt" stays at 8. Without
// them it would answer to offset 4.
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
// Offsets 0 to 6 report a completed boot by its source, and 7 to 0Ah the course of an
// installation.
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
// Offsets 0 and 1 are critical stops, told apart by whether the OS was still loading; 2 to 4 are
// orderly stops and shutdowns.
const char* const kOsStop[] = {
    "Critical stop during OS load / initialization",
    "Run-time Critical Stop",
    "OS Graceful Stop",
    "OS Graceful Shutdown",
    "Soft Shutdown initiated by PEF",
    "Agent Not Responding",
};
// AddManagementHealth depends on these positions: 0 and 4 concern a sensor and 5 a FRU. For 1 to
// 3, which concern controllers, it adds no field.
const char* const kManagementHealth[] = {
    "Sensor access degraded or unavailable",
    "Controller access degraded or unavailable",
    "Management controller off-line",
    "Management controller unavailable",
    "Sensor failure",
    "FRU failure",
};

// For sensor type 06h. Offsets 1 to 3 differ by which pre-boot password was involved: user, setup
// or network boot.
const char* const kPlatformSecurity[] = {
    "Secure Mode (Front Panel Lockout) Violation attempt",
    "Pre-boot Password Violation - user password",
    "Pre-boot Password Violation attempt - setup password",
    "Pre-boot Password Violation - network boot password",
    "Other pre-boot Password Violation",
    "Out-of-band Access Password Violation",
};
// For sensor type 11h, and not interchangeable with kWatchdog2 of type 23h: offset 2 is "OS
// Watchdog Shut Down" here but "Power Down" there.
const char* const kWatchdog1[] = {
    "BIOS Watchdog Reset",
    "OS Watchdog Reset",
    "OS Watchdog Shut Down",
    "OS Watchdog Power Down",
    "OS Watchdog Power Cycle",
    "OS Watchdog NMI / Diagnostic Interrupt",
    "OS Watchdog Expired, status only",
    "OS Watchdog pre-timeout Interrupt, non-NMI",
};
// Offsets 0 to 2 are buttons, 3 is a latch and 4 a service request.
const char* const kButton[] = {
    "Power Button pressed", "Sleep Button pressed", "Reset Button pressed", "FRU latch open (Switch)",
    "FRU service request button",
};
const char* const kChipSet[] = {"Soft Power Control Failure", "Thermal Trip"};
// Offset 0 is the good state, cable connected, and 1 the wrong connection.
const char* const kCable[] = {
    "Cable/Interconnect is connected",
    "Configuration Error - Incorrect cable connected / Incorrect interconnection",
};
// Only offset 7, "System Restart", carries a restart cause and channel, and AddSystemRestart tests
// for that number. The other offsets state the cause in their own name.
const char* const kSystemBoot[] = {
    "Initiated by power up",
    "Initiated by hard reset",
    "Initiated by warm reset",
    "User requested PXE boot",
    "Automatic boot to diagnostic",
    "OS / run-time software initiated hard reset",
    "OS / run-time software initiated warm reset",
    "System Restart",
};
// Offsets 0 to 4; a higher offset yields null.
const char* const kBootError[] = {
    "No bootable media",
    "Non-bootable diskette left in drive",
    "PXE Server not found",
    "Invalid boot sector",
    "Timeout waiting for user selection of boot source",
};
// AddSlot does not look at the offset, so each of these ten states can come with a slot type and
// number.
const char* const kSlotConnector[] = {
    "Fault Status asserted",
    "Identify Status asserted",
    "Slot / Connector Device installed/attached",
    "Slot / Connector Ready for Device Installation",
    "Slot / Connector Ready for Device Removal",
    "Slot Power is Off",
    "Slot / Connector Device Removal Request",
    "Interlock asserted",
    "Slot is Disabled",
    "Slot holds spare device",
};
// The offset matches the S number only up to 5. Offset 6 covers S4 or S5 when it is unclear which,
// and 7 is mechanical off. The null at 0Dh keeps "Unknown" at 0Eh.
const char* const kAcpiPowerState[] = {
    "S0 / G0: working",
    "S1: sleeping with system h/w & processor context maintained",
    "S2: sleeping, processor context lost",
    "S3: sleeping, processor & h/w context lost, memory retained",
    "S4: non-volatile sleep / suspend-to disk",
    "S5 / G2: soft-off",
    "S4 / S5 soft-off, particular S4 / S5 state cannot be determined",
    "G3 / Mechanical Off",
    "Sleeping in an S1, S2, or S3 states",
    "G1 sleeping (S1-S4 state cannot be determined)",
    "S5 entered by override",
    "Legacy ON state",
    "Legacy OFF state",
    nullptr,
    "Unknown",
};
// Offsets 0 to 3, one for each kind of alert the platform sent.
const char* const kPlatformAlert[] = {
    "platform generated page",
    "platform generated LAN alert",
    "Platform Event Trap generated, formatted per IPMI PET specification",
    "platform generated SNMP trap, OEM format",
};
// Presence is at offset 0 and absence at 1, the reverse of the generic kPresence table.
const char* const kEntityPresence[] = {"Entity Present", "Entity Absent", "Entity Disabled"};
// The loss is at offset 0 and the heartbeat at 1, so an asserted offset 1 is the good news.
const char* const kLan[] = {"LAN Heartbeat Lost", "LAN Heartbeat"};
// Offsets 0 and 1 are troubles, while 2 only reports that a battery is there.
const char* const kBattery[] = {"battery low (predictive failure)", "battery failed", "battery presence detected"};
// Offset 1, "Session Deactivated", is the one for which AddSession reads a cause from byte 3. The
// user and channel are read for the others as well.
const char* const kSessionAudit[] = {
    "Session Activated", "Session Deactivated", "Invalid Username or Password", "Invalid password disable",
};
// Offsets 0 to 5 report a change or a mismatch, and 6 and 7 that a hardware or software change
// succeeded.
const char* const kVersionChange[] = {
    "Hardware change detected with associated Entity",
    "Firmware or software change detected with associated Entity",
    "Hardware incompatibility detected with associated Entity",
    "Firmware or software incompatibility detected with associated Entity",
    "Entity is of an invalid or unsupported hardware version",
    "Entity contains an invalid or unsupported firmware or software version",
    "Hardware Change detected with associated Entity was successful",
    "Software or F/W Change detected with associated Entity was successful",
};
// Read both for the event's own offset and for the previous state in byte 2, so a change here
// alters both texts. Offset 4 is the active state, with activation in 2 and 3 before it and
// deactivation in 5 and 6 after it.
const char* const kFruState[] = {
    "FRU Not Installed",
    "FRU Inactive (in standby or 'hot spare' state)",
    "FRU Activation Requested",
    "FRU Activation In Progress",
    "FRU Active",
    "FRU Deactivation Requested",
    "FRU Deactivation In Progress",
    "FRU Communication Lost",
};

// Event data 2 of System Firmware Progress: the error code of offset 00h,
// the hang or progress code of offsets 01h and 02h.
const char* const kFirmwareError[] = {
    "Unspecified",
    "No system memory is physically installed in the system",
    "No usable system memory, all installed memory has experienced an unrecoverable failure",
    "Unrecoverable hard-disk/ATAPI/IDE device failure",
    "Unrecoverable system-board failure",
    "Unrecoverable diskette subsystem failure",
    "Unrecoverable hard-disk controller failure",
    "Unrecoverable PS/2 or USB keyboard failure",
    "Removable boot media not found",
    "Unrecoverable video controller failure",
    "No video device detected",
    "Firmware (BIOS) ROM corruption detected",
    "CPU voltage mismatch (processors that share same supply have mismatched voltage requirements)",
    "CPU speed matching failure",
};
// Codes 00h to 19h. The null at 15h keeps the later names in place: "Floppy initialization" must
// stay at 16h and "Primary processor initialization" at 19h.
const char* const kFirmwareProgressCode[] = {
    "Unspecified",
    "Memory initialization",
    "Hard-disk initialization",
    "Secondary processor(s) initialization",
    "User authentication",
    "User-initiated system setup",
    "USB resource configuration",
    "PCI resource configuration",
    "Option ROM initialization",
    "Video initialization",
    "Cache initialization",
    "SM Bus initialization",
    "Keyboard controller initialization",
    "Embedded controller/management controller initialization",
    "Docking station attachment",
    "Enabling docking station",
    "Docking station ejection",
    "Disabling docking station",
    "Calling operating system wake-up vector",
    "Starting operating system boot process, e.g. calling Int 19h",
    "Baseboard or motherboard initialization",
    nullptr,
    "Floppy initialization",
    "Keyboard test",
    "Pointing device test",
    "Primary processor initialization",
};

// Event data 2 of Version Change.
const char* const kVersionChangeType[] = {
    "unspecified",
    "management controller device ID (change in one or more fields from 'Get Device ID')",
    "management controller firmware revision",
    "management controller device revision",
    "management controller manufacturer ID",
    "management controller IPMI version",
    "management controller auxiliary firmware ID",
    "management controller firmware boot block",
    "other management controller firmware",
    "system firmware (EFI / BIOS) change",
    "SMBIOS change",
    "operating system change",
    "operating system loader change",
    "service or diagnostic partition change",
    "management software agent change",
    "management software application change",
    "management software middleware change",
    "programmable hardware change (e.g. FPGA)",
    "board/FRU module change (change of a module plugged into associated entity)",
    ("board/FRU component change (addition or removal of a replaceable component on the board/FRU that is not "
     "tracked as a FRU)"),
    "board/FRU replaced with equivalent version",
    "board/FRU replaced with newer version",
    "board/FRU replaced with older version",
    "board/FRU hardware configuration change (e.g. strap, jumper, cable change, etc.)",
};

// Event data 2 bits 3-0 of System Restart: the restart cause.
const char* const kRestartCause[] = {
    "unknown",
    "Chassis Control command",
    "reset via pushbutton",
    "power-up via power pushbutton",
    "watchdog expiration",
    "OEM",
    "automatic power-up on AC being applied due to 'always restore' power restore policy",
    "automatic power-up on AC being applied due to 'restore previous power state' power restore policy",
    "reset via PEF",
    "power-cycle via PEF",
    "soft reset (e.g. CTRL-ALT-DEL)",
    "power-up via RTC (system real time clock) wakeup",
};

// Event data 2 bits 6-0 of Slot / Connector: the slot or connector type.
const char* const kSlotType[] = {
    "PCI",
    "Drive Array",
    "External Peripheral Connector",
    "Docking",
    "other standard internal expansion slot",
    "slot associated with entity specified by Entity ID for sensor",
    "AdvancedTCA",
    "DIMM/memory device",
    "FAN",
    "PCI Express",
    "SCSI (parallel)",
    "SATA / SAS",
};

// Event data 2 bits 7-4 of FRU State: the cause of the state change.
const char* const kFruStateCause[] = {
    "Normal State Change",
    "Change Commanded by software external to FRU",
    "State Change due to operator changing a Handle latch",
    "State Change due to operator pressing the hotswap push button",
    "State Change due to FRU programmatic action",
    "Communication Lost",
    "Communication Lost due to local failure",
    "State Change due to unexpected extraction",
    "State Change due to operator intervention/update",
    "Unable to compute IPMB address",
    "Unexpected Deactivation",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "State Change, Cause Unknown",
};

// Event data 2 of Watchdog 2: the interrupt type (bits 7-4) and the timer
// use at expiration (bits 3-0).
const char* const kWatchdogInterrupt[] = {
    "none", "SMI", "NMI", "Messaging Interrupt", nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "unspecified",
};
// Here 0 has no name, unlike in kWatchdogInterrupt, where 0 is "none". The nulls from 6 to 0Eh
// fill the table so that 0Fh reaches "unspecified".
const char* const kWatchdogTimerUse[] = {
    nullptr, "BIOS FRB2", "BIOS/POST", "OS Load", "SMS/OS", "OEM", nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "unspecified",
};

// Event data 2 of Entry added to Auxiliary Log: the action (bits 7-4) and
// the log type (bits 3-0).
const char* const kAuxLogAction[] = {
    "entry added",
    "entry added because event did not map to standard IPMI event",
    "entry added along with one or more corresponding SEL entries",
    "log cleared",
    "log disabled",
    "log enabled",
};
// Codes 0 to 2 out of a possible 0 to 0Fh; the rest come back null.
const char* const kAuxLogType[] = {"MCA Log", "OEM 1", "OEM 2"};

// Event data 3 bits 3-0 of the Power Supply configuration error.
const char* const kPowerSupplyError[] = {
    "Vendor mismatch", "Revision mismatch", "Processor missing", "Power Supply rating mismatch",
    "Voltage rating mismatch",
};

// Event data 3 bits 5-4 of Session Deactivated.
const char* const kDeactivationCause[] = {
    "Session deactivation cause unspecified",
    "Session deactivated by Close Session command",
    "Session deactivated by timeout",
    "Session deactivated by configuration change",
};

// Event data 2 bits 3-0 of Timestamp Clock Synch.
const char* const kClockType[] = {"SEL Timestamp Clock updated", "SDR Timestamp Clock updated"};

}  // namespace

// Returns null for 00h and for types above 2Ch, so a caller has to supply its own text for these.
const char* SensorTypeName(uint8_t sensorType) { return Pick(kSensorTypes, sensorType); }

// Chooses a table by event type and then indexes it by offset: type 03h with offset 1 gives "State
// Asserted", while type 09h with the same offset gives "Device Enabled". The returned pointer
// refers to a string literal, so the caller neither frees nor copies it to keep it valid.
const char* GenericOffsetName(uint8_t eventType, uint8_t offset) {
  switch (eventType) {
    case 0x01: return Pick(kThreshold, offset);
    case 0x02: return Pick(kUsageState, offset);
    case 0x03: return Pick(kDigitalState, offset);
    case 0x04: return Pick(kPredictiveFailure, offset);
    case 0x05: return Pick(kLimit, offset);
    case 0x06: return Pick(kPerformance, offset);
    // AddPreviousState reaches this case with a fixed event type for the severity, even when the
    // event itself is of another type.
    case 0x07: return Pick(kSeverity, offset);
    case 0x08: return Pick(kPresence, offset);
    case 0x09: return Pick(kEnabled, offset);
    case 0x0A: return Pick(kAvailability, offset);
    case 0x0B: return Pick(kRedundancy, offset);
    case 0x0C: return Pick(kAcpiDeviceState, offset);
    // The sensor-specific type 6Fh ends here too, since its offsets cannot be named without the
    // sensor type. OffsetName therefore separates the two kinds before it calls.
    default: return nullptr;
  }
}

// The same offset changes meaning with the sensor type: offset 1 is "Uncorrectable ECC / other
// uncorrectable memory error" for 0Ch and "Drive Fault" for 0Dh. The case values must agree with
// the positions in kSensorTypes, or an event would show one sensor's name with another's states.
const char* SensorSpecificOffsetName(uint8_t sensorType, uint8_t offset) {
  switch (sensorType) {
    case 0x05: return Pick(kPhysicalSecurity, offset);
    case 0x06: return Pick(kPlatformSecurity, offset);
    case 0x07: return Pick(kProcessor, offset);
    case 0x08: return Pick(kPowerSupply, offset);
    case 0x09: return Pick(kPowerUnit, offset);
    // The case values skip types without a table: 0Ah and 0Bh before this one, and later 0Eh, 15h
    // to 18h, 1Ah, 1Ch and 26h.
    case 0x0C: return Pick(kMemory, offset);
    case 0x0D: return Pick(kDriveSlot, offset);
    case 0x0F: return Pick(kFirmwareProgress, offset);
    case 0x10: return Pick(kLoggingDisabled, offset);
    case 0x11: return Pick(kWatchdog1, offset);
    case 0x12: return Pick(kSystemEvent, offset);
    case 0x13: return Pick(kCriticalInterrupt, offset);
    case 0x14: return Pick(kButton, offset);
    case 0x19: return Pick(kChipSet, offset);
    case 0x1B: return Pick(kCable, offset);
    case 0x1D: return Pick(kSystemBoot, offset);
    case 0x1E: return Pick(kBootError, offset);
    case 0x1F: return Pick(kOsBoot, offset);
    case 0x20: return Pick(kOsStop, offset);
    case 0x21: return Pick(kSlotConnector, offset);
    case 0x22: return Pick(kAcpiPowerState, offset);
    case 0x23: return Pick(kWatchdog2, offset);
    case 0x24: return Pick(kPlatformAlert, offset);
    case 0x25: return Pick(kEntityPresence, offset);
    case 0x27: return Pick(kLan, offset);
    case 0x28: return Pick(kManagementHealth, offset);
    case 0x29: return Pick(kBattery, offset);
    case 0x2A: return Pick(kSessionAudit, offset);
    case 0x2B: return Pick(kVersionChange, offset);
    // AddFruState calls in through this case for the previous state, passing a nibble that can
    // reach 0Fh; values above 7 give null.
    case 0x2C: return Pick(kFruState, offset);
    // A type that SensorTypeName knows can still end here, such as 01h, "Temperature".
    default: return nullptr;
  }
}

// Takes the whole byte. Codes 00h to 0Dh have names and those above give null.
const char* FirmwareErrorName(uint8_t code) { return Pick(kFirmwareError, code); }
// Null inside the range as well as past it: 15h has no name although 16h does.
const char* FirmwareProgressName(uint8_t code) { return Pick(kFirmwareProgressCode, code); }
// Takes the whole byte, 00h to 17h. The long entry at 13h is one string in two adjacent literals;
// a comma between them would shift the codes after it.
const char* VersionChangeTypeName(uint8_t code) { return Pick(kVersionChangeType, code); }
// Expects the low nibble alone. Causes 0Ch to 0Fh have no name.
const char* RestartCauseName(uint8_t code) { return Pick(kRestartCause, code); }
// Expects bit 7 already cleared, as AddSlot does; a byte with it set would fall past the twelve
// names.
const char* SlotTypeName(uint8_t code) { return Pick(kSlotType, code); }
// Expects the high nibble shifted down, so 70h must arrive as 7, unexpected extraction. 0Bh to 0Eh
// are gaps, and 0Fh is a cause not known.
const char* FruStateCauseName(uint8_t code) { return Pick(kFruStateCause, code); }
// Expects the high nibble shifted down. Only 0 to 3 and 0Fh have names.
const char* WatchdogInterruptName(uint8_t code) { return Pick(kWatchdogInterrupt, code); }
const char* WatchdogTimerUseName(uint8_t code) { return Pick(kWatchdogTimerUse, code); }
// Expects the high nibble shifted down; actions 6 to 0Fh yield null.
const char* AuxLogActionName(uint8_t code) { return Pick(kAuxLogAction, code); }
const char* AuxLogTypeName(uint8_t code) { return Pick(kAuxLogType, code); }
// Expects bits 3-0 of byte 3; codes 5 and above yield null.
const char* PowerSupplyErrorName(uint8_t code) { return Pick(kPowerSupplyError, code); }
// Expects bits 5-4 shifted down. Each of the four values has a name, so null only arises if the
// caller leaves other bits in.
const char* DeactivationCauseName(uint8_t code) { return Pick(kDeactivationCause, code); }
// Only 0, the SEL clock, and 1, the SDR clock, have names. The first or second of the pair is bit
// 7 of the same byte and must be masked off before the call.
const char* ClockTypeName(uint8_t code) { return Pick(kClockType, code); }

}  // namespace selrecord
