// System-log event reporting of the agent common library.
//
// One operation, PutSyslogMessage, writes one entry per call under an ident
// chosen by a source selector, with the level as a text prefix. It owns no
// state between calls: each call opens and closes its own connection.
#ifndef AGENT_SYSLOG_MESSAGE_H
#define AGENT_SYSLOG_MESSAGE_H

#include <cstdint>

// Source selectors: they choose the ident of the entry.
constexpr int SYSLOG_ID_AGENT = 0;     // "Brenix_DaltrexAgtSvc"
constexpr int SYSLOG_ID_QUORVAND = 1;  // "Quorvand"

// Levels, written as the prefix of the entry's text.
constexpr int LEVEL_ERROR = 1;
constexpr int LEVEL_WARN = 2;
constexpr int LEVEL_INFO = 3;  // and any other value but 1 and 2

// Event codes callers pass along; they do not reach the entry.
constexpr uint32_t EVENT_CODE_QUORVAND = 0xC00007D1u;
constexpr uint32_t EVENT_CODE_SEL_INFO = 0x40000001u;
constexpr uint32_t EVENT_CODE_SEL_WARN = 0x800003F2u;

// Longest entry text, level prefix included.
constexpr int kSyslogEntryMaxChars = 1023;

// Writes "[ERROR] ", "[WARN] " or "[INFO] " followed by the message, cut to
// 1023 characters, as one LOG_DAEMON entry with the process ID and the
// level's priority: LOG_ERR, LOG_WARNING, else LOG_INFO. The text is never
// used as a format. Event code and count are part of the interface only. Failures are not reported: the
// system log itself reports none.
void PutSyslogMessage(int selector, int level, uint32_t eventCode, int count, const char* message);

#endif
