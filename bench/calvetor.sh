#!/usr/bin/env bash
# Throughput benchmark of Calvetor against dd (the file-copy limit), cat and
# an equivalent sed -E rewrite, in both date modes, with peak memory from
# /usr/bin/time -v.
#   bash bench/calvetor.sh [MEGABYTES] [RUNS]     (defaults: 256 MB, best of 3)
#   BENCH_CONFIG=i386 bash bench/calvetor.sh      (the 32-bit build)
# Builds a release Calvetor under build/bench (native) or build/bench-i386
# (BENCH_CONFIG=i386), generates the log under $BENCH_DIR (default
# /tmp/calvetor-bench) and removes the outputs afterwards. Every output is
# written under $BENCH_DIR, so that all commands write to the same file
# system; before each timed run the previous output is removed and the page
# cache's dirty pages are written back (sync), outside the timing.
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
MEGABYTES=${1:-256}
RUNS=${2:-3}
WORK=${BENCH_DIR:-/tmp/calvetor-bench}
CONFIG=${BENCH_CONFIG:-native}
case "$CONFIG" in
  native) BUILD="$ROOT/build/bench" ;;
  i386) BUILD="$ROOT/build/bench-i386" ;;
  *) echo "BENCH_CONFIG must be native or i386"; exit 1 ;;
esac

[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package 'time')"; exit 1; }
mkdir -p "$WORK"
cmake -S "$ROOT" -B "$BUILD" -DAGENT_CONFIG="$CONFIG" -DCMAKE_BUILD_TYPE=Release -DAGENT_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j2 --target Calvetor >/dev/null
CALVETOR="$BUILD/bin/Calvetor"
g++ -O2 -o "$WORK/gen_vmkernel_log" "$ROOT/bench/gen_vmkernel_log.cpp"

LOG="$WORK/vmkernel.log"
SMALL="$WORK/vmkernel.small.log"
if [ ! -s "$LOG" ] || [ "$(stat -c %s "$LOG")" -lt $((MEGABYTES * 1024 * 1024)) ]; then
  "$WORK/gen_vmkernel_log" "$MEGABYTES" > "$LOG"
fi
head -c $((16 * 1024 * 1024)) "$LOG" | sed '$d' > "$SMALL"
BYTES=$(stat -c %s "$LOG")

# The same rewrites as sed scripts: ISO stamp to "Mmm dd hh:mm:ss" plus the
# inserted words, or the stamp kept (both stamp forms) and the words inserted.
SED_TRADITIONAL='
s/^[0-9]{4}-([0-9]{2})-([0-9]{2})T([0-9]{2}:[0-9]{2}:[0-9]{2})[^[:space:]]*/\1 \2 \3 esxi5 vmkernel:/
t month
b
:month
s/^01/Jan/;t day
s/^02/Feb/;t day
s/^03/Mar/;t day
s/^04/Apr/;t day
s/^05/May/;t day
s/^06/Jun/;t day
s/^07/Jul/;t day
s/^08/Aug/;t day
s/^09/Sep/;t day
s/^10/Oct/;t day
s/^11/Nov/;t day
s/^12/Dec/;t day
s/^../???/
:day
s/^(...) 0/\1  /'
SED_NONE='
s/^([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[^[:space:]]*)/\1 esxi5 vmkernel:/
t
s/^(... .. ..:..:.. [^[:space:]]*)/\1 esxi5 vmkernel:/'

# run NAME OUTPUT COMMAND...: best wall time of $RUNS runs (seconds) and the
# peak resident set of the last run (kB), from /usr/bin/time -v. OUTPUT, the
# file the command writes, is removed before each run and the dirty pages
# written back, so that no run truncates a file still being written back.
declare -A SECONDS_OF RSS_OF
run() {
  local name=$1 output=$2; shift 2
  local best=""
  for _ in $(seq "$RUNS"); do
    local start end
    rm -f "$output"
    sync
    start=$(date +%s%N)
    /usr/bin/time -v -o "$WORK/time.txt" "$@"
    end=$(date +%s%N)
    local t=$(( (end - start) / 1000 ))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  SECONDS_OF[$name]=$(awk -v us="$best" 'BEGIN { printf "%.3f", us / 1e6 }')
  RSS_OF[$name]=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$WORK/time.txt")
}

cat "$LOG" > /dev/null  # into the page cache
run dd "$WORK/out.dd" dd if="$LOG" of="$WORK/out.dd" bs=1M status=none
run cat "$WORK/out.cat" sh -c 'cat "$1" > "$2"' sh "$LOG" "$WORK/out.cat"
run calvetor_traditional "$WORK/out.calvetor.traditional" "$CALVETOR" -i "$LOG" -o "$WORK/out.calvetor.traditional"
run calvetor_none "$WORK/out.calvetor.none" "$CALVETOR" -i "$LOG" -o "$WORK/out.calvetor.none" -cnone
run sed_traditional "$WORK/out.sed.traditional" \
  sh -c 'LC_ALL=C sed -E "$1" "$2" > "$3"' sh "$SED_TRADITIONAL" "$LOG" "$WORK/out.sed.traditional"
run sed_none "$WORK/out.sed.none" sh -c 'LC_ALL=C sed -E "$1" "$2" > "$3"' sh "$SED_NONE" "$LOG" "$WORK/out.sed.none"
RUNS=1 run calvetor_small "$WORK/out.calvetor.small" "$CALVETOR" -i "$SMALL" -o "$WORK/out.calvetor.small"

same() { cmp -s "$1" "$2" && echo identical || echo DIFFERENT; }
rate() { awk -v b="$BYTES" -v s="$1" 'BEGIN { printf "%8.1f MB/s", b / 1048576 / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b / a }'; }
# line LABEL NAME: time, throughput, throughput as a share of dd's, peak RSS.
line() {
  local t=${SECONDS_OF[$2]}
  printf '%-22s %8s s %s %5s of dd %8s kB peak RSS\n' "$1" "$t" "$(rate "$t")" "$(ratio "$t" "${SECONDS_OF[dd]}")" \
    "${RSS_OF[$2]}"
}

echo "input: $LOG, $((BYTES / 1048576)) MB, $(wc -l < "$LOG") lines, longest $(awk '{ if (length > m) m = length } END { print m }' "$LOG") bytes; best of $RUNS runs"
echo "Calvetor: $CALVETOR ($CONFIG build)"
line "dd bs=1M" dd
line cat cat
for mode in traditional none; do
  c=calvetor_$mode s=sed_$mode
  line "Calvetor ($mode)" "$c"
  line "sed -E ($mode)" "$s"
  echo "  Calvetor/dd throughput: $(ratio "${SECONDS_OF[$c]}" "${SECONDS_OF[dd]}") (goal >= 0.7)," \
       "Calvetor/sed speed: $(ratio "${SECONDS_OF[$c]}" "${SECONDS_OF[$s]}")x (goal >= 3)," \
       "outputs $(same "$WORK/out.calvetor.$mode" "$WORK/out.sed.$mode")"
done
echo "dd output $(same "$LOG" "$WORK/out.dd") to the input"
echo "Calvetor peak RSS on a 16 MB prefix of the same log: ${RSS_OF[calvetor_small]} kB"
rm -f "$WORK"/out.* "$WORK/time.txt"
