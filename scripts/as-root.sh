# Sourced first by the scripts that need root (a private mount namespace,
# package installation): run as an ordinary user, the script runs itself
# again through sudo, keeping the settings it documents; run as root, it goes
# on as it is, so a root shell without sudo works too.
as_root() {  # as_root SCRIPT [ARG...]
  [ "$(id -u)" -eq 0 ] && return 0
  if ! command -v sudo >/dev/null 2>&1; then
    echo "$(basename "$1"): run this as root (sudo is not installed)" >&2
    exit 1
  fi
  exec sudo --preserve-env=CONFIGS,JOBS,CI,AGENT_SKIP_SLOW_TESTS,AGENT_FUZZ_SECONDS,DEMO_DIR,DEMO_SECONDS,BMC_PORT,SYSLOG_PORT,BENCH_DIR,IDLE_SECONDS \
    bash "$@"
}
