// selrecord: what event data 2 and 3 of a discrete event say beyond its offset.
//
// Event data 1 tells what the two bytes hold: bits 7-6 for byte 2 and bits
// 5-4 for byte 3, where 01b (byte 2 only) is the previous state and the
// severity, and 11b a sensor-specific extension code whose meaning the
// sensor type's table gives. Other values (unspecified, OEM) add nothing.
//
// Fields, in this order, each only where the record carries it:
//   previous_state      the offset the sensor left, "FRU Inactive (01h)"
//   severity            the severity offset, "transition to OK (00h)"
//   firmware_code       System Firmware Progress: the error, hang or
//                       progress code, "Memory initialization (01h)"
//   memory_module       Memory, Event Logging Disabled: the module, "3"
//   network_controller  Physical Security: the LAN controller, "0"
//   error_type          Power Supply configuration error
//   disabled_events     Event 'Type' Logging Disabled: what was disabled
//   sel_filled          SEL Almost Full: "80%"
//   processor           Correctable Machine Check Error Logging Disabled
//   log_action, log_type  Entry added to Auxiliary Log
//   pef_actions         PEF Action: the actions about to be taken
//   clock               Timestamp Clock Synch: which clock, which of the pair
//   restart_cause       System Restart
//   slot_type, slot     Slot / Connector
//   interrupt, timer_use  Watchdog 2
//   affected_sensor     Management Subsystem Health: the sensor, "42h"
//   fru_device          Management Subsystem Health: the failed FRU device
//   user_id, deactivation_cause  Session Audit
//   channel             System Restart, Session Audit: the channel number
//   version_change      Version Change: what changed
//   cause               FRU State: why the state changed
#ifndef SELRECORD_EVENT_DATA_H
#define SELRECORD_EVENT_DATA_H

#include <cstdint>
#include <vector>

#include "RecordDecode.h"

namespace selrecord {

// Appends the fields of event data 2 and 3 of a discrete event (event/reading
// type 02h-0Ch or 6Fh) to fields. data holds event data 1 to 3.
void AddEventDataFields(uint8_t sensorType, uint8_t eventType, const uint8_t (&data)[3], std::vector<Field>* fields);

}  // namespace selrecord

#endif
