// System-log event reporting of the agent common library.
#include "SyslogMessage.h"

#include <syslog.h>

#include <cstdio>

namespace {

// Returns the ident for a selector, or nullptr for the system's default.
const char* IdentOf(int selector) {
  switch (selector) {
    case SYSLOG_ID_AGENT: return "Brenix_DaltrexAgtSvc";
    case SYSLOG_ID_QUORVAND: return "Quorvand";
    default: return nullptr;
  }
}

const char* PrefixOf(int level) {
  switch (level) {
    case LEVEL_ERROR: return "[ERROR] ";
    case LEVEL_WARN: return "[WARN] ";
    default: return "[INFO] ";
  }
}

// The entry's priority follows its level, so that an operator's filter on
// the journal or the system log (errors only, say) sees the daemon's errors.
int PriorityOf(int level) {
  switch (level) {
    case LEVEL_ERROR: return LOG_ERR;
    case LEVEL_WARN: return LOG_WARNING;
    default: return LOG_INFO;
  }
}

}  // namespace

void PutSyslogMessage(int selector, int level, uint32_t /*eventCode*/, int /*count*/, const char* message) {
  char entry[kSyslogEntryMaxChars + 1];
  // snprintf cuts the entry to the buffer; the message is never a format.
  std::snprintf(entry, sizeof entry, "%s%s", PrefixOf(level), message != nullptr ? message : "");

  openlog(IdentOf(selector), LOG_PID, LOG_DAEMON);
  syslog(PriorityOf(level), "%s", entry);
  closelog();
}
