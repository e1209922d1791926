// Limits of the daemon's sub-commands: the copier script and the reformatter.
//
// A sub-command that outlives its time-out is stopped: SIGTERM to its whole
// process group, SIGKILL after the grace period. The limits in use are held
// in g_SubCommandLimits, which tests set to short values.
#ifndef QUORVAND_SUB_COMMAND_LIMITS_H
#define QUORVAND_SUB_COMMAND_LIMITS_H

// Time-out of one sub-command, in seconds. The longer job, the copier's fetch
// of two kernel logs of a few megabytes each through esxcli, takes seconds;
// ten minutes leave room for a slow link or a busy host, and a reformatter
// run over a local file of that size takes far less. A hung copy or login
// thus ends the start instead of holding the daemon for ever.
constexpr int kSubCommandTimeoutSec = 600;
// Between SIGTERM and SIGKILL, in seconds: time for a script to remove its
// temporary files.
constexpr int kSubCommandStopGraceSec = 10;
// How often the end of a running sub-command is polled, in milliseconds.
constexpr long kSubCommandPollMsec = 50;

// Buffers of a sub-command line: the program path (255 characters kept) and
// each argument (2047 kept).
constexpr int kSubCommandProgramChars = 256;
constexpr int kSubCommandArgumentChars = 2048;

struct SubCommandLimits {
  int timeoutSec;
  int stopGraceSec;
};

// The limits every sub-command runs under; {kSubCommandTimeoutSec,
// kSubCommandStopGraceSec} unless a test changed them.
extern SubCommandLimits g_SubCommandLimits;

#endif
