#!/usr/bin/env bash
# The suite's test command: installs what the tests need (as root, when
# missing), then builds and runs every test in three configurations:
#   native    x86_64
#   i386      32-bit, as deployed (-m32, 64-bit file offsets)
#   sanitize  AddressSanitizer + UndefinedBehaviorSanitizer
# With sanitize, the libFuzzer targets of tests/fuzz are built with clang in
# build/fuzz and each runs for a short time (AGENT_FUZZ_SECONDS, default 20).
# Exits non-zero when any build or test fails. CONFIGS="native" narrows it.
set -u
. "$(dirname "$0")/as-root.sh"
as_root "$0" "$@"
cd "$(dirname "$0")/.."
ROOT=$(pwd)
CONFIGS=${CONFIGS:-"native i386 sanitize"}
JOBS=${JOBS:-$(nproc)}

PACKAGES="cmake make g++ g++-multilib googletest ipmitool openipmi qemu-user-static strace clang-14 libclang-rt-14-dev rsyslog logrotate lintian mandoc man-db mmdebstrap systemd-container librapidcheck-dev:amd64 librapidcheck-dev:i386 prometheus-node-exporter prometheus"

install_packages() {
  local missing=()
  for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "== installing: ${missing[*]}"
  # The 32-bit tests link the i386 build of RapidCheck.
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

# Some kernels run no 32-bit programs natively; they then run through
# qemu's user-mode emulator, registered as the interpreter of i386 programs.
enable_i386_programs() {
  local probe=/tmp/agent-i386-probe.$$
  printf 'int main(void){return 0;}\n' | gcc -m32 -x c - -o "$probe" || return 1
  if ! "$probe" 2>/dev/null; then
    echo "== 32-bit programs run through qemu-i386"
    [ -e /proc/sys/fs/binfmt_misc/register ] || mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    [ -e /proc/sys/fs/binfmt_misc/qemu-i386 ] || printf '%s' \
      ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
      > /proc/sys/fs/binfmt_misc/register
  fi
  "$probe"; local rc=$?
  rm -f "$probe"
  return $rc
}

# Builds the fuzz targets (clang, sanitize flags, no tests) in build/fuzz
# and runs each as a ctest test; prints the summary and every target's last
# figures. Returns non-zero on a failed build, a warning or a crash.
run_fuzzers() {
  local dir="$ROOT/build/fuzz"
  mkdir -p "$dir"
  echo "== fuzz: build"
  if ! CC=clang-14 CXX=clang++-14 cmake -S "$ROOT" -B "$dir" -DAGENT_CONFIG=sanitize -DAGENT_BUILD_TESTS=OFF \
      -DAGENT_BUILD_FUZZERS=ON >"$dir.cmake.log" 2>&1; then
    cat "$dir.cmake.log"; return 1
  fi
  if ! cmake --build "$dir" --target fuzzers -j"$JOBS" >"$dir.build.log" 2>&1 || grep -q 'warning:' "$dir.build.log"; then
    grep -E -A3 'warning:|error:' "$dir.build.log" | head -60; return 1
  fi
  echo "== fuzz: run"
  (cd "$dir" && ctest -j"$JOBS" -V --timeout 600) > "$dir.ctest.log" 2>&1
  local rc=$?
  grep -E '^[0-9]+: #[0-9]+[[:space:]]+DONE' "$dir.ctest.log"
  sed -n '/tests passed/,$p' "$dir.ctest.log"
  return $rc
}

install_packages || { echo "package installation failed"; exit 1; }

declare -A RESULT
failed=0
for config in $CONFIGS; do
  if [ "$config" = i386 ] && ! enable_i386_programs; then
    echo "== i386: cannot run 32-bit programs"; RESULT[$config]="cannot run 32-bit programs"; failed=1; continue
  fi
  dir="$ROOT/build/$config"
  mkdir -p "$dir"
  echo "== $config: build"
  if ! cmake -S "$ROOT" -B "$dir" -DAGENT_CONFIG="$config" >"$dir.cmake.log" 2>&1; then
    cat "$dir.cmake.log"; RESULT[$config]="configure failed"; failed=1; continue
  fi
  cmake --build "$dir" -j"$JOBS" >"$dir.build.log" 2>&1
  rc=$?
  # Every program builds warning-free: a warning fails the configuration.
  if [ $rc -ne 0 ] || grep -q 'warning:' "$dir.build.log"; then
    grep -E -A3 'warning:|error:' "$dir.build.log" | head -60
    RESULT[$config]="build failed or warned"; failed=1; continue
  fi
  echo "== $config: test"
  (cd "$dir" && ctest -j"$((JOBS * 2))" --output-on-failure --timeout 600) > "$dir.ctest.log" 2>&1
  rc=$?
  sed -n '/tests passed/,$p' "$dir.ctest.log"
  if [ $rc -ne 0 ]; then
    RESULT[$config]="tests failed"; failed=1
  else
    RESULT[$config]="passed"
  fi
  if [ "$config" = sanitize ] && ! run_fuzzers; then
    RESULT[$config]="${RESULT[$config]}, fuzzers failed"; failed=1
  fi
done

echo
echo "== summary"
for config in $CONFIGS; do printf '%-9s %s\n' "$config" "${RESULT[$config]:-not run}"; done
exit $failed
