#!/usr/bin/env bash
# The suite's run command: builds the programs and runs them against an
# embedded demo environment, so that nothing of this machine's /opt, /var/opt
# or /var/log is read or written and no real host is needed:
#   - a simulated BMC (OpenIPMI's ipmi_sim on loopback) and a simulated host
#     (the stand-ins of tools/sim/: Ferrilan and esxcli);
#   - a private mount namespace where /opt, /var/opt and /var/log are folders
#     of DEMO_DIR (default /tmp/velmora-demo), seeded with the agent's settings.
# It starts the SEL daemon Evlarch against the simulated BMC, copies the
# host's vmkernel.log with Drawvell, reformats it with Calvetor, asks the BMC
# for its device ID with Pentrix, runs the log-watch daemon Quorvand on a
# fresh installation (it builds its configuration from the initial one and
# writes SEL event 240 to the BMC, then fetches and reformats the host's
# vmkernel logs), runs it again with a minimum free space it
# can't meet (it stops and writes SEL event 241), and keeps Evlarch archiving
# until Ctrl-C (or DEMO_SECONDS). Every file stays in
# DEMO_DIR; Evlarch's own diagnostics go to the machine's system log.
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
DEMO_DIR=${DEMO_DIR:-/tmp/velmora-demo}
BMC_PORT=${BMC_PORT:-19623}
BUILD="$ROOT/build/demo"

if [ "$(id -u)" -ne 0 ]; then echo "run as root (a private mount namespace is needed)"; exit 1; fi
missing=
for p in cmake make g++ ipmitool openipmi; do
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
mkdir -p "$DEMO_DIR/opt/velmora/tesrin/DaltrexData" "$DEMO_DIR/opt/velmora/tools/tesrin" \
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

cat > "$DEMO_DIR/bmc/lan.conf" <<CONF
name "demo"
set_working_mc 0x20
  startlan 1
    addr 127.0.0.1 $BMC_PORT
    priv_limit admin
    allowed_auths_callback none md2 md5 straight
    allowed_auths_user none md2 md5 straight
    allowed_auths_operator none md2 md5 straight
    allowed_auths_admin none md2 md5 straight
    guid a123456789abcdefa123456789abcdef
  endlan
  user 2 true "admin" "pass" admin 10 none md2 md5 straight
CONF
printf 'mc_setbmc 0x20\nmc_add 0x20 0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02 persist_sdr\nsel_enable 0x20 1000 0x0a\nmc_enable 0x20\n' \
  > "$DEMO_DIR/bmc/bmc.emu"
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
printf 'Evlarch\n\tToolPath %s\n\tInterval 5\n' "$DEMO_DIR/host/bmc-ipmitool" > "$DEMO_DIR/evlarch/Evlarch.conf"
(cd "$DEMO_DIR/evlarch" && "$BUILD/bin/Evlarch")
stop_evlarch() { pkill -TERM -f "^$BUILD/bin/Evlarch" 2>/dev/null || true; }
trap 'stop_evlarch; kill $BMC_PID 2>/dev/null; wait $BMC_PID 2>/dev/null || true' EXIT
# Its first cycle only notes where the SEL stands; what comes later is archived.
for _ in $(seq 1 100); do [ -f "$DEMO_DIR/evlarch/Evlarch.inf" ] && break; sleep 0.2; done

export AGENT_SIM_HOST="$DEMO_DIR/host" PATH="$ROOT/tools/sim:$PATH"
unshare -m --propagation private /bin/sh -c '
  demo=$1 bin=$2
  mount --bind "$demo/opt" /opt && mount --bind "$demo/var_opt" /var/opt && mount --bind "$demo/var_log" /var/log || exit 1
  echo "== Drawvell: copying the host'"'"'s /var/log/vmkernel.log"
  "$bin/Drawvell" -i /var/log/vmkernel.log -o /var/opt/velmora/demo/vmkernel.log; echo "   exit status $?"
  echo "== Calvetor: reformatting it into syslog lines"
  "$bin/Calvetor" -i /var/opt/velmora/demo/vmkernel.log -o /var/opt/velmora/demo/vmkernel.log_reform -c date-traditional
  echo "   exit status $?"; sed "s/^/   /" /var/opt/velmora/demo/vmkernel.log_reform
  echo "== Pentrix: asking the BMC for its device ID"
  "$bin/Pentrix" raw 0x06 0x01
  echo "   exit status $?"
  run_quorvand() {
    "$bin/Quorvand" -D /opt/velmora/Quorvand/ -L /var/opt/velmora/Quorvand/ -t /var/opt/velmora/Quorvand/log/Quorvand.trace &
    daemon=$!
    trap "kill -TERM $daemon" INT TERM
    wait $daemon; rc=$?
    # A trapped signal ends the first wait early; the second gets the status.
    if [ $rc -gt 128 ]; then wait $daemon; rc=$?; fi
    echo "   Quorvand ended with status $rc; its trace:"
    sed "/^$/d; s/^/   /" /var/opt/velmora/Quorvand/log/Quorvand.trace
  }
  rm -f /var/opt/velmora/Quorvand/log/Quorvand.trace
  echo "== Quorvand on a fresh installation: builds its configuration, writes SEL event 240"
  echo "   (it has the host'"'"'s vmkernel logs fetched by its copier script and reformatted, then stops"
  echo "   at merging them, a step this build does not have yet)"
  run_quorvand
  echo "== Quorvand with 1,000,000 MB to keep free: stops, writes SEL event 241"
  settings=/opt/velmora/tesrin/DaltrexData/Hdd_free_space.conf
  cp "$settings" "$settings.demo"
  sed -i "s/^Available=.*/Available=1000000/" "$settings"
  rm -f /var/opt/velmora/Quorvand/log/Quorvand.trace
  run_quorvand
  mv "$settings.demo" "$settings"
' sh "$DEMO_DIR" "$BUILD/bin"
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
echo "== demo stopped; files in $DEMO_DIR"
