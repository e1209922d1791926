#!/bin/sh
# Runs one fuzz target for AGENT_FUZZ_SECONDS seconds (DEFAULT_SECONDS when
# unset) over its seed inputs. Inputs that reach new code are kept in
# WORK/corpus, crashing inputs in WORK/artifacts; exits non-zero on a crash.
#   run_fuzzer.sh TARGET WORK DEFAULT_SECONDS [SEED_DIR]
target=$1 work=$2 seconds=${AGENT_FUZZ_SECONDS:-$3}
shift 3
mkdir -p "$work/corpus" "$work/artifacts" || exit 1
exec "$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "$work/corpus" "$@"
