// selrecord: one 16-byte SEL record decoded into named fields, by a plain
// function without I/O (selview prints the fields, Evlarch logs them).
//
// The fields, in the order they are printed (a field that does not apply to
// the record is left out):
//   id            record ID, 4 hex digits
//   type          record type: "system event (02h)", "OEM timestamped (C5h)",
//                 "OEM non-timestamped (E0h)" or "unknown (xxh)"
//   time          ISO 8601 UTC, "pre-init +N s" or "unspecified"
//   generator     "slave address 20h, channel 0, LUN 0" or
//                 "software ID 20h, channel 0, LUN 0"
//   sensor_type   "Temperature (01h)", "OEM (D0h)", "reserved (xxh)"
//   sensor        sensor number, "30h"
//   direction     "assertion" or "deassertion"
//   event_type    "threshold (01h)", "generic (02h)", "sensor-specific (6Fh)",
//                 "OEM (7Eh)", "unspecified (00h)", "reserved (xxh)"
//   event_data    the three event data bytes in hex
//   description   the event offset's name, or the suite's own event
//   reading       the trigger reading of a threshold event, "52h"
//   threshold     the trigger threshold of a threshold event, "40h"
//   ...           what event data 2 and 3 of a discrete event carry
//                 (EventData.h lists those fields)
//   manufacturer  the OEM record's manufacturer ID, "000157h"
//   oem_data      the OEM bytes in hex
//   raw           the 16 bytes in hex (on request, or when not decodable)
#ifndef SELRECORD_RECORD_DECODE_H
#define SELRECORD_RECORD_DECODE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace selrecord {

constexpr size_t kRecordBytes = 16;

// Time stamps up to this value count seconds since the BMC's initialisation.
constexpr uint32_t kLastPreInitStamp = 0x20000000;
constexpr uint32_t kUnspecifiedStamp = 0xFFFFFFFF;

struct Field {
  std::string key;
  std::string value;
};

// The codes of a system event record (type 02h), for a caller that judges
// the event rather than prints it; systemEvent is false for other records.
struct EventCodes {
  bool systemEvent = false;
  uint8_t sensorType = 0;
  uint8_t eventType = 0;  // event/reading type, without the direction bit
  uint8_t offset = 0;     // event data 1, bits 3-0
  bool deassertion = false;
};

struct DecodedRecord {
  std::vector<Field> fields;
  EventCodes codes;
  // One of the suite's own two events, in either form (AgentRecord.h).
  bool agentEvent = false;
  // Seconds since 1970 (UTC) for a record with an absolute time stamp.
  bool hasAbsoluteTime = false;
  uint32_t absoluteTime = 0;
  // False when some part could not be decoded: the raw bytes go with it.
  bool complete = true;

  // The value of key, or "" when the record has no such field.
  std::string Get(const std::string& key) const;
};

DecodedRecord DecodeRecord(const uint8_t (&bytes)[kRecordBytes]);

// "2026-12-17T01:02:03Z" for seconds since 1970.
std::string FormatUtc(int64_t seconds);
// The bytes as upper-case hex digits, without separators.
std::string HexBytes(const uint8_t* bytes, size_t count);

}  // namespace selrecord

#endif
