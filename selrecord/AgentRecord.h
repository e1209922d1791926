// selrecord: the layout of the suite's own SEL record. The log-watch daemon
// leaves its two events in the BMC's SEL in one of two forms: an OEM
// timestamped record added whole (Add SEL Entry), or a platform event that
// the BMC turns into a system event record. The agent common library builds
// its requests from these bytes; the decoder recognises the records by them.
#ifndef SELRECORD_AGENT_RECORD_H
#define SELRECORD_AGENT_RECORD_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace selrecord {

// The two event numbers: 240, the configuration was rebuilt from the
// initial one; 241, the log monitor stopped on a failure.
constexpr uint8_t kAgentEventConfRebuilt = 0xF0;
constexpr uint8_t kAgentEventMonitorStopped = 0xF1;

constexpr bool IsAgentEventNumber(uint8_t number) {
  return number == kAgentEventConfRebuilt || number == kAgentEventMonitorStopped;
}

// The OEM timestamped record, byte by byte. The BMC gives the record ID
// (bytes 0-1) and the time stamp (bytes 3-6); the request carries FFh there.
constexpr uint8_t kAgentOemRecordType = 0xD3;                 // byte 2
constexpr size_t kAgentManufacturerByte = 7;                  // bytes 7-9
constexpr uint8_t kAgentManufacturerLow = 0x6A;               // byte 7
constexpr uint8_t kAgentManufacturerMid = 0x01;               // byte 8
constexpr uint8_t kAgentOemCauseRebuilt = 0x00;               // byte 9, event 240
constexpr uint8_t kAgentOemCauseStopped = 0x22;               // byte 9, event 241
constexpr size_t kAgentOemMarkerByte = 10;                    // F0h FFh
constexpr uint8_t kAgentOemMarker = 0xF0;
constexpr size_t kAgentOemEventByte = 12;                     // the event number, then FFh FFh FFh

constexpr std::array<uint8_t, 16> AgentOemRecord(uint8_t event) {
  return {0xFF,
          0xFF,
          kAgentOemRecordType,
          0xFF,
          0xFF,
          0xFF,
          0xFF,
          kAgentManufacturerLow,
          kAgentManufacturerMid,
          event == kAgentEventMonitorStopped ? kAgentOemCauseStopped : kAgentOemCauseRebuilt,
          kAgentOemMarker,
          0xFF,
          event,
          0xFF,
          0xFF,
          0xFF};
}

// The platform event: its request data, and where each byte stands in the
// system event record the BMC makes of it (byte 8, channel and LUN, is the
// BMC's own).
constexpr uint8_t kAgentGeneratorId = 0x4D;     // record byte 7
constexpr uint8_t kAgentEventMessageRev = 0x04;  // record byte 9
constexpr uint8_t kAgentSensorType = 0xD0;      // record byte 10
constexpr uint8_t kAgentSensorNumber = 0xF0;    // record byte 11
constexpr uint8_t kAgentEventDirType = 0x7E;    // record byte 12: assertion, OEM event type
constexpr uint8_t kAgentData1Rebuilt = 0xA0, kAgentData1Stopped = 0xA2;  // record byte 13
constexpr uint8_t kAgentData2Rebuilt = 0x00, kAgentData2Stopped = 0x20;  // record byte 14
// Record byte 15 is the event number.

constexpr std::array<uint8_t, 8> AgentEventMessage(uint8_t event) {
  const bool stopped = event == kAgentEventMonitorStopped;
  return {kAgentGeneratorId,
          kAgentEventMessageRev,
          kAgentSensorType,
          kAgentSensorNumber,
          kAgentEventDirType,
          stopped ? kAgentData1Stopped : kAgentData1Rebuilt,
          stopped ? kAgentData2Stopped : kAgentData2Rebuilt,
          event};
}

}  // namespace selrecord

#endif
