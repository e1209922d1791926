// selrecord: the names of SEL event codes — sensor types, event/reading types
// and the offsets of the generic and sensor-specific event tables.
#ifndef SELRECORD_EVENT_TABLES_H
#define SELRECORD_EVENT_TABLES_H

#include <cstdint>

namespace selrecord {

// Name of a sensor type; nullptr for a reserved one. OEM types (C0h-FFh) have
// no name here.
const char* SensorTypeName(uint8_t sensorType);

// Name of the offset of a generic event/reading type (01h threshold,
// 02h-0Ch discrete); nullptr when the type or offset has none.
const char* GenericOffsetName(uint8_t eventType, uint8_t offset);

// Name of the offset of a sensor-specific event (event/reading type 6Fh) of
// the given sensor type; nullptr when the table holds none.
const char* SensorSpecificOffsetName(uint8_t sensorType, uint8_t offset);

// Names of the codes that event data 2 and 3 carry for some sensor types;
// each takes the code alone (the caller masks its bits) and returns nullptr
// for a reserved code.
const char* FirmwareErrorName(uint8_t code);      // System Firmware Progress, offset 00h
const char* FirmwareProgressName(uint8_t code);   // offsets 01h (hang) and 02h (progress)
const char* VersionChangeTypeName(uint8_t code);  // Version Change
const char* RestartCauseName(uint8_t code);       // System Restart, bits 3-0
const char* SlotTypeName(uint8_t code);           // Slot / Connector, bits 6-0
const char* FruStateCauseName(uint8_t code);      // FRU State, bits 7-4
const char* WatchdogInterruptName(uint8_t code);  // Watchdog 2, bits 7-4
const char* WatchdogTimerUseName(uint8_t code);   // Watchdog 2, bits 3-0
const char* AuxLogActionName(uint8_t code);       // Entry added to Auxiliary Log, bits 7-4
const char* AuxLogTypeName(uint8_t code);         // the same, bits 3-0
const char* PowerSupplyErrorName(uint8_t code);   // Power Supply configuration error, data 3 bits 3-0
const char* DeactivationCauseName(uint8_t code);  // Session Deactivated, data 3 bits 5-4
const char* ClockTypeName(uint8_t code);          // Timestamp Clock Synch, bits 3-0

}  // namespace selrecord

#endif
