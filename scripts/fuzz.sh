#!/usr/bin/env bash
# Longer fuzzing runs: builds the libFuzzer targets of tests/fuzz (clang,
# AddressSanitizer + UndefinedBehaviorSanitizer) in build/fuzz, then runs
# each target, one after the other, for SECONDS (default 600). Inputs that
# reach new code accumulate in build/fuzz/tests/fuzz/work/TARGET/corpus and
# are reused by the next run; crashing inputs land in .../artifacts.
#   bash scripts/fuzz.sh [SECONDS] [TARGET-REGEX]
# Exits non-zero when the build fails or a target crashes.
set -u
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-600}
FILTER=${2:-.}
dir=build/fuzz
mkdir -p "$dir"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -DAGENT_CONFIG=sanitize -DAGENT_BUILD_TESTS=OFF \
  -DAGENT_BUILD_FUZZERS=ON >"$dir.cmake.log" 2>&1 || { cat "$dir.cmake.log"; exit 1; }
cmake --build "$dir" --target fuzzers -j"${JOBS:-$(nproc)}" >"$dir.build.log" 2>&1 || { cat "$dir.build.log"; exit 1; }
cd "$dir" && AGENT_FUZZ_SECONDS=$SECONDS_PER_TARGET ctest -R "$FILTER" -V --timeout $((SECONDS_PER_TARGET + 300)) |
  grep -E 'DONE|stat::|Test +#|tests passed|tests failed|ERROR|SUMMARY|Failure|artifact'
exit "${PIPESTATUS[0]}"
