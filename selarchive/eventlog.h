// Evlarch: every SEL entry the daemon archives as one system-log line,
// decoded by the record decoder selview uses (selrecord/), at a priority
// that follows the event, so that hardware events reach the journal and
// whatever forwards it. A pass writes a bounded number of lines and says how
// many entries it archived without one.
#ifndef EVLARCH_EVENTLOG_H
#define EVLARCH_EVENTLOG_H

#include <cstdint>
#include <string>

#include "EvlarchLimits.h"
#include "RecordDecode.h"

// The system-log priority of an entry: LOG_CRIT for a threshold or severity
// going non-recoverable and the worst failures (thermal trip, fatal NMI, an
// OS critical stop), LOG_ERR for a threshold or severity going critical and
// the assertion of a failure offset, LOG_NOTICE for informational events
// (presence, boot, power state, the suite's own events, OEM records),
// LOG_WARNING for every other assertion and an undecodable record,
// LOG_INFO for a deassertion.
int eventPriority(const selrecord::DecodedRecord& record);

// The line of an entry: "SEL event: NAME" (the event's name; with the raw
// bytes when the decoder could not name it) and the detail "id ID, TIME,
// DIRECTION, SENSOR TYPE sensor NUMBER" of a system event.
struct EventLine {
  int priority;
  std::string message;
  std::string detail;
};
EventLine eventLine(const uint8_t (&record)[evlarch::kSelRecordBytes]);

// A pass begins: it may write kMaxEventLinesPerPass lines.
void beginEventLines();
// The line of an archived entry, when gEventLines is on and the pass has
// lines left; otherwise the entry is counted.
void logArchivedEntry(const uint8_t (&record)[evlarch::kSelRecordBytes]);
// A pass ends: one line with the count of entries archived without a line,
// when there were some.
void endEventLines();

#endif
