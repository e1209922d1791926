// selview: the names of SEL event codes — sensor types, event/reading types
// and the offsets of the generic and sensor-specific event tables.
#ifndef SELVIEW_EVENT_TABLES_H
#define SELVIEW_EVENT_TABLES_H

#include <cstdint>

namespace selview {

// Name of a sensor type; nullptr for a reserved one. OEM types (C0h-FFh) have
// no name here.
const char* SensorTypeName(uint8_t sensorType);

// Name of the offset of a generic event/reading type (01h threshold,
// 02h-0Ch discrete); nullptr when the type or offset has none.
const char* GenericOffsetName(uint8_t eventType, uint8_t offset);

// Name of the offset of a sensor-specific event (event/reading type 6Fh) of
// the given sensor type; nullptr when the table holds none.
const char* SensorSpecificOffsetName(uint8_t sensorType, uint8_t offset);

}  // namespace selview

#endif
