#!/usr/bin/env bash
# Benchmark of the log-watch daemon Quorvand:
#   1. one monitoring cycle copying MEGABYTES of forwarded syslog records
#      (records/s, MB/s), and
#   2. the same copy by rsyslogd (imfile -> omfile, raw lines), with the ratio;
#   3. the CPU of idle cycles (WatchInterval 1 and 5) over IDLE_SECONDS;
#   4. peak memory copying MEGABYTES against copying a 16 MB prefix;
#   5. the merge at start of two reformatted vmkernel logs of MERGE_MEGABYTES
#      each with MERGE_MEGABYTES of forwarded syslog.
#   bash bench/quorvand.sh [MEGABYTES] [MERGE_MEGABYTES]   (defaults: 1024, 256)
# Each figure is also given as a ratio to the file-copy limit: dd of the same
# input in the same run. BENCH_CONFIG=i386 measures the 32-bit build.
# Builds a release under build/bench (build/bench-i386) and generates the inputs under
# $BENCH_DIR (default /tmp/quorvand-bench), where they are kept for later
# runs. Every Quorvand runs in a private mount namespace in which /opt,
# /var/opt and /var/log are folders of its own sandbox there, with its
# system-log calls written to a file of the sandbox; rsyslogd gets a private
# configuration, work directory and files. The sandboxes (a few GB) are
# removed at the end.
set -eu
export LC_ALL=C
. "$(dirname "$0")/../scripts/as-root.sh"
as_root "$0" "$@"
cd "$(dirname "$0")/.."
ROOT=$(pwd)
MEGABYTES=${1:-1024}
MERGE_MEGABYTES=${2:-256}
IDLE_SECONDS=${IDLE_SECONDS:-60}
PREFIX_MEGABYTES=16
WORK=${BENCH_DIR:-/tmp/quorvand-bench}
CONFIG=${BENCH_CONFIG:-native}
case $CONFIG in
  native) BUILD="$ROOT/build/bench"; MACHINE_FLAG="" ;;
  i386) BUILD="$ROOT/build/bench-i386"; MACHINE_FLAG="-m32" ;;
  *) echo "BENCH_CONFIG is native or i386"; exit 1 ;;
esac
RUNS="$WORK/runs"

for tool in unshare rsyslogd cmake g++ gcc; do
  command -v "$tool" >/dev/null || { echo "needs $tool"; exit 1; }
done

# --------------------------------------------------------------- processes
# Every process this script starts is remembered and, if still running at
# the end, stopped by its PID.
STARTED=()
cleanup() {
  for pid in "${STARTED[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then kill -TERM "$pid" 2>/dev/null || true; fi
  done
  for pid in "${STARTED[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$RUNS"
}
trap cleanup EXIT

now_us() { echo "${EPOCHREALTIME/./}"; }
seconds_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b - a) / 1e6 }'; }
# wait_until SECONDS COMMAND...: polls every 20 ms; false on time-out.
wait_until() {
  local deadline=$(( $(now_us) + $1 * 1000000 )); shift
  until "$@"; do
    [ "$(now_us)" -lt "$deadline" ] || return 1
    sleep 0.02
  done
}
size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }
size_at_least() { [ "$(size_of "$1")" -ge "$2" ]; }
# user+system CPU of a process in clock ticks, its time on the CPU in ns
# (schedstat, finer), and its peak resident set in kB.
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
cpu_ns() { cut -d' ' -f1 "/proc/$1/schedstat" 2>/dev/null || echo 0; }
peak_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }
TICKS=$(getconf CLK_TCK)
ticks_to_s() { awk -v t="$1" -v hz="$TICKS" 'BEGIN { printf "%.2f", t / hz }'; }
mb_per_s() { awk -v b="$1" -v us="$2" 'BEGIN { printf "%.1f", b / 1048576 / (us / 1e6) }'; }
per_s() { awk -v n="$1" -v us="$2" 'BEGIN { printf "%.0f", n / (us / 1e6) }'; }
say() { printf '%s\n' "$*"; }
figure() { printf '  %-44s %s\n' "$1" "$2"; }
command_line() { printf '    command: %s\n' "$*"; }

# ------------------------------------------------------------------- build
mkdir -p "$WORK"
rm -rf "$RUNS"
mkdir -p "$RUNS"
say "== building Quorvand and Calvetor ($CONFIG release) into $BUILD"
cmake -S "$ROOT" -B "$BUILD" -DAGENT_CONFIG="$CONFIG" -DCMAKE_BUILD_TYPE=Release -DAGENT_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j2 --target Quorvand Calvetor >/dev/null
QUORVAND="$BUILD/bin/Quorvand"
g++ -O2 -o "$WORK/gen_forwarded_syslog" "$ROOT/bench/gen_forwarded_syslog.cpp"
# The test suite's system-log capture: nothing reaches the machine's system log.
# It is built for the daemon's word size: a library the loader refuses would
# let the daemon's entries reach the machine's system log.
PRELOAD="$WORK/libsyslog_capture.$CONFIG.so"
# shellcheck disable=SC2086 # no flag for the native build
gcc -O2 $MACHINE_FLAG -shared -fPIC -o "$PRELOAD" "$ROOT/tests/harness/preload/agent_test_preload.c" -ldl

# ------------------------------------------------------------------ inputs
# generate FILE ARGS...: the generator's output, made once and kept.
generate() {
  local file=$1; shift
  if [ ! -s "$file" ]; then
    say "   generating $file"
    "$WORK/gen_forwarded_syslog" "$@" > "$file.tmp"
    mv "$file.tmp" "$file"
  fi
}
FEB_1=$((31 * 86400))
INPUT="$WORK/forwarded.${MEGABYTES}M.log"
PREFIX="$WORK/forwarded.${MEGABYTES}M.prefix${PREFIX_MEGABYTES}M.log"
MERGE_FORWARDED="$WORK/merge.forwarded.${MERGE_MEGABYTES}M.log"
MERGE_VMKERNEL0="$WORK/merge.vmkernel.0.${MERGE_MEGABYTES}M.log"
MERGE_VMKERNEL="$WORK/merge.vmkernel.${MERGE_MEGABYTES}M.log"
say "== inputs under $WORK"
generate "$INPUT" "$MEGABYTES" "$FEB_1" 1 esxi5 "hostd[2741]:" 1216
if [ ! -s "$PREFIX" ]; then
  head -c $((PREFIX_MEGABYTES * 1024 * 1024)) "$INPUT" | sed '$d' > "$PREFIX.tmp" && mv "$PREFIX.tmp" "$PREFIX"
fi
# The merge: forwarded records every 2 seconds from Feb 1 00:00:00, the
# rotated vmkernel log one record a second from 00:00:01 on, the current one
# on from where the rotated one ends; every vmkernel record is newer than
# the remembered forwarded record (the first one), so all are merged.
generate "$MERGE_FORWARDED" "$MERGE_MEGABYTES" "$FEB_1" 2 esxi5 "hostd[2741]:" 1216
generate "$MERGE_VMKERNEL0" "$MERGE_MEGABYTES" $((FEB_1 + 1)) 1 esxi5 "vmkernel:" 7
VMKERNEL0_RECORDS=$(wc -l < "$MERGE_VMKERNEL0")
generate "$MERGE_VMKERNEL" "$MERGE_MEGABYTES" $((FEB_1 + 1 + VMKERNEL0_RECORDS)) 1 esxi5 "vmkernel:" 8

INPUT_BYTES=$(size_of "$INPUT")
INPUT_RECORDS=$(wc -l < "$INPUT")
FIRST_LINE=$(head -n 1 "$INPUT")
FIRST_BYTES=$(( ${#FIRST_LINE} + 1 ))
LAST_LINE=$(tail -n 1 "$INPUT")
LAST_OFFSET=$(( INPUT_BYTES - ${#LAST_LINE} - 1 ))
say "   $INPUT: $((INPUT_BYTES / 1048576)) MB, $INPUT_RECORDS records"
say "   load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"

# ------------------------------------------------------------- sandboxes
FORWARDED=/var/log/esxi5-syslog_for_tesrin.log
OUTPUT=/var/opt/velmora/Quorvand/log/vmsyslog_Nolvex
TRACE=/var/opt/velmora/Quorvand/log/Quorvand.trace
CONF=/opt/velmora/Quorvand/data/Quorvand.conf
# The output never rotates in these runs (the limit counts thousands of bytes).
ROTATE_SIZE=2000000000
# shellcheck disable=SC2016 # expanded by the launcher shell
LAUNCHER='mount --bind "$1" /opt && mount --bind "$2" /var/opt && mount --bind "$3" /var/log && shift 3 && exec env "$@"'

# host SANDBOX PATH: where a path of the daemon's view lies in the sandbox.
host() {
  case $2 in
    /var/opt/*) echo "$1/var_opt${2#/var/opt}" ;;
    /var/log/*) echo "$1/var_log${2#/var/log}" ;;
    /opt/*) echo "$1/opt${2#/opt}" ;;
  esac
}

# conf INTERVAL DATE_FORM FORWARDED_LAST BOOKMARK: a complete configuration.
conf() {
  cat <<CONF
[Common]
InstallDir=/opt/velmora/Quorvand/
VarDir=/var/opt/velmora/Quorvand/
PackageVersion=02-00
DateTimeFormat=$2
[VMkernelLog]
Drawvell1=/opt/velmora/tools/tesrin/Drawvell.sh
Drawvell2=/opt/velmora/Quorvand/bin/Drawvell.sh
HypervisorLogOLD=/opt/velmora/tools/tesrin/vmkernel.0.log
HypervisorLogSaveFile=/opt/velmora/tools/tesrin/vmkernel.log
HypervisorLogOLD2=/var/opt/velmora/Quorvand/vmkernel.0.log
HypervisorLogSaveFile2=/var/opt/velmora/Quorvand/vmkernel.log
LastRecordSysOLD=
LastRecordSys=
[VmaSysLog]
VmaSysLogFileNameOLD=
VmaSysLogFileName=$FORWARDED
LastRecordSysOLD=
LastRecordSys=$3
LastRecordSysValid=$4
WatchInterval=$1
[TesrinSyslog]
TesrinOutputSyslogOLD=$OUTPUT.1
TesrinOutputSyslog=$OUTPUT
LastRecordSysOLD=
LastRecordSys=
TesrinRotateSize=$ROTATE_SIZE
CONF
}

# make_sandbox SANDBOX INTERVAL DATE_FORM FORWARDED_LAST BOOKMARK: an
# installed agent whose configuration remembers FORWARDED_LAST, with a
# copier script that fetches nothing and a stand-in BMC bridge that notes
# its calls (a call means the daemon stopped on a failure).
make_sandbox() {
  local s=$1
  mkdir -p "$s/opt/velmora/Quorvand/data" "$s/opt/velmora/Quorvand/bin" "$s/opt/velmora/tesrin/conf/mst" \
           "$s/opt/velmora/tesrin/DaltrexData" "$s/opt/velmora/tools/tesrin" \
           "$s/var_opt/velmora/Quorvand/log" "$s/var_opt/velmora/Quorvand/temp" "$s/var_log"
  conf "$2" "$3" "$4" "$5" > "$(host "$s" "$CONF")"
  cp "$(host "$s" "$CONF")" "$(host "$s" "$CONF.bak")"
  cp "$ROOT/daemon/Quorvand.conf" "$s/opt/velmora/tesrin/conf/mst/Quorvand.conf"
  printf '[SOFTWARE\\Velmora\\tesrin\\Daltrex Agent Service\\DiskFreeSpace]\nAvailable=10\n' \
    > "$s/opt/velmora/tesrin/DaltrexData/Hdd_free_space.conf"
  install -m 0755 "$BUILD/bin/Calvetor" "$s/opt/velmora/Quorvand/bin/Calvetor"
  printf '#!/bin/sh\nexit 0\n' > "$s/opt/velmora/Quorvand/bin/Drawvell.sh"
  printf '#!/bin/sh\necho "$*" >> /var/opt/bridge.calls\n' > "$s/opt/velmora/tools/tesrin/Pentrix"
  chmod 0755 "$s/opt/velmora/Quorvand/bin/Drawvell.sh" "$s/opt/velmora/tools/tesrin/Pentrix"
  : > "$(host "$s" "$TRACE")"
}

# start_quorvand SANDBOX: Quorvand in the sandbox's mount namespace; QPID is
# its process (unshare, sh and env exec into it).
start_quorvand() {
  local s=$1
  unshare -m --propagation private /bin/sh -c "$LAUNCHER" sh "$s/opt" "$s/var_opt" "$s/var_log" \
    LD_PRELOAD="$PRELOAD" AGENT_TEST_SYSLOG="$s/syslog.capture" "$QUORVAND" </dev/null >"$s/quorvand.out" 2>&1 &
  QPID=$!
  STARTED+=("$QPID")
}
QUORVAND_COMMAND="unshare -m --propagation private /bin/sh -c '$LAUNCHER' sh SANDBOX/opt SANDBOX/var_opt SANDBOX/var_log LD_PRELOAD=$PRELOAD AGENT_TEST_SYSLOG=SANDBOX/syslog.capture $QUORVAND"

trace_has() { grep -qF -- "$2" "$(host "$1" "$TRACE")"; }
monitoring() { kill -0 "$2" 2>/dev/null && trace_has "$1" "start:Regular monitoring."; }
stop_quorvand() {  # PID: SIGTERM, then its end (within one interval and cycle)
  kill -TERM "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
check_no_failure() {  # SANDBOX NAME
  if [ -s "$1/var_opt/bridge.calls" ] || grep -q 'Error' "$(host "$1" "$TRACE")"; then
    say "!! $2: Quorvand reported a failure; its trace:"; sed 's/^/   /' "$(host "$1" "$TRACE")"; exit 1
  fi
  if [ -s "$1/syslog.capture" ]; then
    say "!! $2: Quorvand's system-log entries:"; sed 's/^/   /' "$1/syslog.capture"; exit 1
  fi
}

# copy_cycle SANDBOX INTERVAL INPUT: Quorvand started on a configuration that
# remembers the input's first line, on a forwarded file that holds only that
# line; once it is monitoring, the whole input (a hard link of the kept file)
# replaces the forwarded file, and the next cycle copies everything after
# the first line. Sets C_PID, C_T_LINK, C_T_FIRST (first bytes in the
# output), C_T_FULL (every byte in it), C_T_END (resume point stored: the
# cycle's end, after the output was flushed to the device), C_CPU_TICKS
# (the cycle's CPU) and C_PEAK_KB.
copy_cycle() {
  local s=$1 interval=$2 input=$3
  local first last_line last_offset expected conf_file out
  first=$(head -n 1 "$input")
  last_line=$(tail -n 1 "$input")
  last_offset=$(( $(size_of "$input") - ${#last_line} - 1 ))
  expected=$(( $(size_of "$input") - ${#first} - 1 ))
  make_sandbox "$s" "$interval" "" "[0x0]$first" ""
  printf '%s\n' "$first" > "$(host "$s" "$FORWARDED")"
  start_quorvand "$s"
  C_PID=$QPID
  wait_until 60 monitoring "$s" "$C_PID" || { say "!! Quorvand did not start monitoring"; check_no_failure "$s" start; exit 1; }
  sleep $((interval + 1))  # its first cycle has taken the one-line file
  check_no_failure "$s" "first cycle"
  [ "$(cat "/proc/$C_PID/comm")" = Quorvand ] || { say "!! PID $C_PID is not Quorvand"; exit 1; }
  conf_file=$(host "$s" "$CONF")
  out=$(host "$s" "$OUTPUT")
  local done_pattern
  done_pattern="^LastRecordSys=\\[0x$(printf '%x' "$last_offset")\\]"
  sync
  local ticks_before
  ticks_before=$(cpu_ticks "$C_PID")
  ln "$input" "$s/var_log/bench-stage"
  C_T_LINK=$(now_us)
  mv -f "$s/var_log/bench-stage" "$(host "$s" "$FORWARDED")"
  C_T_FIRST="" C_T_FULL="" C_T_END=""
  local deadline=$(( C_T_LINK + 1800 * 1000000 )) t
  while :; do
    t=$(now_us)
    if [ -z "$C_T_FIRST" ] && [ -s "$out" ]; then C_T_FIRST=$t; fi
    if [ -z "$C_T_FULL" ] && size_at_least "$out" "$expected"; then C_T_FULL=$t; fi
    if [ -n "$C_T_FULL" ] && grep -q "$done_pattern" "$conf_file"; then C_T_END=$t; break; fi
    kill -0 "$C_PID" 2>/dev/null || { check_no_failure "$s" copy; say "!! Quorvand ended"; exit 1; }
    [ "$t" -lt "$deadline" ] || { say "!! the copy did not end within 30 minutes"; exit 1; }
    sleep 0.02
  done
  C_CPU_TICKS=$(( $(cpu_ticks "$C_PID") - ticks_before ))
  C_PEAK_KB=$(peak_kb "$C_PID")
  check_no_failure "$s" copy
  [ "$(size_of "$out")" -eq "$expected" ] || { say "!! output of $(size_of "$out") bytes, expected $expected"; exit 1; }
}

# idle_begin KEY PID / idle_end KEY: CPU of a running daemon over exactly
# IDLE_SECONDS, read at the window's end by a background sampler while the
# other measurements go on. Sets IDLE_WINDOW, IDLE_CPU (s, from clock
# ticks) and IDLE_CPU_NS (s, from schedstat).
declare -A IDLE_PID IDLE_SAMPLER IDLE_SUMMARY
idle_begin() {
  IDLE_PID[$1]=$2
  (
    t0=$(now_us) ticks0=$(cpu_ticks "$2") ns0=$(cpu_ns "$2")
    sleep "$IDLE_SECONDS"
    echo "$t0 $ticks0 $ns0 $(now_us) $(cpu_ticks "$2") $(cpu_ns "$2")"
  ) > "$RUNS/idle.$1" &
  IDLE_SAMPLER[$1]=$!
  STARTED+=("${IDLE_SAMPLER[$1]}")
}
idle_end() {
  wait "${IDLE_SAMPLER[$1]}"
  local t0 ticks0 ns0 t1 ticks1 ns1
  read -r t0 ticks0 ns0 t1 ticks1 ns1 < "$RUNS/idle.$1"
  IDLE_WINDOW=$(seconds_between "$t0" "$t1")
  IDLE_CPU=$(ticks_to_s $((ticks1 - ticks0)))
  IDLE_CPU_NS=$(awk -v n=$((ns1 - ns0)) 'BEGIN { printf "%.4f", n / 1e9 }')
}

# ============================================== 1. one cycle copying MEGABYTES
# ---------------------------------------------------------- the limit
# best_copy_us FILE...: the best of three wall times (microseconds) of
# copying the files one after the other into one file of $RUNS by dd with
# 1 MB blocks; the copy is removed and the device flushed around each run,
# so that no run pays for another's write-back.
best_copy_us() {
  local best="" start end file
  for _ in 1 2 3; do
    sync
    start=$(now_us)
    for file in "$@"; do
      dd if="$file" of="$RUNS/limit.out" bs=1M oflag=append conv=notrunc status=none
    done
    end=$(now_us)
    rm -f "$RUNS/limit.out"
    if [ -z "$best" ] || [ $((end - start)) -lt "$best" ]; then best=$((end - start)); fi
  done
  sync
  echo "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

say ""
say "== 0. the limit: dd of the same input in this run (best of 3)"
cat "$INPUT" "$MERGE_FORWARDED" "$MERGE_VMKERNEL0" "$MERGE_VMKERNEL" > /dev/null  # into the page cache
DD_US=$(best_copy_us "$INPUT")
DD_RATE=$(mb_per_s "$INPUT_BYTES" "$DD_US")
figure "dd of the forwarded input" "$(seconds_between 0 "$DD_US") s: $DD_RATE MB/s"
command_line "dd if=$INPUT of=$RUNS/limit.out bs=1M oflag=append conv=notrunc"
MERGE_INPUT_BYTES=$(( $(size_of "$MERGE_FORWARDED") + $(size_of "$MERGE_VMKERNEL0") + $(size_of "$MERGE_VMKERNEL") ))
DD_MERGE_US=$(best_copy_us "$MERGE_FORWARDED" "$MERGE_VMKERNEL0" "$MERGE_VMKERNEL")
DD_MERGE_RATE=$(mb_per_s "$MERGE_INPUT_BYTES" "$DD_MERGE_US")
figure "dd of the merge's three inputs" "$(seconds_between 0 "$DD_MERGE_US") s: $DD_MERGE_RATE MB/s"
command_line "the same for $MERGE_FORWARDED, $MERGE_VMKERNEL0 and $MERGE_VMKERNEL, one after the other"

say ""
say "== 1. Quorvand: one monitoring cycle copying $MEGABYTES MB (WatchInterval 1)"
cat "$INPUT" > /dev/null  # into the page cache, for every reader alike
sync
A="$RUNS/copy"
copy_cycle "$A" 1 "$INPUT"
A_PID=$C_PID
Q_RECORDS=$((INPUT_RECORDS - 1))
Q_BYTES=$((INPUT_BYTES - FIRST_BYTES))
Q_COPY_US=$((C_T_FULL - C_T_FIRST))
Q_CYCLE_US=$((C_T_END - C_T_FIRST))
Q_RATE=$(mb_per_s "$Q_BYTES" "$Q_COPY_US")
Q_RECORD_RATE=$(per_s "$Q_RECORDS" "$Q_COPY_US")
A_PEAK_KB=$C_PEAK_KB
C_CPU_TICKS_A=$C_CPU_TICKS
figure "records copied" "$Q_RECORDS ($((Q_BYTES / 1048576)) MB)"
figure "copy, first to last byte in the output" "$(seconds_between "$C_T_FIRST" "$C_T_FULL") s: $Q_RECORD_RATE records/s, $Q_RATE MB/s"
figure "to the cycle's end (fsync, resume point)" "$(seconds_between "$C_T_FIRST" "$C_T_END") s: $(per_s "$Q_RECORDS" "$Q_CYCLE_US") records/s, $(mb_per_s "$Q_BYTES" "$Q_CYCLE_US") MB/s"
figure "from the file's replacement to the end" "$(seconds_between "$C_T_LINK" "$C_T_END") s (includes up to 1 s of waiting for the cycle)"
figure "ratio to dd (goal >= 0.5)" "$(ratio "$Q_RATE" "$DD_RATE")"
figure "CPU of the cycle (user+sys)" "$(ticks_to_s "$C_CPU_TICKS") s"
figure "peak resident set (VmHWM)" "$A_PEAK_KB kB"
command_line "${QUORVAND_COMMAND//SANDBOX/$A}"
command_line "then: ln $INPUT $A/var_log/bench-stage && mv -f $A/var_log/bench-stage $(host "$A" "$FORWARDED")"
command_line "timed by polling every 20 ms: stat -c %s $(host "$A" "$OUTPUT"); grep '^LastRecordSys=[0x$(printf '%x' "$LAST_OFFSET")]' $(host "$A" "$CONF"); CPU and VmHWM from /proc/$A_PID/stat and /proc/$A_PID/status"
idle_begin 1 "$A_PID"
if tail -c +$((FIRST_BYTES + 1)) "$INPUT" | cmp -s - "$(host "$A" "$OUTPUT")"; then
  figure "output" "identical to the input after its first line"
else
  say "!! the output differs from the input after its first line"; exit 1
fi
rm -f "$(host "$A" "$OUTPUT")"  # the daemon appends no more: nothing new arrives

# ===================================== 4. peak memory on a 16 MB prefix, and
# the second idle daemon (WatchInterval 5)
say ""
say "== 4. Quorvand: the same copy of a $PREFIX_MEGABYTES MB prefix (WatchInterval 5), peak memory"
B="$RUNS/prefix"
copy_cycle "$B" 5 "$PREFIX"
B_PID=$C_PID
B_PEAK_KB=$C_PEAK_KB
figure "records copied" "$(( $(wc -l < "$PREFIX") - 1 )) ($(( $(size_of "$PREFIX") / 1048576 )) MB) in $(seconds_between "$C_T_FIRST" "$C_T_END") s"
figure "peak resident set (VmHWM), $PREFIX_MEGABYTES MB" "$B_PEAK_KB kB"
figure "peak resident set (VmHWM), $MEGABYTES MB" "$A_PEAK_KB kB ($(awk -v a="$A_PEAK_KB" -v b="$B_PEAK_KB" 'BEGIN { printf "%+.1f%%", (a - b) * 100 / b }') for $((MEGABYTES / PREFIX_MEGABYTES))x the data)"
command_line "${QUORVAND_COMMAND//SANDBOX/$B}, prefix linked in as above; VmHWM from /proc/$B_PID/status"
idle_begin 5 "$B_PID"

# ===================================================== 2. rsyslog's copy
say ""
say "== 2. rsyslogd: imfile -> omfile copy of the same $MEGABYTES MB"
R="$RUNS/rsyslog"
mkdir -p "$R/work" "$R/in" "$R/out"
ln "$INPUT" "$R/in/forwarded.log"
cat > "$R/rsyslog.conf" <<CONF
global(workDirectory="$R/work")
module(load="imfile")
template(name="rawline" type="string" string="%rawmsg%\n")
input(type="imfile" file="$R/in/forwarded.log" tag="forwarded" ruleset="copy")
ruleset(name="copy") {
  action(type="omfile" file="$R/out/copy.log" template="rawline")
}
CONF
sync
rsyslogd -n -f "$R/rsyslog.conf" -i "$R/rsyslogd.pid" </dev/null >"$R/rsyslogd.out" 2>&1 &
R_PID=$!
STARTED+=("$R_PID")
R_T_START=$(now_us)
R_T_FIRST="" R_T_FULL=""
deadline=$(( R_T_START + 1800 * 1000000 ))
while :; do
  t=$(now_us)
  if [ -z "$R_T_FIRST" ] && [ -s "$R/out/copy.log" ]; then R_T_FIRST=$t; fi
  if size_at_least "$R/out/copy.log" "$INPUT_BYTES"; then R_T_FULL=$t; break; fi
  kill -0 "$R_PID" 2>/dev/null || { say "!! rsyslogd ended:"; cat "$R/rsyslogd.out"; exit 1; }
  [ "$t" -lt "$deadline" ] || { say "!! rsyslogd did not copy everything within 30 minutes"; exit 1; }
  sleep 0.02
done
R_CPU_TICKS=$(cpu_ticks "$R_PID")
R_PEAK_KB=$(peak_kb "$R_PID")
kill -TERM "$R_PID"
wait "$R_PID" 2>/dev/null || true
R_COPY_US=$((R_T_FULL - R_T_FIRST))
R_RATE=$(mb_per_s "$INPUT_BYTES" "$R_COPY_US")
R_RECORD_RATE=$(per_s "$INPUT_RECORDS" "$R_COPY_US")
figure "records copied" "$INPUT_RECORDS ($((INPUT_BYTES / 1048576)) MB)"
figure "copy, first to last byte in the output" "$(seconds_between "$R_T_FIRST" "$R_T_FULL") s: $R_RECORD_RATE records/s, $R_RATE MB/s"
figure "from its start to the last byte" "$(seconds_between "$R_T_START" "$R_T_FULL") s"
figure "CPU of rsyslogd, all threads (user+sys)" "$(ticks_to_s "$R_CPU_TICKS") s"
figure "peak resident set (VmHWM)" "$R_PEAK_KB kB"
command_line "rsyslogd -n -f $R/rsyslog.conf -i $R/rsyslogd.pid   (rsyslogd $(rsyslogd -v | awk 'NR == 1 { print $2 }'), configuration:"
sed 's/^/               /' "$R/rsyslog.conf"
command_line "timed by polling stat -c %s $R/out/copy.log every 20 ms)"
if cmp -s "$INPUT" "$R/out/copy.log"; then figure "output" "identical to the input"; else say "!! rsyslogd's output differs from the input"; exit 1; fi
rm -f "$R/out/copy.log"
figure "ratio Quorvand / rsyslogd (throughput)" "$(awk -v q="$Q_RATE" -v r="$R_RATE" 'BEGIN { printf "%.2f", q / r }')"
figure "  with Quorvand's flush and resume point" "$(awk -v qb="$Q_BYTES" -v qus="$Q_CYCLE_US" -v r="$R_RATE" 'BEGIN { printf "%.2f", qb / 1048576 / (qus / 1e6) / r }')"

# ===================================================== 5. the merge at start
say ""
say "== 5. Quorvand: merge at start of two $MERGE_MEGABYTES MB vmkernel logs with $MERGE_MEGABYTES MB of forwarded syslog"
M="$RUNS/merge"
MERGE_FIRST=$(head -n 1 "$MERGE_FORWARDED")
# The bookmark is the forwarded file's first record, which is remembered
# too: everything after it and both vmkernel logs are new.
make_sandbox "$M" 1 0 "[0x0]$MERGE_FIRST" "[0x0]$MERGE_FIRST"
ln "$MERGE_FORWARDED" "$(host "$M" "$FORWARDED")"
# The copies the copier script would have fetched (it fetches nothing here);
# Calvetor passes their traditional stamps through unchanged.
ln "$MERGE_VMKERNEL0" "$M/var_opt/velmora/Quorvand/vmkernel.0.log"
ln "$MERGE_VMKERNEL" "$M/var_opt/velmora/Quorvand/vmkernel.log"
MERGE_EXPECTED=$(( $(size_of "$MERGE_FORWARDED") - ${#MERGE_FIRST} - 1 + $(size_of "$MERGE_VMKERNEL0") + $(size_of "$MERGE_VMKERNEL") ))
MERGE_RECORDS=$(( $(wc -l < "$MERGE_FORWARDED") - 1 + VMKERNEL0_RECORDS + $(wc -l < "$MERGE_VMKERNEL") ))
cat "$MERGE_FORWARDED" "$MERGE_VMKERNEL0" "$MERGE_VMKERNEL" > /dev/null
# Each trace line with the moment it arrived (tail -F follows it by inotify).
mkfifo "$M/trace.fifo"
tail -n +1 -F "$(host "$M" "$TRACE")" > "$M/trace.fifo" 2>/dev/null &
TAIL_PID=$!
STARTED+=("$TAIL_PID")
(while IFS= read -r line; do printf '%s %s\n' "${EPOCHREALTIME/./}" "$line"; done) < "$M/trace.fifo" > "$M/trace.stamped" &
STAMP_PID=$!
STARTED+=("$STAMP_PID")
sync
start_quorvand "$M"
M_PID=$QPID
stamped_has() { grep -qF -- "$1" "$M/trace.stamped"; }
merge_over() { stamped_has "WatchVmLogMain (9)" || stamped_has "Error" || ! kill -0 "$M_PID" 2>/dev/null; }
wait_until 1800 merge_over || { say "!! the merge did not end within 30 minutes"; exit 1; }
M_PEAK_KB=$(peak_kb "$M_PID")
M_CPU_TICKS=$(cpu_ticks "$M_PID")  # its own: Calvetor's runs are its children
check_no_failure "$M" merge
stop_quorvand "$M_PID"
kill -TERM "$TAIL_PID"; wait "$STAMP_PID" 2>/dev/null || true
step_us() { awk -v step="WatchVmLogMain ($1)" 'index($0, step) { print $1; exit }' "$M/trace.stamped"; }
M_T7=$(step_us 7) M_T8=$(step_us 8) M_T9=$(step_us 9)
M_OUT_BYTES=$(size_of "$(host "$M" "$OUTPUT")")
M_MERGE_US=$((M_T9 - M_T8))
figure "records merged (forwarded + vmkernel)" "$MERGE_RECORDS ($((MERGE_EXPECTED / 1048576)) MB)"
figure "output" "$M_OUT_BYTES bytes, $(wc -l < "$(host "$M" "$OUTPUT")") records (expected $MERGE_EXPECTED bytes)"
M_RATE=$(mb_per_s "$MERGE_EXPECTED" "$M_MERGE_US")
figure "merge, trace (8) to (9)" "$(seconds_between "$M_T8" "$M_T9") s: $(per_s "$MERGE_RECORDS" "$M_MERGE_US") records/s, $M_RATE MB/s (goal >= 300)"
figure "ratio to dd of its inputs" "$(ratio "$M_RATE" "$DD_MERGE_RATE")"
figure "CPU of Quorvand up to (9) (user+sys)" "$(ticks_to_s "$M_CPU_TICKS") s"
figure "Calvetor's two runs, trace (7) to (8)" "$(seconds_between "$M_T7" "$M_T8") s"
figure "peak resident set (VmHWM)" "$M_PEAK_KB kB"
command_line "${QUORVAND_COMMAND//SANDBOX/$M} (DateTimeFormat=0, the three inputs linked in beforehand)"
command_line "timed from its trace lines as tail -n +1 -F $(host "$M" "$TRACE") delivered them"
[ "$M_OUT_BYTES" -eq "$MERGE_EXPECTED" ] || { say "!! the merged output is not complete"; exit 1; }

# ======================================================= 3. idle cycles
say ""
say "== 3. Quorvand: CPU of idle cycles over $IDLE_SECONDS s, nothing new"
for interval in 1 5; do
  idle_end "$interval"
  IDLE_SUMMARY[$interval]="$IDLE_CPU s ($IDLE_CPU_NS s on CPU)"
  figure "WatchInterval $interval: user+sys (/proc/PID/stat)" "$IDLE_CPU s over $IDLE_WINDOW s (on CPU per schedstat: $IDLE_CPU_NS s)"
  command_line "awk '{ sub(/^.*\\) /, \"\"); print \$12 + \$13 }' /proc/${IDLE_PID[$interval]}/stat; cut -d' ' -f1 /proc/${IDLE_PID[$interval]}/schedstat   (before and after)"
done
check_no_failure "$A" idle
check_no_failure "$B" idle
stop_quorvand "$A_PID"
stop_quorvand "$B_PID"

say ""
say "== summary ($MEGABYTES MB, $INPUT_RECORDS records; load average now $(cut -d' ' -f1-3 /proc/loadavg))"
figure "Quorvand cycle" "$Q_RECORD_RATE records/s, $Q_RATE MB/s"
figure "rsyslogd imfile -> omfile" "$R_RECORD_RATE records/s, $R_RATE MB/s"
figure "ratio Quorvand / rsyslogd" "$(awk -v q="$Q_RATE" -v r="$R_RATE" 'BEGIN { printf "%.2f", q / r }')"
figure "CPU of the copy, Quorvand vs rsyslogd" "$(ticks_to_s "$C_CPU_TICKS_A") s vs $(ticks_to_s "$R_CPU_TICKS") s"
figure "idle CPU over $IDLE_SECONDS s, interval 1 / 5" "${IDLE_SUMMARY[1]} / ${IDLE_SUMMARY[5]}"
figure "peak memory, $MEGABYTES MB vs $PREFIX_MEGABYTES MB" "$A_PEAK_KB kB vs $B_PEAK_KB kB"
figure "merge at start (3 x $MERGE_MEGABYTES MB)" "$(seconds_between "$M_T8" "$M_T9") s, $M_RATE MB/s"
figure "dd of the same input, copy / merge" "$DD_RATE MB/s / $DD_MERGE_RATE MB/s"
figure "ratio to dd, copy (goal >= 0.5) / merge" "$(ratio "$Q_RATE" "$DD_RATE") / $(ratio "$M_RATE" "$DD_MERGE_RATE")"
figure "build" "$CONFIG ($QUORVAND)"
