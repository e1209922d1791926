// selrecord: one 16-byte SEL record decoded into named fields.
#include "RecordDecode.h"

#include <cstdio>
#include <ctime>

#include "AgentRecord.h"
#include "EventData.h"
#include "EventTables.h"

namespace selrecord {

namespace {

constexpr uint8_t kSystemEventRecord = 0x02;
constexpr uint8_t kFirstOemTimestamped = 0xC0;
constexpr uint8_t kFirstOemNonTimestamped = 0xE0;
constexpr uint8_t kFirstOemSensorType = 0xC0;
constexpr uint8_t kThresholdEventType = 0x01;
constexpr uint8_t kLastGenericEventType = 0x0C;
constexpr uint8_t kSensorSpecificEventType = 0x6F;
constexpr uint8_t kFirstOemEventType = 0x70;
constexpr uint8_t kLastOemEventType = 0x7F;

std::string Hex2(unsigned value) {
  char text[8];
  snprintf(text, sizeof text, "%02Xh", value & 0xFFu);
  return text;
}

std::string Named(const char* name, uint8_t code) { return std::string(name) + " (" + Hex2(code) + ")"; }

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

const char* AgentEventText(uint8_t number) {
  return number == kAgentEventConfRebuilt
             ? "event 240: the daemon's configuration was rebuilt from the initial configuration"
             : "event 241: the log monitor stopped because of a failure";
}

void AddTime(uint32_t stamp, DecodedRecord* r) {
  std::string text;
  if (stamp == kUnspecifiedStamp) {
    text = "unspecified";
  } else if (stamp <= kLastPreInitStamp) {
    text = "pre-init +" + std::to_string(stamp) + " s";
  } else {
    text = FormatUtc(stamp);
    r->hasAbsoluteTime = true;
    r->absoluteTime = stamp;
  }
  r->fields.push_back({"time", text});
}

std::string RecordTypeText(uint8_t type) {
  if (type == kSystemEventRecord) return Named("system event", type);
  if (type >= kFirstOemNonTimestamped) return Named("OEM non-timestamped", type);
  if (type >= kFirstOemTimestamped) return Named("OEM timestamped", type);
  return Named("unknown", type);
}

// Generator ID: bit 0 of its first byte tells a software ID from a slave
// address; the second byte holds the channel (bits 7-4) and the LUN (1-0).
std::string GeneratorText(uint8_t low, uint8_t high) {
  char text[64];
  if (low & 1u) {
    snprintf(text, sizeof text, "software ID %02Xh, channel %u, LUN %u", low >> 1, high >> 4, high & 3u);
  } else {
    snprintf(text, sizeof text, "slave address %02Xh, channel %u, LUN %u", low, high >> 4, high & 3u);
  }
  return text;
}

std::string SensorTypeText(uint8_t type) {
  if (type >= kFirstOemSensorType) return Named("OEM", type);
  const char* name = SensorTypeName(type);
  return Named(name != nullptr ? name : "reserved", type);
}

std::string EventTypeText(uint8_t type) {
  if (type == 0x00) return Named("unspecified", type);
  if (type == kThresholdEventType) return Named("threshold", type);
  if (type <= kLastGenericEventType) return Named("generic", type);
  if (type == kSensorSpecificEventType) return Named("sensor-specific", type);
  if (type >= kFirstOemEventType && type <= kLastOemEventType) return Named("OEM", type);
  return Named("reserved", type);
}

// The platform event form: the generator, the sensor and the event type
// tell it (record bytes 7, 10-12), the event number stands in byte 15.
bool IsAgentSystemEvent(const uint8_t (&b)[kRecordBytes]) {
  return b[7] == kAgentGeneratorId && b[10] == kAgentSensorType && b[11] == kAgentSensorNumber &&
         b[12] == kAgentEventDirType && IsAgentEventNumber(b[15]);
}

// The OEM record form: record type, manufacturer, marker and event number.
bool IsAgentOemRecord(const uint8_t (&b)[kRecordBytes]) {
  const uint8_t* maker = b + kAgentManufacturerByte;
  return b[2] == kAgentOemRecordType && maker[0] == kAgentManufacturerLow && maker[1] == kAgentManufacturerMid &&
         (maker[2] == kAgentOemCauseRebuilt || maker[2] == kAgentOemCauseStopped) &&
         b[kAgentOemMarkerByte] == kAgentOemMarker && IsAgentEventNumber(b[kAgentOemEventByte]);
}

// The description of a system event's data; false when the offset has no
// name in the tables (the description then names the offset).
bool DescribeEventData(const uint8_t (&b)[kRecordBytes], DecodedRecord* r) {
  const uint8_t sensorType = b[10];
  const uint8_t eventType = b[12] & 0x7Fu;
  const uint8_t offset = b[13] & 0x0Fu;
  if (IsAgentSystemEvent(b)) {
    r->agentEvent = true;
    r->fields.push_back({"description", AgentEventText(b[15])});
    return true;
  }
  if (eventType >= kFirstOemEventType && eventType <= kLastOemEventType) return true;  // OEM-defined
  const char* name = nullptr;
  if (eventType >= kThresholdEventType && eventType <= kLastGenericEventType) {
    name = GenericOffsetName(eventType, offset);
  } else if (eventType == kSensorSpecificEventType) {
    name = SensorSpecificOffsetName(sensorType, offset);
  }
  if (name == nullptr) {
    r->fields.push_back({"description", "offset " + Hex2(offset)});
    return false;
  }
  r->fields.push_back({"description", name});
  // Event data 1, bits 7-6 and 5-4: bytes 2 and 3 hold the trigger reading
  // and the trigger threshold of a threshold event when both are 01b.
  if (eventType == kThresholdEventType) {
    if ((b[13] & 0xC0u) == 0x40u) r->fields.push_back({"reading", Hex2(b[14])});
    if ((b[13] & 0x30u) == 0x10u) r->fields.push_back({"threshold", Hex2(b[15])});
    return true;
  }
  const uint8_t data[3] = {b[13], b[14], b[15]};
  AddEventDataFields(sensorType, eventType, data, &r->fields);
  return true;
}

void DecodeSystemEvent(const uint8_t (&b)[kRecordBytes], DecodedRecord* r) {
  r->codes = {true, b[10], static_cast<uint8_t>(b[12] & 0x7Fu), static_cast<uint8_t>(b[13] & 0x0Fu),
              (b[12] & 0x80u) != 0};
  AddTime(Le32(b + 3), r);
  r->fields.push_back({"generator", GeneratorText(b[7], b[8])});
  r->fields.push_back({"sensor_type", SensorTypeText(b[10])});
  r->fields.push_back({"sensor", Hex2(b[11])});
  r->fields.push_back({"direction", (b[12] & 0x80u) ? "deassertion" : "assertion"});
  r->fields.push_back({"event_type", EventTypeText(b[12] & 0x7Fu)});
  r->fields.push_back({"event_data", HexBytes(b + 13, 3)});
  r->complete = DescribeEventData(b, r);
}

void DecodeOemTimestamped(const uint8_t (&b)[kRecordBytes], DecodedRecord* r) {
  AddTime(Le32(b + 3), r);
  // The manufacturer ID is three bytes, least significant first.
  char id[16];
  snprintf(id, sizeof id, "%06Xh", static_cast<unsigned>(b[7] | b[8] << 8 | b[9] << 16));
  r->fields.push_back({"manufacturer", id});
  r->fields.push_back({"oem_data", HexBytes(b + 10, 6)});
  if (!IsAgentOemRecord(b)) return;
  r->agentEvent = true;
  r->fields.push_back({"description", AgentEventText(b[kAgentOemEventByte])});
}

}  // namespace

std::string DecodedRecord::Get(const std::string& key) const {
  for (const Field& f : fields) {
    if (f.key == key) return f.value;
  }
  return "";
}

std::string FormatUtc(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm parts {};
  char text[32];
  if (gmtime_r(&t, &parts) == nullptr || strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
    return "?";
  }
  return text;
}

std::string HexBytes(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

DecodedRecord DecodeRecord(const uint8_t (&b)[kRecordBytes]) {
  DecodedRecord r;
  char id[8];
  snprintf(id, sizeof id, "%04X", static_cast<unsigned>(b[0] | b[1] << 8));
  r.fields.push_back({"id", id});
  r.fields.push_back({"type", RecordTypeText(b[2])});
  if (b[2] == kSystemEventRecord) {
    DecodeSystemEvent(b, &r);
  } else if (b[2] >= kFirstOemNonTimestamped) {
    r.fields.push_back({"oem_data", HexBytes(b + 3, 13)});
  } else if (b[2] >= kFirstOemTimestamped) {
    DecodeOemTimestamped(b, &r);
  } else {
    r.complete = false;
  }
  return r;
}

}  // namespace selrecord
