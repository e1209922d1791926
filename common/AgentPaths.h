// Fixed paths of the whole agent suite, in one place.
//
// Every absolute path that a program of the suite uses without being told
// stands here. Tests never use these files: they either pass explicit paths to
// the library or run a program in a private mount namespace where /opt,
// /var/opt and /var/log are per-test directories.
#ifndef AGENT_PATHS_H
#define AGENT_PATHS_H

namespace AgentPaths {

// Log-watch daemon (Quorvand): defaults of its command line.
constexpr const char kQuorvandInstallDir[] = "/opt/velmora/Quorvand/";
constexpr const char kQuorvandVarDir[] = "/var/opt/velmora/Quorvand/";
constexpr const char kQuorvandTracePath[] = "/var/opt/velmora/Quorvand/log/Quorvand.trace";
// Accepted with -i but never used: the configuration path is derived.
constexpr const char kQuorvandConfOption[] = "/opt/velmora/Quorvand/log/Quorvand.conf";
// Initial configuration the daemon's configuration is rebuilt from.
constexpr const char kQuorvandInitialConf[] = "/opt/velmora/tesrin/conf/mst/Quorvand.conf";
// The host's syslog, forwarded into this file by a process outside the suite.
constexpr const char kForwardedSyslog[] = "/var/log/esxi5-syslog_for_tesrin.log";

// Agent settings read by the common library.
constexpr const char kHddFreeSpaceConf[] = "/opt/velmora/tesrin/DaltrexData/Hdd_free_space.conf";
constexpr const char kAstSetupConf[] = "/opt/velmora/tesrin/DaltrexData/ast_setup.conf";

// The file system whose free space gates the log-watch daemon.
constexpr const char kDiskSpaceRoot[] = "/";

// Sibling tools of the agent on the management machine.
constexpr const char kToolsDir[] = "/opt/velmora/tools/tesrin/";
constexpr const char kFerrilan[] = "/opt/velmora/tools/tesrin/Ferrilan";
// Command line of the connection-data query, run through /bin/sh.
constexpr const char kFerrilanGet[] = "/opt/velmora/tools/tesrin/Ferrilan Get";
// Login session that esxcli saves for the raw IPMI bridge (Pentrix) and reuses.
constexpr const char kPentrixSessionFile[] = "/opt/velmora/tools/tesrin/SessionFile";

}  // namespace AgentPaths

#endif
