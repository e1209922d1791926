#!/usr/bin/env bash
# The suite's run command: builds the programs and runs them against an
# embedded demo environment, so that nothing of this machine's /opt, /var/opt
# or /var/log is read or written and no real host is needed:
#   - a simulated BMC (OpenIPMI's ipmi_sim on loopback) and a simulated host
#     (the stand-ins of tools/sim/: Ferrilan and esxcli);
#   - a private mount namespace where /opt, /var/opt, /var/log and /var/lib
#     are folders of DEMO_DIR (default /tmp/velmora-demo), seeded with the
#     agent's settings.
# It starts the SEL daemon Evlarch against the simulated BMC, copies the
# host's vmkernel.log with Drawvell, reformats it with Calvetor, asks the BMC
# for its device ID with Pentrix, runs the log-watch daemon Quorvand on a
# fresh installation (it builds its configuration from the initial one and
# writes SEL event 240 to the BMC, then fetches and reformats the host's
# vmkernel logs), follows the host's syslog (sent in the host's own format),
# is stopped while the host logs kernel and syslog records, and merges them
# in time order when it starts again; runs it once more with a minimum free
# space it can't meet (it stops and writes SEL event 241), and keeps Evlarch archiving
# until Ctrl-C (or DEMO_SECONDS), then prints the archive decoded by selview
# and both daemons' health figures. Every file stays in DEMO_DIR; Evlarch's
# own diagnostics go to the machine's system log.
set -eu
. "$(dirname "$0")/as-root.sh"
as_root "$0" "$@"
cd "$(dirname "$0")/.."
ROOT=$(pwd)
DEMO_DIR=${DEMO_DIR:-/tmp/velmora-demo}
BMC_PORT=${BMC_PORT:-19623}
SYSLOG_PORT=${SYSLOG_PORT:-19514}
BUILD="$ROOT/build/demo"

missing=
for p in cmake make g++ ipmitool openipmi rsyslog logrotate; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
if [ -n "$missing" ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
fi

echo "== building into $BUILD"
cmake -S "$ROOT" -B "$BUILD" -DAGENT_CONFIG=native -DAGENT_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" >/dev/null

# The demo's file system roots and the simulated host.
rm -rf "$DEMO_DIR/bmc" "$DEMO_DIR/host"
FIGURES="$DEMO_DIR/var_lib/prometheus/node-exporter"
rm -rf "$FIGURES"
mkdir -p "$FIGURES" "$DEMO_DIR/opt/velmora/tesrin/DaltrexData" "$DEMO_DIR/opt/velmora/tools/tesrin" \
         "$DEMO_DIR/var_opt/velmora/demo" "$DEMO_DIR/var_log" "$DEMO_DIR/bmc/state" "$DEMO_DIR/host/files/var/log"
printf '[SOFTWARE\\Velmora\\tesrin\\Daltrex Agent Service\\DiskFreeSpace]\nAvailable=10\n' \
  > "$DEMO_DIR/opt/velmora/tesrin/DaltrexData/Hdd_free_space.conf"
install -m 0755 "$ROOT/tools/sim/Ferrilan" "$DEMO_DIR/opt/velmora/tools/tesrin/Ferrilan"
install -m 0755 "$BUILD/bin/Pentrix" "$DEMO_DIR/opt/velmora/tools/tesrin/Pentrix"
# A fresh installation of Quorvand: its initial configuration, no
# configuration of its own yet.
install -D -m 0644 "$ROOT/daemon/Quorvand.conf" "$DEMO_DIR/opt/velmora/tesrin/conf/mst/Quorvand.conf"
mkdir -p "$DEMO_DIR/opt/velmora/Quorvand/data"
rm -f "$DEMO_DIR/opt/velmora/Quorvand/data/Quorvand.conf" "$DEMO_DIR/opt/velmora/Quorvand/data/Quorvand.conf.bak"
printf '127.0.0.1,root,demo-password\n' > "$DEMO_DIR/host/connection"
# The host's kernel log: the current file and its newest rotated generation.
cp "$ROOT/tools/sim/vmkernel/vmkernel.log" "$ROOT/tools/sim/vmkernel/vmkernel.0.log" "$DEMO_DIR/host/files/var/log/"
# Quorvand's helpers beside it: the reformatter, the copier and its script.
install -D -m 0755 -t "$DEMO_DIR/opt/velmora/Quorvand/bin" "$BUILD/bin/Calvetor" "$BUILD/bin/Drawvell" \
  "$ROOT/daemon/Drawvell.sh"

sh "$ROOT/tools/sim/make-bmc" "$DEMO_DIR/bmc" "$BMC_PORT"
IPMITOOL="ipmitool -I lanplus -H 127.0.0.1 -p $BMC_PORT -U admin -P pass -C 3"
printf '#!/bin/sh\nexec %s "$@"\n' "$IPMITOOL" > "$DEMO_DIR/host/bmc-ipmitool"
chmod 0755 "$DEMO_DIR/host/bmc-ipmitool"

echo "== starting the simulated BMC on 127.0.0.1:$BMC_PORT"
ipmi_sim -c "$DEMO_DIR/bmc/lan.conf" -f "$DEMO_DIR/bmc/bmc.emu" -s "$DEMO_DIR/bmc/state" -n \
  </dev/null >"$DEMO_DIR/bmc/ipmi_sim.out" 2>&1 &
BMC_PID=$!
trap 'kill $BMC_PID 2>/dev/null; wait $BMC_PID 2>/dev/null || true' EXIT
for _ in $(seq 1 50); do $IPMITOOL raw 0x06 0x01 >/dev/null 2>&1 && break; sleep 0.2; done

echo "== starting Evlarch in $DEMO_DIR/evlarch (archive: ipmi_sel.log)"
rm -rf "$DEMO_DIR/evlarch"; mkdir -p "$DEMO_DIR/evlarch"
printf 'Evlarch\n\tToolPath %s\n\tInterval 5\n\tMetricsDir %s\n' "$DEMO_DIR/host/bmc-ipmitool" "$FIGURES" \
  > "$DEMO_DIR/evlarch/Evlarch.conf"
(cd "$DEMO_DIR/evlarch" && "$BUILD/bin/Evlarch")
# Evlarch names its background process in its lock file. It is stopped and
# waited for (a tool call in flight ends first) before the BMC goes away.
stop_evlarch() {
  local lock="$DEMO_DIR/evlarch/Evlarch.lock" pid
  flock -n "$lock" true 2>/dev/null && return 0  # no Evlarch holds it: none runs
  pid=$(cat "$lock" 2>/dev/null) || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 900); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  echo "Evlarch (PID $pid) did not stop within 90 s" >&2
}
trap 'stop_evlarch; kill $BMC_PID 2>/dev/null; wait $BMC_PID 2>/dev/null || true' EXIT
# Its first cycle only notes where the SEL stands; what comes later is archived.
for _ in $(seq 1 100); do [ -f "$DEMO_DIR/evlarch/Evlarch.inf" ] && break; sleep 0.2; done

export AGENT_SIM_HOST="$DEMO_DIR/host" PATH="$ROOT/tools/sim:$PATH"

# The host's forwarded syslog: a private rsyslogd takes the host's records
# over TCP on loopback and appends them to the file Quorvand watches;
# logrotate rotates that file and has rsyslogd reopen it.
FORWARDED="$DEMO_DIR/var_log/esxi5-syslog_for_tesrin.log"
rm -rf "$DEMO_DIR/rsyslog"; mkdir -p "$DEMO_DIR/rsyslog"
cat > "$DEMO_DIR/rsyslog/rsyslog.conf" <<CONF
global(workDirectory="$DEMO_DIR/rsyslog" maxMessageSize="64k")
module(load="imtcp")
input(type="imtcp" address="127.0.0.1" port="$SYSLOG_PORT" ruleset="host")
ruleset(name="host") { action(type="omfile" file="$FORWARDED" template="RSYSLOG_TraditionalFileFormat") }
CONF
cat > "$DEMO_DIR/rsyslog/logrotate.conf" <<CONF
$FORWARDED {
  rotate 5
  create 0640 root root
  compress
  delaycompress
  postrotate
    kill -HUP \$(cat $DEMO_DIR/rsyslog/rsyslogd.pid)
  endscript
}
CONF
rsyslogd -n -f "$DEMO_DIR/rsyslog/rsyslog.conf" -i "$DEMO_DIR/rsyslog/rsyslogd.pid" &
RSYSLOG_PID=$!
trap 'stop_evlarch; kill $RSYSLOG_PID $BMC_PID 2>/dev/null; wait $RSYSLOG_PID $BMC_PID 2>/dev/null || true' EXIT
# The host's records as it sends and writes them, stamped now in UTC: its
# syslog as RFC 3164 messages with an ISO stamp, its kernel log's lines.
host_stamp() { date -u +%Y-%m-%dT%H:%M:%S.%3NZ; }
host_says() {
  local message
  for message in "$@"; do printf '<166>%s esxi5 %s\n' "$(host_stamp)" "$message"; done >"/dev/tcp/127.0.0.1/$SYSLOG_PORT"
}
host_kernel_says() { printf '%s cpu1:2112)%s\n' "$(host_stamp)" "$1" >>"$DEMO_DIR/host/files/var/log/vmkernel.log"; }
for _ in $(seq 1 50); do host_says "hostd: syslog of the host, before the agent started" 2>/dev/null && break; sleep 0.2; done

# Runs the rest in a private mount namespace where /opt, /var/opt, /var/log
# and /var/lib are folders of DEMO_DIR (the last one holds the node
# exporter's text-file directory, where Quorvand leaves its figures); "$@" is
# a shell script.
in_demo_root() {
  unshare -m --propagation private /bin/sh -c '
    demo=$1 bin=$2 script=$3
    mount --bind "$demo/opt" /opt && mount --bind "$demo/var_opt" /var/opt && mount --bind "$demo/var_log" /var/log &&
      mount --bind "$demo/var_lib" /var/lib || exit 1
    eval "$script"
  ' sh "$DEMO_DIR" "$BUILD/bin" "$1"
}
TRACE="$DEMO_DIR/var_opt/velmora/Quorvand/log/Quorvand.trace"
OUTPUT="$DEMO_DIR/var_opt/velmora/Quorvand/log/vmsyslog_Nolvex"

in_demo_root '
  echo "== Drawvell: copying the host'"'"'s /var/log/vmkernel.log"
  mkdir -p /var/opt/velmora/demo
  "$bin/Drawvell" -i /var/log/vmkernel.log -o /var/opt/velmora/demo/vmkernel.log; echo "   exit status $?"
  echo "== Calvetor: reformatting it into syslog lines (first lines)"
  "$bin/Calvetor" -i /var/opt/velmora/demo/vmkernel.log -o /var/opt/velmora/demo/vmkernel.log_reform -c date-traditional
  echo "   exit status $?"; head -n 4 /var/opt/velmora/demo/vmkernel.log_reform | cut -c1-150 | sed "s/^/   /"
  echo "== Pentrix: asking the BMC for its device ID"
  "$bin/Pentrix" raw 0x06 0x01
  echo "   exit status $?"'

echo "== Quorvand on a fresh installation: builds its configuration (SEL event 240), fetches and"
echo "   reformats the host's vmkernel logs, notes where each log stands (a first start copies"
echo "   no history), then follows the forwarded syslog"
rm -f "$OUTPUT" "$OUTPUT.1"
# Starts Quorvand in the background, with a new trace file, and waits for
# its monitoring loop.
start_quorvand() {
  rm -f "$TRACE"
  in_demo_root '
    "$bin/Quorvand" -D /opt/velmora/Quorvand/ -L /var/opt/velmora/Quorvand/ -t /var/opt/velmora/Quorvand/log/Quorvand.trace &
    echo $! > "$demo/quorvand.pid"
    wait' &
  QUORVAND_JOB=$!
  for _ in $(seq 1 300); do grep -q "start:Regular monitoring." "$TRACE" 2>/dev/null && break; sleep 0.2; done
}
stop_quorvand() {
  kill -TERM "$(cat "$DEMO_DIR/quorvand.pid")"
  wait "$QUORVAND_JOB"
}
start_quorvand
sed "/^$/d; s/^/   /" "$TRACE" | cut -c1-150
shown=0
show_output() {  # the output file's new lines
  lines=$(cat "$OUTPUT" 2>/dev/null | wc -l)
  if [ "$lines" -gt "$shown" ]; then tail -n +"$((shown + 1))" "$OUTPUT" | cut -c1-150 | sed 's/^/   | /'; shown=$lines; fi
}
echo "== output file $OUTPUT after the merge:"
show_output
echo "== the host logs three records; within one watch interval (5 s) they are appended:"
host_says "Hostd: VM demo-vm powered on" "Vpxa: heartbeat" "Hostd: VM demo-vm reconfigured"
sleep 6; show_output
echo "== logrotate rotates the forwarded syslog; the host logs two more records:"
logrotate -f -s "$DEMO_DIR/rsyslog/logrotate.state" "$DEMO_DIR/rsyslog/logrotate.conf"
host_says "Hostd: VM demo-vm snapshot created" "Vpxa: heartbeat"
sleep 6; show_output
stop_quorvand
echo "== Quorvand stopped on SIGTERM; the end of its trace:"
tail -n 4 "$TRACE" | cut -c1-150 | sed 's/^/   /'

echo "== while it is stopped the host logs to its kernel log and its syslog, a second apart;"
echo "   started again, Quorvand fetches the kernel log and merges both in time order:"
sleep 1.1; host_kernel_says "vmnic0: link down"
sleep 1.1; host_says "Hostd: host lost its uplink"
sleep 1.1; host_kernel_says "vmnic0: link up 10000 Mbps"
sleep 1.1; host_says "Hostd: host uplink restored"
sleep 1; start_quorvand
show_output
stop_quorvand

echo "== Quorvand with 1,000,000 MB to keep free: stops, writes SEL event 241"
rm -f "$TRACE"
in_demo_root '
  settings=/opt/velmora/tesrin/DaltrexData/Hdd_free_space.conf
  cp "$settings" "$settings.demo"
  sed -i "s/^Available=.*/Available=1000000/" "$settings"
  "$bin/Quorvand" -D /opt/velmora/Quorvand/ -L /var/opt/velmora/Quorvand/ -t /var/opt/velmora/Quorvand/log/Quorvand.trace
  echo "   Quorvand ended with status $?"
  mv "$settings.demo" "$settings"'
sed "/^$/d; s/^/   /" "$TRACE"
echo "== the BMC's SEL:"
$IPMITOOL sel list 2>/dev/null | sed 's/^/   /'

echo "== Evlarch archives new SEL entries every 5 s (Ctrl-C ends the demo):"
seconds=${DEMO_SECONDS:-0}
trap 'seconds=-1' INT TERM
shown=1 waited=0  # line 1 is the ring header
while [ "$seconds" -ge 0 ]; do
  lines=$(cat "$DEMO_DIR/evlarch/ipmi_sel.log" 2>/dev/null | wc -l)
  if [ "$lines" -gt "$shown" ]; then
    tail -n +"$((shown + 1))" "$DEMO_DIR/evlarch/ipmi_sel.log" | sed 's/^/   /'; shown=$lines
  fi
  sleep 1; waited=$((waited + 1))
  if [ "$seconds" -gt 0 ] && [ "$waited" -ge "$seconds" ]; then break; fi
done
stop_evlarch
echo "== the SEL archive, decoded by selview (oldest first; 240: configuration rebuilt, 241: monitor stopped):"
"$BUILD/bin/selview" "$DEMO_DIR/evlarch/ipmi_sel.log" | cut -c1-220 | sed 's/^/   /'
echo "== the daemons' health figures ($FIGURES, Prometheus text format):"
for figures in "$FIGURES"/*.prom; do
  echo "   -- $(basename "$figures")"; grep -v '^#' "$figures" | sed 's/^/   /'
done
echo "== demo stopped (Evlarch ended, the simulated BMC stops now); files in $DEMO_DIR"
