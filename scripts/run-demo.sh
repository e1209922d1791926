#!/usr/bin/env bash
# The suite's run command: builds the programs and starts the log-watch
# daemon Quorvand in a demo environment of its own, so that nothing of this
# machine's /opt, /var/opt or /var/log is read or written. Inside a private
# mount namespace those three directories are folders of DEMO_DIR
# (default /tmp/velmora-demo), seeded with the agent's settings. Ctrl-C stops
# the daemon; its trace file and output stay in DEMO_DIR.
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
DEMO_DIR=${DEMO_DIR:-/tmp/velmora-demo}
BUILD="$ROOT/build/demo"

if [ "$(id -u)" -ne 0 ]; then echo "run as root (a private mount namespace is needed)"; exit 1; fi
for p in cmake make g++; do command -v "$p" >/dev/null || { apt-get update -qq; apt-get install -y -qq cmake make g++; break; }; done

echo "== building into $BUILD"
cmake -S "$ROOT" -B "$BUILD" -DAGENT_CONFIG=native -DAGENT_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" >/dev/null

mkdir -p "$DEMO_DIR/opt/velmora/tesrin/DaltrexData" "$DEMO_DIR/var_opt/velmora" "$DEMO_DIR/var_log"
settings="$DEMO_DIR/opt/velmora/tesrin/DaltrexData/Hdd_free_space.conf"
[ -f "$settings" ] || printf '[SOFTWARE\\Velmora\\tesrin\\Daltrex Agent Service\\DiskFreeSpace]\nAvailable=10\n' > "$settings"

trace=/var/opt/velmora/Quorvand/log/Quorvand.trace
echo "== starting Quorvand (Ctrl-C stops it)"
echo "   trace file: $DEMO_DIR/var_opt/velmora/Quorvand/log/Quorvand.trace"
unshare -m --propagation private /bin/sh -c '
  mount --bind "$1/opt" /opt && mount --bind "$1/var_opt" /var/opt && mount --bind "$1/var_log" /var/log || exit 1
  "$2" -D /opt/velmora/Quorvand/ -L /var/opt/velmora/Quorvand/ -t "$3" &
  daemon=$!
  trap "kill -TERM $daemon" INT TERM
  wait $daemon; rc=$?
  # A trapped signal ends the first wait early; the second gets the status.
  if [ $rc -gt 128 ]; then wait $daemon; rc=$?; fi
  echo "== Quorvand ended with status $rc"
' sh "$DEMO_DIR" "$BUILD/bin/Quorvand" "$trace"
echo "== trace file ($DEMO_DIR/var_opt/velmora/Quorvand/log/Quorvand.trace):"
tail -n 20 "$DEMO_DIR/var_opt/velmora/Quorvand/log/Quorvand.trace"
