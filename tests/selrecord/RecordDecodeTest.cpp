// The SEL record decoder: a table of records, each with the fields it must
// decode to; and the naming tables against the sensor types operators meet.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "EventTables.h"
#include "RecordDecode.h"

namespace {

using selrecord::DecodedRecord;
using selrecord::DecodeRecord;
using selrecord::kRecordBytes;

// Turns a record written as hex digits into bytes and decodes it. The loop runs by byte count and
// never looks at the string's length, so hex must hold two digits for each of the kRecordBytes
// bytes.
DecodedRecord Decode(const std::string& hex) {
  uint8_t bytes[kRecordBytes] = {};
  for (size_t i = 0; i < kRecordBytes; ++i) {
    unsigned v = 0;
    // The width of 2 stops the scan after one byte; without it %x would swallow the digits that
    // follow. At i = 2, "010002..." gives 02h. A pair that starts with no hex digit leaves v at 0,
    // so a typing error in a table shows up as a wrong byte and not as a failure here.
    sscanf(hex.c_str() + 2 * i, "%2x", &v);
    bytes[i] = static_cast<uint8_t>(v);
  }
  return DecodeRecord(bytes);
}

// One record and what must come out of it. Only the fields listed are compared, so a row can stay
// with the fields it is about and say nothing of the others.
struct DecodeCase {
  const char* what;
  // 32 hex digits. Where a row has several string literals side by side, the compiler joins them;
  // the splits only mark the borders between record fields.
  const char* hex;
  std::vector<std::pair<std::string, std::string>> fields;  // "" value: the field is absent
  // False in three rows: a reserved event type, a sensor-specific offset without a name and an
  // unknown record type. OEM codes expect true even though they yield no description, because
  // there is nothing the decoder failed to look up.
  bool complete;
};

// Multi-byte numbers stand least significant byte first. The first row reads: ID 0001h, type 02h,
// stamp 00000010h (16 s), generator 20h 00h, revision 04h, sensor type 01h, sensor 30h, event type
// 01h, data 52h 40h 45h. In 81h the top bit means deassertion and the rest is type 01h. Generator
// 41h 23h has bit 0 set, so it is software ID 41h >> 1 = 20h, channel 2, LUN 3. An agent event's
// number is the third byte of the OEM data or event data 3: F1h is 241.
const DecodeCase kCases[] = {
    {"threshold event with trigger reading and threshold, pre-init stamp",
     "01000210000000200004013001524045",
     {{"id", "0001"},
      {"type", "system event (02h)"},
      {"time", "pre-init +16 s"},
      {"generator", "slave address 20h, channel 0, LUN 0"},
      {"sensor_type", "Temperature (01h)"},
      {"sensor", "30h"},
      {"direction", "assertion"},
      {"event_type", "threshold (01h)"},
      {"event_data", "524045"},
      {"description", "Lower Critical going low"},
      {"reading", "40h"},
      {"threshold", "45h"}},
     true},
    {"threshold event without trigger bytes, deassertion, last pre-init second",
     "02000200000020200004021181090000",
     {{"time", "pre-init +536870912 s"},
      {"sensor_type", "Voltage (02h)"},
      {"direction", "deassertion"},
      {"description", "Upper Critical going high"},
      {"reading", ""},
      {"threshold", ""}},
     true},
    {"first absolute second; software generator on channel 2, LUN 3",
     "03000201000020412304040407010000",
     {{"time", "1987-01-05T18:48:33Z"},
      {"generator", "software ID 20h, channel 2, LUN 3"},
      {"sensor_type", "Fan (04h)"},
      {"event_type", "generic (07h)"},
      {"description", "transition to Non-Critical from OK"}},
     true},
    {"sensor-specific Processor event, real stamp",
     "040002" "8B34236B" "4100" "04" "0705" "6F" "01FFFF",
     {{"time", "2026-12-17T01:02:03Z"}, {"event_type", "sensor-specific (6Fh)"}, {"description", "Thermal Trip"}},
     true},
    {"unspecified time stamp",
     "050002FFFFFFFF20000408016F00FFFF",
     {{"time", "unspecified"}, {"sensor_type", "Power Supply (08h)"}, {"description", "Presence detected"}},
     true},
    {"OEM sensor and event type: no description, nothing missing",
     "060002" "8B34236B" "2000" "04" "C012" "70" "112233",
     {{"sensor_type", "OEM (C0h)"}, {"event_type", "OEM (70h)"}, {"description", ""}},
     true},
    {"reserved event type: undecodable",
     "070002" "8B34236B" "2000" "04" "0705" "0F" "01FFFF",
     {{"event_type", "reserved (0Fh)"}, {"description", "offset 01h"}},
     false},
    {"sensor-specific offset without a name: undecodable",
     "080002" "8B34236B" "2000" "04" "070D" "6F" "0DFFFF",
     {{"description", "offset 0Dh"}},
     false},
    {"OEM timestamped record: manufacturer ID least significant byte first",
     "0900C5" "8B34236B" "570100" "010203040506",
     {{"type", "OEM timestamped (C5h)"},
      {"time", "2026-12-17T01:02:03Z"},
      {"manufacturer", "000157h"},
      {"oem_data", "010203040506"},
      {"generator", ""},
      {"description", ""}},
     true},
    {"OEM non-timestamped record: 13 bytes, no time",
     "0A00E50102030405060708090A0B0C0D",
     {{"type", "OEM non-timestamped (E5h)"}, {"oem_data", "0102030405060708090A0B0C0D"}, {"time", ""}},
     true},
    {"unknown record type: undecodable",
     "0B00100102030405060708090A0B0C0D",
     {{"type", "unknown (10h)"}, {"time", ""}},
     false},
    {"agent event 240 as OEM record",
     "0C00D3FFFFFFFF6A0100F0FFF0FFFFFF",
     {{"manufacturer", "00016Ah"},
      {"time", "unspecified"},
      {"description", "event 240: the daemon's configuration was rebuilt from the initial configuration"}},
     true},
    {"agent event 241 as OEM record",
     "0D00D3" "8B34236B" "6A0122F0FFF1FFFFFF",
     {{"manufacturer", "22016Ah"}, {"description", "event 241: the log monitor stopped because of a failure"}},
     true},
    {"agent event 240 as system event",
     "0E0002" "8B34236B" "4D00" "04" "D0F0" "7E" "A000F0",
     {{"generator", "software ID 26h, channel 0, LUN 0"},
      {"sensor_type", "OEM (D0h)"},
      {"sensor", "F0h"},
      {"event_type", "OEM (7Eh)"},
      {"description", "event 240: the daemon's configuration was rebuilt from the initial configuration"}},
     true},
    {"agent event 241 as system event",
     "0F0002" "8B34236B" "4D00" "04" "D0F0" "7E" "A220F1",
     {{"description", "event 241: the log monitor stopped because of a failure"}},
     true},
    {"another maker's D3 record is not the agent's",
     "1000D3" "8B34236B" "570100" "F0FFF0FFFFFF",
     {{"description", ""}},
     true},
};

// Runs each row of kCases through Decode. The checks are EXPECTs, so one wrong field doesn't hide
// the others of the same record or the rows after it.
TEST(RecordDecode, TableOfRecords) {
  for (const DecodeCase& c : kCases) {
    // All rows fail at the same source lines, so the trace is what tells which record was being
    // decoded.
    SCOPED_TRACE(c.what);
    const DecodedRecord r = Decode(c.hex);
    for (const auto& [key, value] : c.fields) EXPECT_EQ(r.Get(key), value) << key;
    EXPECT_EQ(r.complete, c.complete);
  }
}

// What event data 2 and 3 carry beside the offset: a system event of the
// sensor type and event/reading type with the three event data bytes.
struct EventDataCase {
  const char* what;
  // Six hex digits that become bytes 10 to 12 of the record: "0430" "07" is sensor type 04h,
  // sensor 30h, event/reading type 07h.
  const char* types;  // sensor type, sensor number, event/reading type
  // Six hex digits, the last three bytes of the record. In the first byte bits 7-6 tell what event
  // data 2 holds, bits 5-4 tell the same for event data 3, and the low four bits are the offset.
  // So 35h is offset 5 with a meaning in event data 3 only, while A2h marks event data 2 as an OEM
  // code, which must not be read as a firmware code.
  const char* data;
  std::vector<std::pair<std::string, std::string>> fields;  // "" value: the field is absent
};

// Many of these bytes pack two values. In 5210FF, 10h is severity 1 in the high half and previous
// state 0 in the low half; a half of Fh means unspecified and gives no field. PEF actions are a
// bit mask: 26h has bits 1, 2 and 5 set, hence three names. In F58A20, 8Ah is the logical device
// bit, LUN 1 in bits 4-3 and bus 2 in bits 2-0. In F501A4 that bit is clear, so A4h is a slave
// address shifted left by one: 52h.
const EventDataCase kEventDataCases[] = {
    {"previous state and severity of a generic event", "0430" "07", "5210FF",
     {{"description", "transition to Critical from less severe"},
      {"previous_state", "transition to OK (00h)"},
      {"severity", "transition to Non-Critical from OK (01h)"}}},
    {"previous state and severity unspecified", "0430" "07", "52FFFF",
     {{"previous_state", ""}, {"severity", ""}}},
    {"previous state of a sensor-specific event", "2130" "6F", "41F5FF",
     {{"description", "Identify Status asserted"}, {"previous_state", "Slot Power is Off (05h)"}, {"severity", ""}}},
    {"event data 2 unspecified: no firmware code", "0F30" "6F", "0201FF", {{"firmware_code", ""}}},
    {"OEM codes in event data 2 and 3 mean nothing here", "0F30" "6F", "A201FF", {{"firmware_code", ""}}},
    {"firmware error", "0F30" "6F", "C00BFF",
     {{"description", "System Firmware Error (POST Error)"},
      {"firmware_code", "Firmware (BIOS) ROM corruption detected (0Bh)"}}},
    {"firmware hang with a progress code", "0F30" "6F", "C119FF",
     {{"description", "System Firmware Hang"}, {"firmware_code", "Primary processor initialization (19h)"}}},
    {"firmware progress, reserved code", "0F30" "6F", "C215FF", {{"firmware_code", "reserved (15h)"}}},
    {"firmware progress, first code beyond the table", "0F30" "6F", "C21AFF", {{"firmware_code", "reserved (1Ah)"}}},
    {"memory module in event data 3 only when it says so", "0C30" "6F", "F1FF07", {{"memory_module", "7"}}},
    {"memory module not given", "0C30" "6F", "C107FF", {{"memory_module", ""}}},
    {"LAN leash lost on the second controller", "0530" "6F", "C401FF", {{"network_controller", "1"}}},
    {"power supply configuration error", "0830" "6F", "36FF03",
     {{"description", "Configuration error"}, {"error_type", "Power Supply rating mismatch (03h)"}}},
    {"correctable memory error logging disabled for a module", "1030" "6F", "C005FF", {{"memory_module", "5"}}},
    {"logging disabled for one offset of a type", "1030" "6F", "F16F13",
     {{"disabled_events", "event/reading type 6Fh, offset 03h assertion"}}},
    {"logging disabled for every event of a type", "1030" "6F", "F10721",
     {{"disabled_events", "event/reading type 07h, all events"}}},
    {"SEL almost full", "1030" "6F", "35FF50", {{"sel_filled", "80%"}}},
    {"machine check logging disabled, vendor's processor number", "1030" "6F", "F60280",
     {{"description", "Correctable Machine Check Error Logging Disabled"}, {"processor", "vendor-specific number 2"}}},
    {"auxiliary log cleared", "1230" "6F", "C331FF",
     {{"log_action", "log cleared (03h)"}, {"log_type", "OEM 1 (01h)"}}},
    {"PEF actions", "1230" "6F", "C426FF", {{"pef_actions", "power off, reset, diagnostic interrupt (NMI)"}}},
    {"no PEF action", "1230" "6F", "C400FF", {{"pef_actions", "none"}}},
    {"clock synch, second of the pair", "1230" "6F", "C581FF",
     {{"clock", "SDR Timestamp Clock updated (01h), second of pair"}}},
    {"system restart by watchdog over channel 1", "1D30" "6F", "F70401",
     {{"description", "System Restart"}, {"restart_cause", "watchdog expiration (04h)"}, {"channel", "1"}}},
    {"restart cause of another offset is not read", "1D30" "6F", "F10401", {{"restart_cause", ""}, {"channel", ""}}},
    {"slot type and number", "2130" "6F", "F00905", {{"slot_type", "PCI Express (09h)"}, {"slot", "5"}}},
    {"slot type reserved", "2130" "6F", "C07FFF", {{"slot_type", "reserved (7Fh)"}, {"slot", ""}}},
    {"watchdog 2 NMI at OS load", "2330" "6F", "C823FF",
     {{"description", "Timer interrupt"}, {"interrupt", "NMI (02h)"}, {"timer_use", "OS Load (03h)"}}},
    {"sensor access degraded", "2830" "6F", "C042FF", {{"affected_sensor", "42h"}}},
    {"FRU failure of a logical FRU device", "2830" "6F", "F58A20",
     {{"fru_device", "logical FRU device ID 20h, LUN 1, private bus 2"}}},
    {"FRU failure at a slave address", "2830" "6F", "F501A4",
     {{"fru_device", "FRU device at slave address 52h, LUN 0, private bus 1"}}},
    {"session deactivated by timeout", "2A30" "6F", "F182A1",
     {{"description", "Session Deactivated"},
      {"user_id", "2"},
      {"deactivation_cause", "Session deactivated by timeout (02h)"},
      {"channel", "1"}}},
    {"session activated, user unspecified", "2A30" "6F", "F0C0A1",
     {{"user_id", "unspecified"}, {"deactivation_cause", ""}, {"channel", "1"}}},
    {"version change type", "2B30" "6F", "C109FF",
     {{"description", "Firmware or software change detected with associated Entity"},
      {"version_change", "system firmware (EFI / BIOS) change (09h)"}}},
    {"version change type beyond the table", "2B30" "6F", "C118FF", {{"version_change", "reserved (18h)"}}},
    {"FRU state cause and previous state", "2C30" "6F", "C421FF",
     {{"description", "FRU Active"},
      {"previous_state", "FRU Inactive (in standby or 'hot spare' state) (01h)"},
      {"cause", "State Change due to operator changing a Handle latch (02h)"}}},
    {"threshold events keep their reading and threshold only", "0130" "01", "C9FFFF",
     {{"reading", ""}, {"previous_state", ""}}},
};

// Covers the fields taken from event data 2 and 3. Rows that expect "" matter as much as the
// others: they fail when a byte is read although event data 1, or the offset, gives it no such
// meaning.
TEST(RecordDecode, EventDataFields) {
  for (const EventDataCase& c : kEventDataCases) {
    SCOPED_TRACE(c.what);
    // The fixed head is 10 bytes: ID, record type, stamp, generator and revision. With three bytes
    // of types and three of data it makes the 16 that Decode reads. The head must be a
    // std::string, as two char pointers can't be joined with +.
    const DecodedRecord r = Decode(std::string("010002" "8B34236B" "2000" "04") + c.types + c.data);
    for (const auto& [key, value] : c.fields) EXPECT_EQ(r.Get(key), value) << key;
    // Holds for the rows with reserved codes too: an unnamed detail code, such as firmware
    // progress 15h, is shown as reserved and doesn't make the record incomplete.
    EXPECT_TRUE(r.complete);
  }
}

// Pins the limits between the kinds of stamp: up to 20000000h the count is relative to
// initialization, from 20000001h it is a date, and FFFFFFFFh means unspecified. A caller must look
// at hasAbsoluteTime before it uses absoluteTime.
TEST(RecordDecode, OnlyAbsoluteStampsCarryATime) {
  EXPECT_FALSE(Decode("01000200000020200004011101000000").hasAbsoluteTime);  // 20000000h: pre-init
  const DecodedRecord first = Decode("01000201000020200004011101000000");
  EXPECT_TRUE(first.hasAbsoluteTime);
  // The stamp bytes 01 00 00 20 are taken over as the plain 32-bit count, with no offset
  // subtracted.
  EXPECT_EQ(first.absoluteTime, 0x20000001u);
  EXPECT_FALSE(Decode("010002FFFFFFFF200004011101000000").hasAbsoluteTime);
  // A record of type E5h has data where the other types carry their stamp, so those bytes must not
  // be taken for a time.
  EXPECT_FALSE(Decode("0100E50102030405060708090A0B0C0D").hasAbsoluteTime);
}

// The beyond-2038 stamps of a 32-bit count print right on every word size.
TEST(RecordDecode, StampsAfter2038) {
  // FFFFFFFEh is the last count that is still a date, one below the value for unspecified.
  EXPECT_EQ(Decode("010002FEFFFFFF200004011101000000").Get("time"), "2106-02-07T06:28:14Z");
  // 80000000h is the first count that doesn't fit a signed 32-bit integer. Passed through one, it
  // would turn negative and print as a date in 1901.
  EXPECT_EQ(Decode("01000200000080200004011101000000").Get("time"), "2038-01-19T03:14:08Z");
}

// The sensor types operators meet most have their names and every offset of
// their sensor-specific table up to its last named one.
TEST(EventTables, CommonSensorTypesAreNamed) {
  struct Type {
    uint8_t code;
    const char* name;
    uint8_t lastOffset;  // 0xFF: no sensor-specific table
  };
  const Type kTypes[] = {
      {0x01, "Temperature", 0xFF},
      {0x02, "Voltage", 0xFF},
      {0x04, "Fan", 0xFF},
      {0x05, "Physical Security", 0x06},
      {0x07, "Processor", 0x0C},
      {0x08, "Power Supply", 0x07},
      {0x09, "Power Unit", 0x07},
      {0x0C, "Memory", 0x0A},
      {0x0D, "Drive Slot (Bay)", 0x08},
      {0x0F, "System Firmware Progress", 0x02},
      {0x10, "Event Logging Disabled", 0x06},
      {0x12, "System Event", 0x05},
      {0x13, "Critical Interrupt", 0x0B},
      {0x1F, "Base OS Boot / Installation Status", 0x0A},
      {0x20, "OS Stop / Shutdown", 0x05},
      {0x23, "Watchdog 2", 0x08},
      {0x28, "Management Subsystem Health", 0x05},
  };
  // Each type's table is probed at its ends: offset 0, the last named offset and the one after it.
  for (const Type& t : kTypes) {
    SCOPED_TRACE(t.name);
    // An ASSERT ends the whole test, not just this round of the loop, so the types after an
    // unnamed one aren't checked.
    ASSERT_NE(selrecord::SensorTypeName(t.code), nullptr);
    EXPECT_STREQ(selrecord::SensorTypeName(t.code), t.name);
    // 0xFF is a marker and not an offset. The continue keeps it out of the lookups below, which
    // would otherwise ask for offsets FFh and 100h.
    if (t.lastOffset == 0xFF) {
      EXPECT_EQ(selrecord::SensorSpecificOffsetName(t.code, 0), nullptr);
      continue;
    }
    EXPECT_NE(selrecord::SensorSpecificOffsetName(t.code, 0), nullptr);
    EXPECT_NE(selrecord::SensorSpecificOffsetName(t.code, t.lastOffset), nullptr);
    // For Processor this is 0Dh, the same offset that a row of kCases expects to decode as "offset
    // 0Dh" and incomplete. A table that gains a name needs its lastOffset raised here.
    EXPECT_EQ(selrecord::SensorSpecificOffsetName(t.code, t.lastOffset + 1), nullptr);
  }
  EXPECT_EQ(selrecord::SensorTypeName(0x00), nullptr);
  // 2Dh is the code right after 2Ch, the FRU state type used in the event data rows.
  EXPECT_EQ(selrecord::SensorTypeName(0x2D), nullptr);
  EXPECT_STREQ(selrecord::SensorSpecificOffsetName(0x23, 0x08), "Timer interrupt");
  // A null name doesn't mark the end of a table: Watchdog 2 has none at offset 4 but has one at
  // offset 8. Code that walks a table must not stop at the first null.
  EXPECT_EQ(selrecord::SensorSpecificOffsetName(0x23, 0x04), nullptr);  // reserved offsets
}

}  // namespace
