#!/usr/bin/env bash
# Benchmark of Evlarch, the SEL archiving daemon (not run by the test
# command). Prints, in one run:
#   1. with the real ipmitool against ipmi_sim on loopback, a SEL of 1,000
#      entries: the time of `ipmitool sel list` reading it in one process,
#      the time of the daemon's cycle archiving the same 1,000 entries (one
#      tool run per entry, as designed), and their ratio;
#   2. with the tests' stand-in tool (fake_ipmitool, a few hundred
#      microseconds per run): the daemon's wall time per archived entry and
#      its own CPU time per entry, without its tool children.
# The daemon's system log is captured into a file of the run, never the
# machine's log. Usage: bash bench/evlarch.sh  (BUILD=dir to reuse a build)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build/bench}
ENTRIES=1000
WORK=$(mktemp -d /tmp/evlarch-bench.XXXXXX)
SIM_PID=""
DAEMONS=()

cleanup() {
  for p in "${DAEMONS[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  [ -n "$SIM_PID" ] && kill -TERM "$SIM_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

cmake -S "$ROOT" -B "$BUILD" -DAGENT_CONFIG=native >/dev/null
cmake --build "$BUILD" -j2 --target Evlarch fake_ipmitool agent_test_preload64 >/dev/null
BIN=$BUILD/bin
PRELOAD=$BUILD/preload/lib/x86_64-linux-gnu/libagent_test_preload.so
TICKS=$(getconf CLK_TCK)

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }

# The daemon whose working directory is $1.
daemon_pid() {
  local p
  for p in /proc/[0-9]*; do
    if [ "$(readlink "$p/cwd" 2>/dev/null)" = "$1" ] && [ "$(cat "$p/comm" 2>/dev/null)" = Evlarch ]; then
      echo "${p#/proc/}"; return 0
    fi
  done
  return 1
}

# Starts the daemon in $1 with tool $2 and waits for its first cycle (the
# starting point on an empty SEL). Sets DAEMON.
start_daemon() {
  printf 'Evlarch\n\tToolPath %s\n\tInterval 60\n\tCommandWait 500\n' "$2" > "$1/Evlarch.conf"
  (cd "$1" && LD_PRELOAD=$PRELOAD AGENT_TEST_SYSLOG=$1/syslog "$BIN/Evlarch")
  for _ in $(seq 400); do [ -e "$1/Evlarch.inf" ] && break; sleep 0.05; done
  [ -e "$1/Evlarch.inf" ] || { echo "daemon did not start"; cat "$1/syslog"; exit 1; }
  DAEMON=$(daemon_pid "$1")
  DAEMONS+=("$DAEMON")
}

# Ends the daemon's pause and waits until its archive counts $2 lines;
# prints the seconds taken.
archive_cycle() {
  local dir=$1 want start header
  want=$(printf '%04X' "$2")
  start=$(now)
  kill -HUP "$DAEMON"
  while :; do
    IFS= read -r -N 4 header < "$dir/ipmi_sel.log" || true
    [ "$header" = "$want" ] && break
    sleep 0.005
  done
  elapsed "$start" "$(now)"
}

cpu_ticks() { awk '{print $14 + $15, $16 + $17}' "/proc/$1/stat"; }

# --- 1. real ipmitool against ipmi_sim -------------------------------------
# A UDP port that no socket of the machine holds.
free_udp_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 20000))
    grep -qi ":$(printf '%04X' "$p") " /proc/net/udp /proc/net/udp6 2>/dev/null || { echo "$p"; return; }
  done
}
PORT=$(free_udp_port)
mkdir -p "$WORK/bmc/state" "$WORK/real"
cat > "$WORK/bmc/lan.conf" <<CONF
name "bench"
set_working_mc 0x20
  startlan 1
    addr 127.0.0.1 $PORT
    priv_limit admin
    allowed_auths_admin none md2 md5 straight
    guid a123456789abcdefa123456789abcdef
  endlan
  user 2 true "admin" "pass" admin 10 none md2 md5 straight
CONF
printf 'mc_setbmc 0x20\nmc_add 0x20 0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02 persist_sdr\nsel_enable 0x20 1000 0x0a\nmc_enable 0x20\n' > "$WORK/bmc/bmc.emu"
ipmi_sim -c "$WORK/bmc/lan.conf" -f "$WORK/bmc/bmc.emu" -s "$WORK/bmc/state" -n > "$WORK/bmc/sim.log" 2>&1 &
SIM_PID=$!
IPMI=(ipmitool -I lanplus -H 127.0.0.1 -p "$PORT" -U admin -P pass -C 3)
for _ in $(seq 100); do "${IPMI[@]}" raw 0x06 0x01 >/dev/null 2>&1 && break; sleep 0.1; done
printf '#!/bin/sh\nexec /usr/bin/ipmitool -I lanplus -H 127.0.0.1 -p %s -U admin -P pass -C 3 "$@"\n' "$PORT" > "$WORK/ipmitool-wrapper"
chmod 755 "$WORK/ipmitool-wrapper"

start_daemon "$WORK/real" "$WORK/ipmitool-wrapper"
for i in $(seq "$ENTRIES"); do
  printf 'raw 0x0a 0x44 0xff 0xff 0x02 0 0 0 0 0x20 0 4 1 2 0x6f %d %d 0x42\n' $((i % 256)) $((i / 256))
done > "$WORK/fill.txt"
"${IPMI[@]}" exec "$WORK/fill.txt" > /dev/null
start=$(now)
listed=$("${IPMI[@]}" sel list | wc -l)
list_s=$(elapsed "$start" "$(now)")
real_s=$(archive_cycle "$WORK/real" "$ENTRIES")
echo "== real ipmitool against ipmi_sim, SEL of $ENTRIES entries"
printf 'ipmitool sel list (one process, %d lines): %.2f s\n' "$listed" "$list_s"
printf 'Evlarch cycle archiving %d entries:      %.2f s (%.1f ms per entry)\n' "$ENTRIES" "$real_s" \
  "$(echo "$real_s * 1000 / $ENTRIES" | bc -l)"
printf 'ratio daemon / sel list:                   %.1f\n' "$(echo "$real_s / $list_s" | bc -l)"

# --- 2. the stand-in tool ---------------------------------------------------
mkdir -p "$WORK/fake" "$WORK/fakesel"
export FAKE_IPMI_DIR=$WORK/fakesel
printf 'space 64000\nnextid 1\nreserve 1\nreservation 0\naddtime 4096\ncalls 0 0 0 0 0\n' > "$WORK/fakesel/sel.state"
start_daemon "$WORK/fake" "$BIN/fake_ipmitool"
{
  printf 'space 64000\nnextid %d\nreserve 1\nreservation 1\naddtime 8192\ncalls 0 0 0 0 0\n' $((ENTRIES + 1))
  for i in $(seq "$ENTRIES"); do
    printf 'entry %02x%02x02001000002000040102%02x%02x0000\n' $((i % 256)) $((i / 256)) $((i % 256)) $((i / 256))
  done
} > "$WORK/fakesel/sel.state"
# One stand-in run alone, reading the first of the 1,000 entries.
start=$(now)
for _ in $(seq 100); do "$BIN/fake_ipmitool" raw 0x0a 0x43 0 0 0 0 0 0xff > /dev/null; done
tool_ms=$(echo "($(now) - $start) * 10" | bc -l)
read -r own0 kids0 < <(cpu_ticks "$DAEMON")
fake_s=$(archive_cycle "$WORK/fake" "$ENTRIES")
sleep 0.2
read -r own1 kids1 < <(cpu_ticks "$DAEMON")
echo "== stand-in tool, $ENTRIES entries"
printf 'one stand-in run (alone):               %.2f ms\n' "$tool_ms"
printf 'Evlarch cycle:                          %.2f s (%.2f ms per entry)\n' "$fake_s" \
  "$(echo "$fake_s * 1000 / $ENTRIES" | bc -l)"
printf 'daemon own CPU (user+sys):              %.1f us per entry\n' \
  "$(echo "($own1 - $own0) * 1000000 / $TICKS / $ENTRIES" | bc -l)"
printf 'tool children CPU (user+sys):           %.1f us per entry\n' \
  "$(echo "($kids1 - $kids0) * 1000000 / $TICKS / $ENTRIES" | bc -l)"
