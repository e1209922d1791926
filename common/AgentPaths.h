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
// Its configuration and the backup: the installation directory's "data/".
// The daemon doesn't create it; the installation does.
constexpr const char kQuorvandDataDir[] = "/opt/velmora/Quorvand/data/";
constexpr const char kQuorvandTracePath[] = "/var/opt/velmora/Quorvand/log/Quorvand.trace";
// Accepted with -i but never used: the configuration path is derived.
constexpr const char kQuorvandConfOption[] = "/opt/velmora/Quorvand/log/Quorvand.conf";
// Its output, the host's logs merged, and the output's older generation.
constexpr const char kQuorvandOutput[] = "/var/opt/velmora/Quorvand/log/vmsyslog_Nolvex";
constexpr const char kQuorvandOutputRotated[] = "/var/opt/velmora/Quorvand/log/vmsyslog_Nolvex.1";
// Initial configuration the daemon's configuration is rebuilt from.
constexpr const char kQuorvandInitialConf[] = "/opt/velmora/tesrin/conf/mst/Quorvand.conf";
// The host's syslog, forwarded into this file by a process outside the suite.
constexpr const char kForwardedSyslog[] = "/var/log/esxi5-syslog_for_tesrin.log";

// The sibling tools' copier script, the default of the daemon's Drawvell1
// setting (the script it runs to fetch the host's kernel logs).
constexpr const char kToolsCopierScript[] = "/opt/velmora/tools/tesrin/Drawvell.sh";

// The daemon's own copier script (daemon/Drawvell.sh) and the copier program
// it runs, installed beside the reformatter in the daemon's bin/. The script
// holds these paths too, and the host-side and fetched paths below.
constexpr const char kQuorvandCopierScript[] = "/opt/velmora/Quorvand/bin/Drawvell.sh";
constexpr const char kQuorvandCopier[] = "/opt/velmora/Quorvand/bin/Drawvell";
// The host's current kernel log and its newest rotated generation as plain
// text, and where the daemon's script leaves their copies.
constexpr const char kHostVmkernelLog[] = "/var/log/vmkernel.log";
constexpr const char kHostVmkernelRotatedLog[] = "/var/log/vmkernel.0.log";
constexpr const char kFetchedVmkernelLog[] = "/var/opt/velmora/Quorvand/vmkernel.log";
constexpr const char kFetchedVmkernelRotatedLog[] = "/var/opt/velmora/Quorvand/vmkernel.0.log";

// Agent settings read by the common library.
constexpr const char kHddFreeSpaceConf[] = "/opt/velmora/tesrin/DaltrexData/Hdd_free_space.conf";
constexpr const char kAstSetupConf[] = "/opt/velmora/tesrin/DaltrexData/ast_setup.conf";

// The file system whose free space gates the log-watch daemon.
constexpr const char kDiskSpaceRoot[] = "/";

// The text-file directory of the host's node exporter, where the daemons
// leave their health figures (one *.prom file each) unless told otherwise.
// Nothing is written when it doesn't exist.
constexpr const char kMetricsTextfileDir[] = "/var/lib/prometheus/node-exporter/";

// Sibling tools of the agent on the management machine.
constexpr const char kToolsDir[] = "/opt/velmora/tools/tesrin/";
constexpr const char kFerrilan[] = "/opt/velmora/tools/tesrin/Ferrilan";
// Command line of the connection-data query, run through /bin/sh.
constexpr const char kFerrilanGet[] = "/opt/velmora/tools/tesrin/Ferrilan Get";
// Login session that esxcli saves for the raw IPMI bridge (Pentrix) and reuses.
constexpr const char kPentrixSessionFile[] = "/opt/velmora/tools/tesrin/SessionFile";

// The raw IPMI bridge (Pentrix), in the order the BMC event output tries it.
constexpr const char kPentrix[] = "/opt/velmora/tools/tesrin/Pentrix";
constexpr const char kPentrixProvider[] = "/opt/velmora/pyx/provider/BMC_IPMI/Pentrix";

// Files of the BMC event output's bridge runs, by system-log source: the
// bridge's standard output and error, and a log directory it only reports.
constexpr const char kSelAgentStdout[] = "/var/opt/velmora/tesrin/Temp/DaltrexAgtTmp/out_rcvr.txt";
constexpr const char kSelAgentStderr[] = "/var/opt/velmora/tesrin/Temp/DaltrexAgtTmp/err_rcvr.txt";
constexpr const char kSelAgentLogDir[] = "/var/opt/velmora/tesrin/Temp/DaltrexAgtTmp/Log";
constexpr const char kSelQuorvandStdout[] = "/var/opt/velmora/Quorvand/temp/out_rcvr.txt";
constexpr const char kSelQuorvandStderr[] = "/var/opt/velmora/Quorvand/temp/err_rcvr.txt";
constexpr const char kSelQuorvandLogDir[] = "/var/opt/velmora/Quorvand/log/";

// Where the suite is installed: the roots of its read-only files and of its
// variable data, and the programs and files that no path above names. The
// install rules (packaging/CMakeLists.txt) read their destinations from this
// header, so that a program and its package can't disagree.
constexpr const char kInstallRoot[] = "/opt/velmora/";
constexpr const char kVarRoot[] = "/var/opt/velmora/";
constexpr const char kQuorvand[] = "/opt/velmora/Quorvand/bin/Quorvand";
// The daemon runs its reformatter as installdir + "bin/Calvetor".
constexpr const char kQuorvandReformatter[] = "/opt/velmora/Quorvand/bin/Calvetor";
constexpr const char kSetupconf[] = "/opt/velmora/bin/setupconf";
// The SEL daemon and its data directory, which is its working directory:
// its preferences, state and archive files are relative names.
constexpr const char kEvlarch[] = "/opt/velmora/bin/Evlarch";
constexpr const char kEvlarchDataDir[] = "/var/opt/velmora/evlarch/";
constexpr const char kEvlarchPreferences[] = "/var/opt/velmora/evlarch/Evlarch.conf";
// The reader of the SEL daemon's archive (kEvlarchDataDir + "ipmi_sel.log").
constexpr const char kSelview[] = "/opt/velmora/bin/selview";

}  // namespace AgentPaths

#endif
